#include "CompanionLinux/PkexecInputAccessInstaller.h"
#include "CompanionLinux/UinputAccessWatcher.h"
#include "Platform/ManualQueue.h"
#include "VelloxCompanionCore/InputAccessRule.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vellox::companion {
namespace {

namespace fs = std::filesystem;
using Outcome = InputAccessInstaller::Outcome;

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeScript(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Runs the queue until `done` or ten seconds have passed.
template <class Done> bool runUntil(platform::ManualQueue& queue, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        queue.runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the helper as the stand-in pkexec does: as root the helper takes no hook, so a test that
// runs as root (a container) starts it as nobody, which may write the test's folders.
const std::string runHelper =
    geteuid() == 0 ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"\n"
                   : "exec \"$@\"\n";

// The real helper of the build tree, run by a stand-in pkexec in place of the system's that passes
// the test's folders on (the real one passes no environment).
class InputAccessInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellox-access-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::permissions(folder, fs::perms::all);  // the helper may run as nobody
        fs::create_directories(folder / "bin");
        setenv("VELLOX_RULES_DIR", (folder / "rules.d").c_str(), 1);
        setenv("VELLOX_UDEVADM", (folder / "udevadm").c_str(), 1);
        udevadm(0);
    }
    void TearDown() override {
        unsetenv("VELLOX_RULES_DIR");
        unsetenv("VELLOX_UDEVADM");
        fs::remove_all(folder);
    }

    void pkexec(const std::string& body) { writeScript(folder / "bin" / "pkexec", body); }
    void udevadm(int status) {
        writeScript(folder / "udevadm", "echo \"$*\" >> '" + (folder / "udevadm.log").string() +
                                            "'\nexit " + std::to_string(status) + "\n");
    }

    std::optional<Outcome> install() {
        PkexecInputAccessInstaller installer(queue,
                                             {.helper = VELLOX_INPUT_ACCESS_HELPER,
                                              .pkexec = folder / "bin" / "pkexec",
                                              .ruleFiles = {}},
                                             [this](bool problem, const std::string& sentence) {
                                                 reports.push_back({problem, sentence});
                                             });
        std::optional<Outcome> outcome;
        installer.install([&outcome](Outcome o) { outcome = o; });
        EXPECT_TRUE(runUntil(queue, [&] { return outcome.has_value(); }));
        return outcome;
    }

    platform::ManualQueue queue;
    fs::path folder;
    // The installer's sentences, with whether each tells of a problem.
    std::vector<std::pair<bool, std::string>> reports;
};

TEST_F(InputAccessInstallTest, TheHelperWritesTheOneRuleAndHasUdevApplyIt) {
    pkexec("echo \"$#:$1\" > '" + (folder / "pkexec.args").string() + "'\n" + runHelper);
    EXPECT_EQ(install(), Outcome::installed);

    // pkexec got the helper's absolute path and nothing else.
    EXPECT_EQ(readFile(folder / "pkexec.args"),
              std::string("1:") + VELLOX_INPUT_ACCESS_HELPER + "\n");
    const fs::path rule = folder / "rules.d" / std::string(InputAccessRule::fileName);
    const std::string written = readFile(rule);
    EXPECT_NE(written.find(std::string(InputAccessRule::rule) + "\n"), std::string::npos);
    EXPECT_EQ(fs::status(rule).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(readFile(folder / "udevadm.log"),
              "control --reload\ntrigger --settle --action=change --sysname-match=uinput\n");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "rules.d"), {}), 1);
}

// Each way an install ends gives its outcome and one sentence of ours with the reason; what
// pkexec itself writes is read for that reason and never reaches the program's standard error.
TEST_F(InputAccessInstallTest, EachWayItCanEndIsToldInOneSentence) {
    struct Case {
        const char* name;
        std::string pkexecBody;  // empty: no pkexec
        int udevadmStatus;
        Outcome outcome;
        const char* sentence;  // after "Input access "
        bool problem;
    };
    const std::string noAgent =
        "echo 'Error executing command as another user: No authentication agent found.' >&2\n"
        "exit 127\n";
    const std::string noAuthority = "echo 'Error getting authority: Error initializing authority: "
                                    "Could not connect: No such file or directory' >&2\nexit 127\n";
    const Case cases[] = {
        {"installed", runHelper, 0, Outcome::installed, "given: the udev rule is in place.", false},
        {"dialog dismissed", "exit 126\n", 0, Outcome::declined,
         "not given: the password dialog was dismissed.", false},
        {"no polkit agent", noAgent, 0, Outcome::missing,
         "could not be asked for: no polkit authentication agent runs in this session to ask for "
         "the password.",
         true},
        {"no polkit", noAuthority, 0, Outcome::missing,
         "could not be asked for: polkit cannot be reached (its service, or the system bus, is not "
         "running).",
         true},
        {"not authorized", "echo 'Not authorized.' >&2\nexit 127\n", 0, Outcome::missing,
         "not given: polkit did not authorize it.", true},
        {"no pkexec", "", 0, Outcome::missing, "", true},
        {"udev cannot apply it", runHelper, 1, Outcome::notApplied,
         "failed: the udev rule was written, but udev could not apply it.", true},
        {"killed", "kill -9 $$\n", 0, Outcome::failed, "failed: pkexec ended by signal 9.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "bin" / "pkexec");
        if (!c.pkexecBody.empty()) pkexec(c.pkexecBody);
        udevadm(c.udevadmStatus);
        reports.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(install(), c.outcome);
        const std::string stderrText = testing::internal::GetCapturedStderr();
        EXPECT_EQ(stderrText, "");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, c.problem);
        if (*c.sentence) {
            EXPECT_EQ(reports[0].second, std::string("Input access ") + c.sentence);
        } else {
            EXPECT_EQ(reports[0].second, "Input access cannot be asked for here: " +
                                             (folder / "bin" / "pkexec").string() + " is missing.");
        }
    }
}

// Any program of the user can put a folder of its own first on PATH: a pkexec found there would
// be handed the helper and the user's password dialog. Only the system's is run.
TEST_F(InputAccessInstallTest, APkexecOnThePathIsNeverRun) {
    EXPECT_STREQ(PkexecInputAccessInstaller::standardPlaces("/usr/bin/vellox").pkexec.c_str(),
                 "/usr/bin/pkexec");
    writeScript(folder / "bin" / "pkexec",
                "touch '" + (folder / "ran").string() + "'\n" + runHelper);
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (folder / "bin").c_str(), 1);
    for (const fs::path& pkexec : {fs::path("pkexec"), folder / "nowhere" / "pkexec"}) {
        SCOPED_TRACE(pkexec.string());
        PkexecInputAccessInstaller installer(
            queue, {.helper = VELLOX_INPUT_ACCESS_HELPER, .pkexec = pkexec, .ruleFiles = {}});
        std::optional<Outcome> outcome;
        installer.install([&outcome](Outcome o) { outcome = o; });
        EXPECT_TRUE(runUntil(queue, [&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome, Outcome::missing);
    }
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_FALSE(fs::exists(folder / "ran"));
}

// As root the helper takes no hook from its environment (sudo or su may pass one on): its own rule
// folder and udevadm only. It runs as root of a namespace of its own, over an empty /etc of that
// namespace, so the rule it writes there goes when the namespace does.
TEST_F(InputAccessInstallTest, AsRootTheHelperIgnoresTheTestHooks) {
    const std::string ownRoot = "unshare -r -m --propagation private sh -c ";
    if (std::system((ownRoot + "'mount -t tmpfs tmpfs /etc' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no namespace of its own to be root in";
    const fs::path seen = folder / "seen";
    const std::string command =
        ownRoot + "\"mount -t tmpfs tmpfs /etc && { '" + VELLOX_INPUT_ACCESS_HELPER +
        "' >/dev/null 2>&1; ls /etc/udev/rules.d > '" + seen.string() + "'; }\"";
    // What it printed is what counts; its status says nothing more.
    if (std::system(command.c_str()) != 0) {
    }
    EXPECT_EQ(readFile(seen), std::string(InputAccessRule::fileName) + "\n");
    EXPECT_FALSE(fs::exists(folder / "rules.d"));
    EXPECT_FALSE(fs::exists(folder / "udevadm.log"));
}

TEST_F(InputAccessInstallTest, AMissingHelperIsMissingAndAShippedRuleCountsAsInstalled) {
    pkexec(runHelper);
    const fs::path shipped = folder / "lib-rules" / "70-vellox-uinput.rules";
    PkexecInputAccessInstaller installer(queue, {.helper = folder / "no-such-helper",
                                                 .pkexec = folder / "bin" / "pkexec",
                                                 .ruleFiles = {folder / "etc-rule", shipped}});
    EXPECT_FALSE(installer.ruleInstalled());
    fs::create_directories(shipped.parent_path());
    std::ofstream(shipped) << InputAccessRule::rule << "\n";
    EXPECT_TRUE(installer.ruleInstalled());

    std::optional<Outcome> outcome;
    installer.install([&outcome](Outcome o) { outcome = o; });
    EXPECT_FALSE(outcome);  // never from inside the call
    ASSERT_TRUE(runUntil(queue, [&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, Outcome::missing);
}

TEST_F(InputAccessInstallTest, TheWatcherSeesTheNodeAppearAndChangeHands) {
    const fs::path dev = folder / "dev";
    fs::create_directories(dev);
    int changes = 0;
    UinputAccessWatcher watcher(queue, dev / "uinput", [&changes] { ++changes; });
    ASSERT_TRUE(watcher.watching());

    // Another node of the folder means nothing.
    std::ofstream(dev / "uinput0") << "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.runReady();
    EXPECT_EQ(changes, 0);

    std::ofstream(dev / "uinput") << "";
    ASSERT_TRUE(runUntil(queue, [&] { return changes > 0; }));
    // udev giving the seat's user the node (here its mode; an ACL is an attribute change too).
    const int before = changes;
    chmod((dev / "uinput").c_str(), 0666);
    EXPECT_TRUE(runUntil(queue, [&] { return changes > before; }));

    // A folder that cannot be watched watches nothing, and says why and what happens instead.
    UinputAccessWatcher nowhere(queue, folder / "none" / "uinput", [] {});
    EXPECT_FALSE(nowhere.watching());
    EXPECT_NE(nowhere.whyNotWatching().find((folder / "none").string()), std::string::npos);
    EXPECT_NE(nowhere.whyNotWatching().find("checked every half second"), std::string::npos);
    EXPECT_EQ(watcher.whyNotWatching(), "");
}

// Out of inotify instances (here through the open-file limit, in a child process so the test's
// own limit stays), the watcher names the limit instead of failing in silence.
TEST_F(InputAccessInstallTest, TheWatcherNamesTheInotifyLimitItRanInto) {
    const fs::path dev = folder / "dev";
    fs::create_directories(dev);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        UinputAccessWatcher watcher(queue, dev / "uinput", [] {});
        const bool named =
            !watcher.watching() &&
            watcher.whyNotWatching().find("fs.inotify.max_user_instances") != std::string::npos;
        _exit(named ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vellox::companion
