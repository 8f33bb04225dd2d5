#pragma once

#include "TestSupport/DbusDaemon.h"
#include "TestSupport/XvfbServer.h"

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellox::testsupport {

// A child process with this process's environment and `extraEnv` added, stopped (SIGTERM, then
// reaped) when this goes. pid is -1 when it could not be started, and once it has been reaped.
struct ChildProcess {
    pid_t pid = -1;
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Whether it still runs; once it has ended it is reaped and its wait status kept.
    bool running();
    int waitStatus = 0;
};

// A client connection to the bus at `address`; bus is null when none could be made.
struct BusConnection {
    sd_bus* bus = nullptr;
    explicit BusConnection(const std::string& address);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;
};

using AtSpiNode = std::pair<std::string, std::string>;  // bus name, object path

// What a call came back with: the error's name (empty when it was answered) and the reply.
struct AtSpiAnswer {
    std::string error;
    std::shared_ptr<sd_bus_message> reply;
};

// Calls `member` of `interface` on `node` with what `append` puts in, however wrong that is,
// waiting up to `timeoutMicroseconds` for the answer ("no answer" when none came).
AtSpiAnswer askAtSpi(sd_bus* bus, const AtSpiNode& node, const char* interface, const char* member,
                     const std::function<void(sd_bus_message*)>& append = {},
                     uint64_t timeoutMicroseconds = 10'000'000);

std::vector<AtSpiNode> atSpiChildren(sd_bus* bus, const AtSpiNode& node);
uint32_t atSpiRole(sd_bus* bus, const AtSpiNode& node);
// A string property of the Accessible interface ("Name", "Description"); empty when none.
std::string atSpiProperty(sd_bus* bus, const AtSpiNode& node, const char* which);
std::string atSpiName(sd_bus* bus, const AtSpiNode& node);
// The role's name as AT-SPI gives it ("push button", "tree item"); empty when none came.
std::string atSpiRoleName(sd_bus* bus, const AtSpiNode& node);
// Whether the low 32 bits of the node's state set hold `state` (an AtspiStateType below 32).
bool atSpiInState(sd_bus* bus, const AtSpiNode& node, uint32_t state);
std::vector<std::string> atSpiInterfaces(sd_bus* bus, const AtSpiNode& node);
// Every node from `from` down, depth first (at most 3000, 30 deep).
std::vector<AtSpiNode> atSpiWalk(sd_bus* bus, const AtSpiNode& from);
// The object a reply of one "(so)" names, or nothing when it names none.
std::optional<AtSpiNode> atSpiObject(sd_bus_message* reply);
// A reply's values as text: numbers, true or false, "strings", (structures), [arrays], {entries}
// and <variants>, one space apart.
std::string atSpiReplyText(sd_bus_message* reply);

// A private X server, session bus and accessibility bus (at-spi's launcher on its own runtime
// directory), and programs shown on them. The accessibility bus comes up at once, or when
// launchAccessibilityBus() is called, as one that starts after the programs do.
struct AtSpiDesktop {
    std::unique_ptr<XvfbServer> x;
    std::unique_ptr<DbusDaemon> session;
    std::string runtime = "/tmp/vellox-atspi-XXXXXX";
    std::vector<std::string> env;
    std::unique_ptr<ChildProcess> launcher;
    std::unique_ptr<BusConnection> a11y;
    std::string skip;  // why the desktop could not be made, when it could not

    explicit AtSpiDesktop(bool accessibilityBusNow = true, int width = 1366, int height = 768);
    ~AtSpiDesktop();
    AtSpiDesktop(const AtSpiDesktop&) = delete;
    AtSpiDesktop& operator=(const AtSpiDesktop&) = delete;

    // Starts the accessibility bus and connects to it; false, with skip saying why, when it did
    // not come up.
    bool launchAccessibilityBus();

    // `program` on this desktop's X server and session bus, on Qt's X11 platform with its
    // accessibility on; `extraEnv` is added to (and overrides) that environment.
    std::unique_ptr<ChildProcess> show(const std::string& program,
                                       const std::vector<std::string>& arguments = {},
                                       const std::vector<std::string>& extraEnv = {});

    // The first node under an application of the bus (down to `depth` below it) that `match`
    // accepts, waiting up to `seconds` for a window to come up.
    std::optional<AtSpiNode> find(const std::function<bool(const AtSpiNode&)>& match,
                                  int depth = 14, double seconds = 30);
    // The application named `program` once it shows at least `windows` windows.
    std::optional<AtSpiNode> application(const std::string& program, std::size_t windows,
                                         double seconds = 30);
    std::optional<AtSpiNode> search(const AtSpiNode& from,
                                    const std::function<bool(const AtSpiNode&)>& match, int depth);
};

}  // namespace vellox::testsupport
