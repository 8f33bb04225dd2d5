#include "CompanionLinux/InstanceLock.h"
#include "CompanionLinux/DataFolderProblem.h"
#include "CompanionLinux/InstanceChannel.h"
#include "Platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

namespace vellox::companion {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellox-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        file = folder / "run" / "instance.lock";
    }
    void TearDown() override {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        fs::remove_all(folder);
    }

    // A separate process that takes the lock as `program` and holds it until killed.
    void startHolder(const char* program) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            auto attempt = InstanceLock::acquire(file, program);
            const char answer = attempt.lock ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1) _exit(2);
            for (;;)
                pause();
        }
        close(ready[1]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        ASSERT_EQ(answer, 'y');
    }

    void killHolder() {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        heldBy = child;
        child = -1;
    }

    fs::path folder;
    fs::path file;
    pid_t child = -1;
    pid_t heldBy = -1;
};

TEST_F(InstanceLockTest, AnotherProcessHoldingItIsNamedAndACrashedOneIsTakenOver) {
    startHolder("tablet-probe");
    auto refused = InstanceLock::acquire(file, "vellox");
    EXPECT_EQ(refused.lock, nullptr);
    ASSERT_TRUE(refused.heldBy);
    EXPECT_EQ(*refused.heldBy, (InstanceLock::Holder{child, "tablet-probe"}));
    EXPECT_EQ(holderText(*refused.heldBy), "tablet-probe (process " + std::to_string(child) + ")");
    // The folder it made is the owner's alone.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // Killed: the kernel dropped its lock, its name stayed behind.
    killHolder();
    auto taken = InstanceLock::acquire(file, "vellox");
    ASSERT_NE(taken.lock, nullptr);
    ASSERT_TRUE(taken.lock->tookOverFrom());
    EXPECT_EQ(*taken.lock->tookOverFrom(), (InstanceLock::Holder{heldBy, "tablet-probe"}));

    // An orderly end leaves nothing to take over.
    taken.lock.reset();
    auto clean = InstanceLock::acquire(file, "vellox");
    ASSERT_NE(clean.lock, nullptr);
    EXPECT_FALSE(clean.lock->tookOverFrom());
}

// The name found in a file nobody locks is of a holder that ended only when that process is gone:
// one still running holds its lock on a file no longer at this path (its folder removed and made
// again, or copied back with the file), and nothing is released behind its back.
TEST_F(InstanceLockTest, ANamedProcessStillRunningIsNotTakenForEnded) {
    startHolder("vellox");
    const fs::path copy = folder / "copy" / "instance.lock";
    struct Case {
        const char* name;
        std::function<pid_t()> named;
        bool ended;
    };
    const Case cases[] = {
        {"another process running", [&] { return child; }, false},
        {"this process", [] { return getpid(); }, false},
        {"a process that is gone",
         [&] {
             killHolder();
             return heldBy;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = c.named();
        fs::remove_all(copy.parent_path());
        fs::create_directories(copy.parent_path());
        std::ofstream(copy) << pid << " vellox\n";
        auto taken = InstanceLock::acquire(copy, "tablet-probe");
        ASSERT_NE(taken.lock, nullptr);
        EXPECT_EQ(taken.lock->tookOverFrom().has_value(), c.ended);
    }
}

TEST_F(InstanceLockTest, TwoHoldsInOneProcessRefuseEachOther) {
    // The lock belongs to the open file, so even this process's second attempt is refused.
    auto first = InstanceLock::acquire(file, "vellox");
    ASSERT_NE(first.lock, nullptr);
    auto second = InstanceLock::acquire(file, "vellox");
    EXPECT_EQ(second.lock, nullptr);
    ASSERT_TRUE(second.heldBy);
    EXPECT_EQ(second.heldBy->pid, getpid());
}

TEST_F(InstanceLockTest, AFileThatCannotBeMadeIsAnErrorNotAHolder) {
    fs::create_directories(folder / "blocked");
    std::ofstream(folder / "blocked" / "run") << "a file where the folder should be";
    auto attempt = InstanceLock::acquire(folder / "blocked" / "run" / "x.lock", "vellox");
    EXPECT_EQ(attempt.lock, nullptr);
    EXPECT_FALSE(attempt.heldBy);
    EXPECT_NE(attempt.error.find("cannot open"), std::string::npos);
}

// No lock can be held on a folder or through a link: said as such, so that the caller refuses to
// run rather than run unguarded beside another holder.
TEST_F(InstanceLockTest, AFolderALinkOrAPipeInThePlaceIsNoLockFile) {
    fs::create_directories(file.parent_path());
    const fs::path target = folder / "elsewhere.lock";
    std::ofstream(target) << "";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* said;
    };
    const Case cases[] = {
        {"folder", [&] { fs::create_directory(file); }, " is a folder, not a lock file"},
        {"link to a lock file", [&] { fs::create_symlink(target, file); },
         " is a symbolic link, not a lock file"},
        {"dangling link", [&] { fs::create_symlink(folder / "none", file); },
         " is a symbolic link, not a lock file"},
        {"pipe", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         " is not a regular file, so not a lock file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.make();
        auto attempt = InstanceLock::acquire(file, "vellox");
        EXPECT_EQ(attempt.lock, nullptr);
        EXPECT_FALSE(attempt.heldBy);
        EXPECT_TRUE(attempt.notALockFile);
        EXPECT_EQ(attempt.error, file.string() + c.said);
    }
    EXPECT_TRUE(fs::is_empty(target));
}

// An end that cannot wait for the lock's owner empties only a file that names this process, and
// never one a link points to.
TEST_F(InstanceLockTest, AnEndWithoutItsOwnerEmptiesOnlyThisProcesssOwnFile) {
    fs::create_directories(file.parent_path());
    const std::string mine = std::to_string(getpid()) + " vellox\n";
    const fs::path target = folder / "elsewhere.lock";
    const auto contents = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    InstanceLock::emptyIfHeldHere(file);  // no file: nothing happens
    EXPECT_FALSE(fs::exists(file));

    std::ofstream(file) << mine;
    InstanceLock::emptyIfHeldHere(file);
    EXPECT_EQ(contents(file), "");

    std::ofstream(file) << "1 init\n";
    InstanceLock::emptyIfHeldHere(file);
    EXPECT_EQ(contents(file), "1 init\n");

    fs::remove(file);
    std::ofstream(target) << mine;
    fs::create_symlink(target, file);
    InstanceLock::emptyIfHeldHere(file);
    EXPECT_EQ(contents(target), mine);
}

TEST(InstanceLockParse, ReadsOnlyAWholeNamedLine) {
    struct Case {
        const char* contents;
        std::optional<InstanceLock::Holder> holder;
    };
    const Case cases[] = {
        {"1234 vellox\n", InstanceLock::Holder{1234, "vellox"}},
        {"77 tablet-probe\nrest\n", InstanceLock::Holder{77, "tablet-probe"}},
        {"", std::nullopt},
        {"1234 vellox", std::nullopt},  // cut short: no line end
        {"0 vellox\n", std::nullopt},
        {"-5 vellox\n", std::nullopt},
        {"12a vellox\n", std::nullopt},
        {"1234 \n", std::nullopt},
        {" vellox\n", std::nullopt},
        {"99999999999999 vellox\n", std::nullopt},
        // Written by any process of the user: read as cleanly as a peer's label.
        {"42 evil\x1b]0;title\x07name\n", InstanceLock::Holder{42, "evil]0;titlename"}},
        {"42 \x1b\x07\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstanceLock::parse(c.contents), c.holder) << c.contents;
}

// Runs `attempt` in a child process where `data` cannot be written, and gives its answer: as root
// (who writes anywhere), on a read-only bind mount of it in a mount namespace of the child's own;
// otherwise with the folder made read-only. '?' when no such place can be made here.
char inReadOnlyFolder(const fs::path& data, const std::function<char()>& attempt) {
    int answer[2];
    if (pipe(answer) != 0) return '?';
    const pid_t child = fork();
    if (child < 0) return '?';
    if (child == 0) {
        close(answer[0]);
        char said = '?';
        if (geteuid() == 0) {
            if (unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                mount(nullptr, data.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) ==
                    0)
                said = attempt();
        } else if (chmod(data.c_str(), 0500) == 0) {
            said = attempt();
            chmod(data.c_str(), 0700);
        }
        _exit(write(answer[1], &said, 1) == 1 ? 0 : 1);
    }
    close(answer[1]);
    char said = '?';
    if (read(answer[0], &said, 1) != 1) said = '?';
    close(answer[0]);
    waitpid(child, nullptr, 0);
    return said;
}

// A data folder that cannot be written (a read-only copy or restore) holds a lock only when its
// lock file came with it: either way a second receiver of the user is refused, by the stand-in
// every receiver holds beside the lock file, and the first is named, though it could write its
// name in no lock file there.
TEST_F(InstanceLockTest, ASecondReceiverOnAReadOnlyFolderIsRefusedWithOrWithoutItsLockFile) {
    const fs::path data = folder / "vellox";
    const fs::path lockFile = data / "receiver.lock";
    const fs::path standIn = folder / "run" / "receiver-stand-in.lock";
    for (const bool lockFileThere : {false, true}) {
        SCOPED_TRACE(lockFileThere ? "with its lock file" : "without its lock file");
        fs::remove_all(data);
        fs::create_directories(data);
        if (lockFileThere) std::ofstream(lockFile) << "";
        const char said = inReadOnlyFolder(data, [&] {
            auto first = acquireReceiverLock(lockFile, "vellox", {.file = standIn});
            // It runs there (its lock file, if any, held read-only), and says it cannot write.
            if (first.heldBy || first.error.empty() || !first.standIn) return 'f';
            auto second = acquireReceiverLock(lockFile, "tablet-probe", {.file = standIn});
            if (second.lock || second.standIn || !second.heldBy) return 's';
            const InstanceLock::Holder named{getpid(), "vellox"};
            if (*second.heldBy != named) return 'n';
            return 'y';
        });
        if (said == '?') GTEST_SKIP() << "no read-only folder can be made here";
        EXPECT_EQ(said, 'y') << "f: the first did not run; s: the second was not refused; n: the "
                                "first was not named";
    }
}

// Receivers that reach one read-only data folder by different paths (a symbolic link to it or to a
// folder above it, another XDG_DATA_HOME) hold one stand-in: it is named for the folder itself.
TEST_F(InstanceLockTest, ASecondReceiverReachingTheFolderThroughALinkIsRefused) {
    const fs::path data = folder / "data" / "vellox";
    fs::create_directories(data);
    fs::create_directory_symlink(data, folder / "to-vellox");
    fs::create_directory_symlink(folder / "data", folder / "to-data");
    const StandInPlaces places{folder / "run", folder / "sessions", folder / "shared"};
    for (const fs::path& other : {data, folder / "to-vellox", folder / "to-data" / "vellox"}) {
        SCOPED_TRACE(other.string());
        const char said = inReadOnlyFolder(data, [&] {
            const fs::path lockFile = data / "receiver.lock";
            auto first =
                acquireReceiverLock(lockFile, "vellox", receiverStandInPlace(lockFile, places));
            if (first.heldBy || !first.standIn) return 'f';
            const fs::path reached = other / "receiver.lock";
            auto second =
                acquireReceiverLock(reached, "tablet-probe", receiverStandInPlace(reached, places));
            if (second.lock || second.standIn || !second.heldBy) return 's';
            return 'y';
        });
        if (said == '?') GTEST_SKIP() << "no read-only folder can be made here";
        EXPECT_EQ(said, 'y') << "f: the first did not run; s: the second was not refused";
    }
}

// A receiver started without XDG_RUNTIME_DIR (a shell from su, a cron job) finds the stand-in
// where one started in the login session does, and with no session's runtime folder a folder of
// its own in the shared one; a place another user could write in or made first is never taken.
TEST_F(InstanceLockTest, TheStandInIsFoundWithOrWithoutARuntimeFolderInAPlaceOnlyThisUserWrites) {
    const fs::path sessions = folder / "sessions";
    const fs::path shared = folder / "shared";
    fs::create_directories(sessions);
    fs::create_directories(shared);
    chmod(shared.c_str(), 01777);
    const std::string user = std::to_string(geteuid());
    const fs::path session = sessions / user;
    const fs::path lockFile = folder / "data" / "vellox" / "receiver.lock";
    const StandInPlaces without{std::nullopt, sessions, shared};
    const auto ownerOnly = [](const fs::path& place) {
        struct stat info {};
        return lstat(place.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
               info.st_uid == geteuid() && (info.st_mode & 07777) == 0700;
    };

    // No session's runtime folder: one of this user's own in the shared folder, owner only.
    EXPECT_EQ(receiverStandInFolder(without), shared / ("vellox-" + user));
    EXPECT_TRUE(ownerOnly(shared / ("vellox-" + user)));

    // The session's runtime folder, whether the environment names it or not.
    fs::create_directories(session);
    chmod(session.c_str(), 0700);
    const StandInPlaces with{session, sessions, shared};
    EXPECT_EQ(receiverStandInFolder(without), session / "vellox");
    EXPECT_EQ(receiverStandIn(lockFile, without), receiverStandIn(lockFile, with));
    EXPECT_TRUE(ownerOnly(session / "vellox"));
    // One others may open is no session's runtime folder.
    chmod(session.c_str(), 0755);
    EXPECT_EQ(receiverStandInFolder(without), shared / ("vellox-" + user));

    // What stands at the shared place and is not this user's alone is refused, and why is said.
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> make;
        std::string why;
    };
    const Case refused[] = {
        {"writable by others",
         [](const fs::path& place) {
             fs::create_directory(place);
             return chmod(place.c_str(), 0777) == 0;
         },
         "may be written by other users"},
        {"a symbolic link to a folder of this user's",
         [&](const fs::path& place) {
             fs::create_directory_symlink(session, place);
             return true;
         },
         "is a symbolic link"},
        {"another user's",
         [](const fs::path& place) {
             fs::create_directory(place);
             return geteuid() == 0 && chown(place.c_str(), 65534, 65534) == 0;
         },
         "belongs to another user, nobody"},
        {"a file", [](const fs::path& place) { return bool(std::ofstream(place) << ""); },
         "is a file, not a folder"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const fs::path place = shared / ("vellox-" + user);
        fs::remove_all(place);
        if (!c.make(place)) continue;  // not to be made here (another user's needs root)
        EXPECT_EQ(receiverStandInFolder(without), std::nullopt);
        EXPECT_EQ(receiverStandIn(lockFile, without), std::nullopt);
        EXPECT_EQ(receiverStandInPlace(lockFile, without).refused, place.string() + " " + c.why);
    }
}

// A data folder that cannot be written and holds no lock file, with no place for the lock's
// stand-in either (its place in the shared folder taken by a file, or made first by another user):
// the receiver would hold nothing that keeps a second one out, so the folder is not received
// with, and the words say where the stand-in was refused and why, and what clears that place: this
// user removes a file of its own; another user's is removed by that user or an administrator.
TEST_F(InstanceLockTest, AReadOnlyFolderWithoutItsLockFileOrAStandInIsNotReceivedWith) {
    const fs::path data = folder / "vellox";
    const fs::path lockFile = data / "receiver.lock";
    const fs::path shared = folder / "shared";
    fs::create_directories(data);
    fs::create_directories(shared);
    const fs::path place = shared / ("vellox-" + std::to_string(geteuid()));
    const StandInPlaces places{std::nullopt, folder / "sessions", shared};
    const struct {
        const char* name;
        std::function<bool()> make;
        std::string why;
        std::string clears;
    } cases[] = {
        {"a file of this user's", [&] { return bool(std::ofstream(place) << ""); },
         "is a file, not a folder", "remove " + place.string()},
        {"another user's folder",
         [&] {
             fs::create_directory(place);
             return geteuid() == 0 && chown(place.c_str(), 65534, 65534) == 0;
         },
         "belongs to another user, nobody", "have " + place.string() + " removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(place);
        if (!c.make()) continue;  // not to be made here (another user's needs root)
        const char said = inReadOnlyFolder(data, [&] {
            auto attempt =
                acquireReceiverLock(lockFile, "vellox", receiverStandInPlace(lockFile, places));
            if (attempt.lock || attempt.standIn || attempt.heldBy) return 'h';
            const auto problem = DataFolderProblem::of(lockFile, attempt);
            if (!problem) return 'p';
            if (problem->receives) return 'r';
            const std::string refused = ", and its lock cannot be held elsewhere either (" +
                                        place.string() + " " + c.why + ")";
            if (!problem->cause.ends_with(refused)) return 'w';
            // Either way out: the folder mended, or the place for the stand-in cleared.
            return problem->remedy.ends_with(", or " + c.clears +
                                             " so that its lock can be held there")
                       ? 'y'
                       : 'c';
        });
        if (said == '?') GTEST_SKIP() << "no read-only folder can be made here";
        EXPECT_EQ(said, 'y') << "h: something was held; p: no problem was said; r: it would "
                                "receive; w: the words do not name the refused place; c: nor "
                                "what clears it";
    }
}

TEST_F(InstanceLockTest, ASecondStartAsksTheFirstToShowItselfOverTheSocket) {
    platform::ManualQueue queue;
    const fs::path socket = folder / "instance.sock";
    // A dead instance's socket file is in the way and is replaced.
    std::ofstream(socket) << "left over";
    int shown = 0;
    std::string error;
    auto channel = InstanceChannel::listen(
        socket, [&shown] { ++shown; }, error);
    ASSERT_NE(channel, nullptr) << error;
    auto source = queue.readSource(
        channel->fd(), [&] { channel->serve(); }, [] {});

    auto asked =
        std::async(std::launch::async, [&] { return InstanceChannel::askToShow(socket, 5000); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (asked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        queue.runReady();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(shown, 1);

    // Gone: the socket file goes with it, and nobody answers.
    source->cancel();
    queue.runReady();
    channel.reset();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(InstanceChannel::askToShow(socket, 200));
}

}  // namespace
}  // namespace vellox::companion
