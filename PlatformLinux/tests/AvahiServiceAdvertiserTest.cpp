/*
 * Runs the advertiser and the finder against a real avahi-daemon on a message bus of the test's
 * own, with the daemon shut in a namespace that has only loopback. The fixture starts both
 * processes, and the tests drive the clients by pumping a manual queue until a state or a browse
 * result shows up. A separate Avahi client checks what is really announced, independent of what
 * the advertiser reports. Without root, namespaces or the daemon's program the tests skip.
 */
#include "PlatformLinux/AvahiServiceAdvertiser.h"
#include "Platform/ManualQueue.h"
#include "PlatformLinux/AvahiQueuePoll.h"
#include "PlatformLinux/AvahiServiceFinder.h"

#include <gtest/gtest.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vellox::platform;
namespace fs = std::filesystem;

namespace {

// Queue time counts in nanoseconds; this is one millisecond of it.
constexpr uint64_t ms = 1'000'000;

// Whether this process may make network and mount namespaces (root, and not forbidden by the
// container it runs in).
bool namespacesAllowed() {
    // Tried in a child because unshare moves the calling process itself into the new namespaces,
    // and the test process has to stay in its own.
    pid_t child = fork();
    if (child == 0) _exit(unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The child's side: a network namespace with only loopback (up, with multicast), and a private
// /run so the daemon's pid file never meets a system daemon's.
[[noreturn]] void execAvahiInNamespace(const std::string& config, const std::string& bus,
                                       const std::string& log) {
    // The setup steps that must succeed end the child with a status of their own, so the number
    // tells which one failed. _exit leaves out the exit handlers and unflushed output copied from
    // the test process by fork.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) _exit(90);
    // A new mount namespace can still share mount events with the old one. Without this step, the
    // tmpfs below could appear over the real /run of the machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) _exit(92);
    mkdir("/run/avahi-daemon", 0755);
    // Loopback starts out down in a new network namespace. The socket carries no data; it only
    // gives the interface ioctls a descriptor to work on.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (sock < 0 || ioctl(sock, SIOCGIFFLAGS, &request) != 0) _exit(93);
    // Added to the flags just read, so that the ones already set are kept.
    request.ifr_flags |= IFF_UP | IFF_MULTICAST;
    if (ioctl(sock, SIOCSIFFLAGS, &request) != 0) _exit(94);
    close(sock);
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out) dup2(fileno(stdout), STDERR_FILENO);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    // Returns only when the program could not be started.
    execl("/usr/sbin/avahi-daemon", "avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits",
          "-f", config.c_str(), static_cast<char*>(nullptr));
    _exit(95);
}

// A message bus and an Avahi daemon of the test's own, the daemon in a loopback-only network
// namespace so nothing reaches a real network. Stopped by the destructor.
class LoopbackAvahi {
public:
    // withDaemon false: only the bus, as on a computer where Avahi is not running yet.
    explicit LoopbackAvahi(bool withDaemon = true) {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() / ("vellox-avahi-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // A socket with a path in the file system stays reachable from another network namespace,
        // which is how the shut-in daemon and the clients outside it meet on one bus.
        busAddress = "unix:path=" + (dir / "bus").string();
        // The policy lets any user own any name and send to any destination, so the daemon can
        // claim its bus name without the system's policy files.
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>"
            << busAddress
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/></policy></busconfig>\n";
        // Loopback and IPv4 only, which fixes the address the finder test expects. Host
        // information and workstation entries are turned off.
        std::ofstream(dir / "avahi.conf")
            << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
               "[wide-area]\nenable-wide-area=no\n"
               "[publish]\npublish-hinfo=no\npublish-workstation=no\n";

        bus = fork();
        if (bus == 0) {
            FILE* out = std::freopen((dir / "bus.log").c_str(), "w", stdout);
            if (out) dup2(fileno(stdout), STDERR_FILENO);
            execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
                   ("--config-file=" + (dir / "bus.conf").string()).c_str(),
                   static_cast<char*>(nullptr));
            _exit(95);
        }
        // The socket file shows that the bus has come up. The wait is at most 200 steps of 10 ms,
        // about 2 seconds.
        for (int i = 0; i < 200 && !fs::exists(dir / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(dir / "bus")) {
            // Reported through a field instead of an exception: the object is then fully
            // constructed, and its destructor still stops the child and removes the folder.
            failure = "dbus-daemon did not start";
            return;
        }
        if (withDaemon) startDaemon();
        // The clients of this process find the bus through the usual variable.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
    }

    // Returns right after the fork, before the daemon is on the bus; callers wait for its effects
    // by pumping the queue. Public so that a test can start the daemon late.
    void startDaemon() {
        daemon = fork();
        if (daemon == 0)
            execAvahiInNamespace((dir / "avahi.conf").string(), busAddress,
                                 (dir / "avahi.log").string());
    }

    ~LoopbackAvahi() {
        // The daemon goes first, while its bus still runs.
        for (pid_t pid : {daemon, bus}) {
            // A process that was not started has -1 here, and kill with -1 would signal every
            // process this one may signal.
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        // With an error code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Read anew on each call, so a failed assertion shows the daemon's output up to that moment;
    // empty when there is no log file.
    std::string log() const {
        std::ifstream in(dir / "avahi.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Empty unless the bus did not come up; SetUp checks it before any test body runs.
    std::string failure;

private:
    fs::path dir;
    std::string busAddress;
    pid_t bus = -1;
    pid_t daemon = -1;
};

// Browses for one service type and resolves each instance's port, with its own client.
class Browser {
public:
    Browser(AvahiQueuePoll& poll, const char* type) : type(type) {
        // The client may call back from inside its own construction.
        int error = 0;
        // With AVAHI_CLIENT_NO_FAIL the client can be made even while no daemon runs, and it
        // reports a later start through the callback.
        client = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, clientChanged, this, &error);
    }
    ~Browser() {
        // This also frees the service browser and any resolvers still open on the client.
        if (client) avahi_client_free(client);
    }

    std::map<std::string, uint16_t> found;  // name to port, while announced

private:
    // Uses the client passed in, not the member: on a call from inside avahi_client_new the member
    // is not assigned yet. The check on browser keeps a repeated running state from starting a
    // second browse.
    static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Browser*>(userdata);
        if (state != AVAHI_CLIENT_S_RUNNING || self->browser) return;
        self->browser =
            avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, self->type.c_str(),
                                      nullptr, AvahiLookupFlags(0), browsed, self);
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Browser*>(userdata);
        if (event == AVAHI_BROWSER_NEW) {
            // The resolver is not kept in a field; its callback frees it.
            avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolved, self);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            // Entries are keyed by name alone, so the removal of a name on one interface drops it
            // altogether.
            self->found.erase(name);
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char*, const char*,
                         const char*, const AvahiAddress*, uint16_t port, AvahiStringList*,
                         AvahiLookupResultFlags, void* userdata) {
        if (event == AVAHI_RESOLVER_FOUND) static_cast<Browser*>(userdata)->found[name] = port;
        // One answer is enough, found or failed. A port changed later under the same name is
        // therefore not followed by this resolver.
        avahi_service_resolver_free(resolver);
    }

    std::string type;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
};

// Keeps the states in the order reported but only the latest name, since the name can differ from
// the one asked for.
struct StateLog {
    std::vector<ServiceAdvertiser::State> states;
    std::string name;

    ServiceAdvertiser::StateHandler handler() {
        return [this](ServiceAdvertiser::State state, const std::string& n, const std::string&) {
            states.push_back(state);
            name = n;
        };
    }
    // Looks at the last state only, so a registration that was followed by another state no longer
    // counts.
    bool registered() const {
        return !states.empty() && states.back() == ServiceAdvertiser::State::registered;
    }
};

// SetUp brings up the bus and daemon, the test bodies put their advertisers and browser into the
// members, and TearDown takes everything apart in a fixed order. The clients run on the manual
// queue, so they make progress only while a test pumps it.
class AvahiServiceAdvertiserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0 || !namespacesAllowed())
            GTEST_SKIP() << "needs root and network namespaces to run a private avahi-daemon";
        if (!fs::exists("/usr/sbin/avahi-daemon")) GTEST_SKIP() << "avahi-daemon is not installed";
        avahi = std::make_unique<LoopbackAvahi>(daemonAtStart);
        ASSERT_TRUE(avahi->failure.empty()) << avahi->failure;
    }

    // The browser's client works through poll, so it has to go before poll does. The daemon and
    // bus stop last, after their clients. This also runs after a skip, when avahi is still null.
    void TearDown() override {
        browser.reset();
        advertisers.clear();
        poll.reset();
        avahi.reset();
    }

    // Moves two clocks together: the real sleep gives the daemon and bus processes time to answer,
    // and the equal advance lets timers on the manual queue come due. The bound is real time, 10
    // seconds by default. The condition is checked after the ready work has run, and once more
    // when time is up.
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds bound = std::chrono::milliseconds(10'000)) {
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            queue.runReady();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            queue.advance(1 * ms);
        }
        return done();
    }

    // Declared before poll, whose initializer needs it, and so destroyed after it.
    ManualQueue queue{"avahi"};
    // Read in SetUp; a derived fixture has to change it in its constructor.
    bool daemonAtStart = true;
    std::unique_ptr<LoopbackAvahi> avahi;
    std::unique_ptr<AvahiQueuePoll> poll = std::make_unique<AvahiQueuePoll>(queue);
    std::unique_ptr<Browser> browser;
    std::vector<std::unique_ptr<AvahiServiceAdvertiser>> advertisers;
};

TEST_F(AvahiServiceAdvertiserTest, AnnouncesTheServiceUntilWithdrawn) {
    StateLog log;
    auto& advertiser = *advertisers.emplace_back(std::make_unique<AvahiServiceAdvertiser>(queue));
    queue.runSync([&] {
        advertiser.advertise({"Studio Mac", "_vellox._udp", 4433}, log.handler());
    });
    ASSERT_TRUE(pumpUntil([&] { return log.registered(); })) << avahi->log();
    EXPECT_EQ(log.name, "Studio Mac");

    // Browsing starts only after the registration is reported, so the result checks that the state
    // told the truth.
    queue.runSync([&] { browser = std::make_unique<Browser>(*poll, "_vellox._udp"); });
    ASSERT_TRUE(pumpUntil([&] { return browser->found.count("Studio Mac") == 1; })) << avahi->log();
    EXPECT_EQ(browser->found["Studio Mac"], 4433);

    queue.runSync([&] { advertiser.withdraw(); });
    // The removal has to reach the other client, which shows that the service left the daemon and
    // not just the advertiser.
    EXPECT_TRUE(pumpUntil([&] { return browser->found.empty(); })) << "withdrawn from the network";
}

TEST_F(AvahiServiceAdvertiserTest, TakesTheNextNameWhenTheNameIsTaken) {
    StateLog first, second;
    auto& one = *advertisers.emplace_back(std::make_unique<AvahiServiceAdvertiser>(queue));
    auto& two = *advertisers.emplace_back(std::make_unique<AvahiServiceAdvertiser>(queue));
    queue.runSync([&] { one.advertise({"Studio Mac", "_vellox._udp", 4433}, first.handler()); });
    // The first must hold the name before the second asks for it, or either of them could end up
    // with the suffix.
    ASSERT_TRUE(pumpUntil([&] { return first.registered(); })) << avahi->log();
    queue.runSync([&] { two.advertise({"Studio Mac", "_vellox._udp", 5544}, second.handler()); });
    ASSERT_TRUE(pumpUntil([&] { return second.registered(); })) << avahi->log();
    // The advertiser reports the name it got in the end, not the one it was given.
    EXPECT_EQ(second.name, "Studio Mac #2");

    queue.runSync([&] { browser = std::make_unique<Browser>(*poll, "_vellox._udp"); });
    ASSERT_TRUE(pumpUntil([&] { return browser->found.size() == 2; }));
    // The different ports prove which advertiser ended up with which name.
    EXPECT_EQ(browser->found["Studio Mac"], 4433);
    EXPECT_EQ(browser->found["Studio Mac #2"], 5544);
}

// The iPad's side: the finder resolves what the advertiser announces to an address it can dial.
TEST_F(AvahiServiceAdvertiserTest, TheFinderResolvesAnnouncedServicesToAddressAndPort) {
    StateLog log;
    auto& advertiser = *advertisers.emplace_back(std::make_unique<AvahiServiceAdvertiser>(queue));
    queue.runSync([&] {
        advertiser.advertise({"Studio Mac", "_vellox._udp", 4433}, log.handler());
    });
    ASSERT_TRUE(pumpUntil([&] { return log.registered(); })) << avahi->log();

    // Declared before the finder, whose callback writes to it by reference.
    std::vector<AvahiServiceFinder::Found> found;
    std::unique_ptr<AvahiServiceFinder> finder;
    queue.runSync([&] {
        finder = std::make_unique<AvahiServiceFinder>(
            queue, "_vellox._udp",
            [&](const AvahiServiceFinder::Found& service) { found.push_back(service); });
    });
    ASSERT_TRUE(pumpUntil([&] { return !found.empty(); })) << avahi->log();
    EXPECT_TRUE(finder->isBrowsing());
    // The daemon uses only loopback over IPv4, so the loopback address is the one to expect.
    EXPECT_EQ(found.front(), (AvahiServiceFinder::Found{"Studio Mac", "127.0.0.1", 4433}));
    // Dropped on the queue it works on, and before TearDown stops the daemon.
    queue.runSync([&] { finder.reset(); });
}

class AvahiServiceAdvertiserWithoutDaemon : public AvahiServiceAdvertiserTest {
protected:
    // Runs before SetUp, which then starts the bus alone.
    AvahiServiceAdvertiserWithoutDaemon() { daemonAtStart = false; }
};

TEST_F(AvahiServiceAdvertiserWithoutDaemon, SaysItWaitsAndAnnouncesOnceTheDaemonStarts) {
    std::vector<std::string> texts;
    StateLog log;
    auto handler = log.handler();
    auto& advertiser = *advertisers.emplace_back(std::make_unique<AvahiServiceAdvertiser>(queue));
    queue.runSync([&] {
        // Wraps the log's handler to keep the text as well, which StateLog ignores.
        advertiser.advertise(
            {"Studio Mac", "_vellox._udp", 4433},
            [&](ServiceAdvertiser::State state, const std::string& name, const std::string& text) {
                handler(state, name, text);
                texts.push_back(text);
            });
    });
    // The bus is up without a daemon on it, so the advertiser has to report waiting instead of
    // giving up.
    ASSERT_TRUE(pumpUntil([&] {
        return !log.states.empty() && log.states.back() == ServiceAdvertiser::State::waiting;
    }));
    EXPECT_EQ(texts.back(), "avahi-daemon is not running");
    EXPECT_FALSE(log.registered());

    // No second call to advertise follows: the advertiser has to notice the daemon and register
    // the service by itself.
    avahi->startDaemon();
    ASSERT_TRUE(pumpUntil([&] { return log.registered(); })) << avahi->log();
    EXPECT_EQ(log.name, "Studio Mac");
}

}  // namespace
