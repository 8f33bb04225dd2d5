/*
 * Runs the program as a child process in a throwaway home and observes it from outside, through
 * its UDP ports and its log file. The constructor writes the settings, the identity and the iPad's
 * trust entry into that home before it spawns the child, so they are in place when it starts. The
 * destructor ends the child and deletes the home, log included, so the output must be read while
 * the object lives.
 */
#include "bench/support/VelloxProcess.h"

#include "PlatformLinux/FileSecretStore.h"
#include "TestSupport/UdpPorts.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/Values/ReceiverConfiguration.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace vellox::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last check counts a condition that came true during the final sleep, and makes a zero
    // limit still ask once.
    return done();
}

bool onQueue(platform::SerialQueue& queue, const std::function<bool()>& step) {
    bool result = false;
    // The step writes to a local by reference, which works because the call waits until the step
    // has run.
    queue.runSync([&] { result = step(); });
    return result;
}

VelloxProcess::VelloxProcess(const std::string& display, const link::PeerFingerprint& iPad,
                             Route route, const std::string& usbmuxdSocket,
                             const std::string& qtPlatform, const std::string& program,
                             const std::vector<std::string>& extraEnv) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/vellox-bench-XXXXXX";
    home = mkdtemp(pattern);
    for (const char* sub : {"config/vellox", "data/vellox", "state", "runtime"})
        fs::create_directories(home / sub);
    // The XDG rules ask for a runtime directory that only its owner can enter.
    fs::permissions(home / "runtime", fs::perms::owner_all);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // spawn. For the cable it turns routes.usb on and routes.wifi off.
    std::ofstream(home / "config/vellox/defaults.json")
        << "{\"routes.usb\": " << (route == Route::cable ? "true" : "false")
        << ", \"routes.wifi\": " << (route == Route::wifi ? "true" : "false")
        << ", \"onboarding.done.v1\": true}\n";

    // The zeroed buffer and the length one short keep the name terminated even if it is cut.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    name = host;
    const auto keychain = receiver::MacLinkKeychain::companion;
    auto secrets = std::make_shared<platform::FileSecretStore>(home / "data/vellox");
    quic::KeychainScope scope{secrets, {}};
    mac = quic::LinkIdentityStore::loadOrCreate(keychain.identityLabel, "Vellox Mac " + name, scope)
              .fingerprint();
    // Uses the same secret store as the identity, under the child's data directory.
    quic::TrustAuthority trust(std::make_shared<quic::KeychainTrustBookStore>(
        secrets, receiver::MacLinkKeychain::trustService, keychain.trustAccount));
    (void)trust.pinWired(iPad, "Bench iPad", false);

    // This list is the child's whole environment: nothing else is inherited from the benchmark, so
    // the user's own settings and session bus stay out of it. On Wi-Fi the usbmuxd address names a
    // path in the home where nothing is created here.
    std::vector<std::string> env{
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "DISPLAY=" + display,
        "XAUTHORITY=/dev/null",
        "QT_QPA_PLATFORM=" + qtPlatform,
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "USBMUXD_SOCKET_ADDRESS=UNIX:" +
            (route == Route::cable ? usbmuxdSocket : (home / "no-usbmuxd").string()),
        "PATH=/usr/bin:/bin",
    };
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        env.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + bus);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These pointers lead into the strings of env, which must not change from here until the
    // spawn.
    std::vector<char*> envp;
    for (auto& line : env)
        envp.push_back(line.data());
    envp.push_back(nullptr);
    std::string path = program.empty() ? std::string(VELLOX_PROGRAM) : program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (home / "vellox.log").string();
    // Output is opened first and error then duplicated from it, so both share one file position
    // and do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn returns its error instead of setting errno. The -1 keeps the destructor from
    // signalling or waiting for a child that never started.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

VelloxProcess::~VelloxProcess() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        // Waits without a limit, so the child is reaped and no longer writing when its home is
        // removed.
        waitpid(pid, &status, 0);
    }
    std::error_code error;
    // The error_code form reports a failure without throwing, which a destructor must not do.
    fs::remove_all(home, error);
}

std::optional<uint16_t> VelloxProcess::port() const {
    std::optional<uint16_t> found;
    waitFor(
        [&] {
            const auto ports = testsupport::udpPortsOf(pid);
            // With no port yet, or more than one, the wait goes on; after 20 s the result stays
            // empty.
            if (ports.size() == 1) found = *ports.begin();
            return found.has_value();
        },
        20s);
    return found;
}

std::string VelloxProcess::priorities() const {
    std::ifstream log(home / "vellox.log");
    std::string line, said;
    while (std::getline(log, line))
        if (line.find("thread priority") != std::string::npos)
            said += (said.empty() ? "" : "; ") + line;
    return said.empty() ? "no thread priority reported" : said;
}

std::string VelloxProcess::printed() const {
    std::ifstream log(home / "vellox.log");
    return std::string((std::istreambuf_iterator<char>(log)), {});
}

}  // namespace vellox::bench
