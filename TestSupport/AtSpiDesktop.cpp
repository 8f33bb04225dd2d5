/*
 * Runs programs on a private X server, session bus and accessibility bus, and reads their
 * accessible objects over sd-bus. The AtSpiDesktop constructor brings the servers up in order and
 * puts their addresses in env, which show() hands to each program. launchAccessibilityBus() then
 * fills a11y, the connection that find(), application() and search() need, so it has to succeed
 * before they are used. A start that fails is told through skip. The functions that query a node
 * block until the answer comes and turn a failed call into an empty or zero result.
 */
#include "TestSupport/AtSpiDesktop.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vellox::testsupport {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv) {
    // What is added overrides what this process has.
    std::set<std::string> added;
    // Only the name before '=' is compared: an added "LANG=C" keeps the inherited "LANG=de_DE" out
    // of the copy below. With both in the list, the child would commonly find the inherited one
    // first.
    for (const std::string& e : extraEnv)
        added.insert(e.substr(0, e.find('=')));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string each = *e;
        if (!added.contains(each.substr(0, each.find('=')))) env.push_back(each);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Both arrays borrow the buffers of argv and env, so neither vector may change before
    // posix_spawn has returned. Each array ends with a null pointer, which is how the new process
    // finds its end.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // posix_spawn takes args[0] as a path and does not search PATH, so argv needs at least one
    // entry and that one has to lead to the program.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid = -1;
}

// pid is already -1 when running() has reaped the child, so the signal cannot hit another process
// that was given the same number since. Waiting here means the child is gone before what it used
// is torn down.
ChildProcess::~ChildProcess() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

bool ChildProcess::running() {
    if (pid <= 0) return false;
    // WNOHANG makes waitpid return 0 while the child still runs. Any other result ends the use of
    // this pid: the child has been reaped and its number may be given out again, so pid is cleared
    // for the destructor.
    if (waitpid(pid, &waitStatus, WNOHANG) == 0) return true;
    pid = -1;
    return false;
}

BusConnection::BusConnection(const std::string& address) {
    if (sd_bus_new(&bus) < 0) return;
    sd_bus_set_address(bus, address.c_str());
    // Makes sd-bus introduce itself with the Hello call that a message bus expects before anything
    // else; it has to be set before the start.
    sd_bus_set_bus_client(bus, 1);
    // sd_bus_unref returns null, so a connection that failed to start leaves bus null for callers
    // to test.
    if (sd_bus_start(bus) < 0) bus = sd_bus_unref(bus);
}

BusConnection::~BusConnection() {
    sd_bus_unref(bus);
}

AtSpiAnswer askAtSpi(sd_bus* bus, const AtSpiNode& node, const char* interface, const char* member,
                     const std::function<void(sd_bus_message*)>& append,
                     uint64_t timeoutMicroseconds) {
    AtSpiAnswer answer;
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, node.first.c_str(), node.second.c_str(),
                                       interface, member) < 0)
        return {"not sent", nullptr};
    // The callback reports nothing back, so the call goes out with whatever it managed to put in.
    if (append) append(call);
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus, call, timeoutMicroseconds, &error, &reply) < 0)
        answer.error = error.name ? error.name : "no answer";
    // The reply stays null when the call failed, and sd_bus_message_unref accepts that. Strings
    // read from a reply point into it, so callers copy them before the last AtSpiAnswer holding it
    // goes.
    answer.reply.reset(reply, sd_bus_message_unref);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return answer;
}

std::vector<AtSpiNode> atSpiChildren(sd_bus* bus, const AtSpiNode& node) {
    std::vector<AtSpiNode> out;
    AtSpiAnswer answer = askAtSpi(bus, node, "org.a11y.atspi.Accessible", "GetChildren");
    sd_bus_message* reply = answer.reply.get();
    // The answer is an array of (bus name, object path) pairs. The read returns 0 at the end of
    // the array, which ends the loop. An empty result can mean no children or a failed call.
    if (answer.error.empty() && sd_bus_message_enter_container(reply, 'a', "(so)") >= 0) {
        const char* name = nullptr;
        const char* path = nullptr;
        while (sd_bus_message_read(reply, "(so)", &name, &path) > 0)
            out.emplace_back(name, path);
    }
    return out;
}

uint32_t atSpiRole(sd_bus* bus, const AtSpiNode& node) {
    AtSpiAnswer answer = askAtSpi(bus, node, "org.a11y.atspi.Accessible", "GetRole");
    // 0 is AT-SPI's invalid role, so a failed call reads as that.
    uint32_t value = 0;
    if (answer.error.empty()) sd_bus_message_read(answer.reply.get(), "u", &value);
    return value;
}

std::string atSpiProperty(sd_bus* bus, const AtSpiNode& node, const char* which) {
    sd_bus_error error{};
    char* text = nullptr;
    std::string out;
    if (sd_bus_get_property_string(bus, node.first.c_str(), node.second.c_str(),
                                   "org.a11y.atspi.Accessible", which, &error, &text) >= 0 &&
        text)
        out = text;
    // sd-bus allocates this string for the caller, unlike those read from a message, so it is
    // freed here.
    std::free(text);
    sd_bus_error_free(&error);
    return out;
}

std::string atSpiName(sd_bus* bus, const AtSpiNode& node) {
    return atSpiProperty(bus, node, "Name");
}

std::string atSpiRoleName(sd_bus* bus, const AtSpiNode& node) {
    AtSpiAnswer answer = askAtSpi(bus, node, "org.a11y.atspi.Accessible", "GetRoleName");
    const char* text = nullptr;
    if (!answer.error.empty() || sd_bus_message_read(answer.reply.get(), "s", &text) < 0) return {};
    return text ? text : "";
}

bool atSpiInState(sd_bus* bus, const AtSpiNode& node, uint32_t state) {
    AtSpiAnswer answer = askAtSpi(bus, node, "org.a11y.atspi.Accessible", "GetState");
    uint32_t low = 0;
    if (answer.error.empty() && sd_bus_message_enter_container(answer.reply.get(), 'a', "u") >= 0)
        sd_bus_message_read(answer.reply.get(), "u", &low);
    // The first word of the state set holds states 0 to 31, one bit each: state 8 tests 1 << 8 =
    // 256. A failed call leaves low at 0, so every state reads as not set.
    return (low & (1u << state)) != 0;
}

std::vector<std::string> atSpiInterfaces(sd_bus* bus, const AtSpiNode& node) {
    std::vector<std::string> out;
    AtSpiAnswer answer = askAtSpi(bus, node, "org.a11y.atspi.Accessible", "GetInterfaces");
    if (answer.error.empty() && sd_bus_message_enter_container(answer.reply.get(), 'a', "s") >= 0) {
        const char* each = nullptr;
        while (sd_bus_message_read(answer.reply.get(), "s", &each) > 0)
            out.emplace_back(each);
    }
    return out;
}

namespace {

// The limits stop the descent, not the listing: a node is added first and only then may be left
// without its children. They also bring a walk to an end when objects name each other as children
// in a circle.
void walkFrom(sd_bus* bus, const AtSpiNode& from, std::vector<AtSpiNode>& out, int depth) {
    out.push_back(from);
    if (depth > 30 || out.size() > 3000) return;
    for (const AtSpiNode& child : atSpiChildren(bus, from))
        walkFrom(bus, child, out, depth + 1);
}

// The values from where `reply` is read up to the end of the container it is in.
void valuesText(sd_bus_message* reply, std::string& out) {
    char type = 0;
    const char* contents = nullptr;
    // The peek returns 0 at the end of the current container, which is how each recursive call
    // knows to stop.
    while (sd_bus_message_peek_type(reply, &type, &contents) > 0) {
        // No space follows an opening bracket, so a structure of two strings comes out as ("a"
        // "b"). Text ends with its closing quote, so a bracket inside a string is not mistaken for
        // an opening one.
        if (!out.empty() && std::string_view("([{<").find(out.back()) == std::string_view::npos)
            out += ' ';
        if (type == 'a' || type == 'r' || type == 'v' || type == 'e') {
            if (sd_bus_message_enter_container(reply, type, contents) < 0) return;
            const char* open = type == 'r' ? "(" : type == 'e' ? "{" : type == 'a' ? "[" : "<";
            const char* close = type == 'r' ? ")" : type == 'e' ? "}" : type == 'a' ? "]" : ">";
            out += open;
            valuesText(reply, out);
            out += close;
            sd_bus_message_exit_container(reply);
            continue;
        }
        // sd-bus writes as many bytes as the type has, so one union has room for each case. A
        // D-Bus boolean is written as an int, which is why b is not a bool.
        union {
            uint8_t y;
            int b;
            int16_t n;
            uint16_t q;
            int32_t i;
            uint32_t u;
            int64_t x;
            uint64_t t;
            double d;
            const char* s;
        } value{};
        if (sd_bus_message_read_basic(reply, type, &value) <= 0) return;
        switch (type) {
        case 'y': out += std::to_string(value.y); break;
        case 'b': out += value.b ? "true" : "false"; break;
        case 'n': out += std::to_string(value.n); break;
        case 'q': out += std::to_string(value.q); break;
        case 'i': out += std::to_string(value.i); break;
        case 'u': out += std::to_string(value.u); break;
        case 'x': out += std::to_string(value.x); break;
        case 't': out += std::to_string(value.t); break;
        case 'd': out += std::to_string(value.d); break;
        default: out += '"' + std::string(value.s ? value.s : "") + '"'; break;
        }
    }
}

// Whether our launcher holds its name yet; asking this starts nothing.
bool launcherUp(sd_bus* session) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    // An int and not a bool, because sd-bus writes a whole int for type "b".
    int owned = 0;
    if (sd_bus_call_method(session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           "org.a11y.Bus") >= 0)
        sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owned != 0;
}

std::optional<std::string> a11yAddress(sd_bus* session) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    std::optional<std::string> address;
    if (sd_bus_call_method(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                           &error, &reply, "") >= 0) {
        const char* text = nullptr;
        if (sd_bus_message_read(reply, "s", &text) >= 0 && text) address = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return address;
}

}  // namespace

std::vector<AtSpiNode> atSpiWalk(sd_bus* bus, const AtSpiNode& from) {
    std::vector<AtSpiNode> out;
    walkFrom(bus, from, out, 0);
    return out;
}

std::optional<AtSpiNode> atSpiObject(sd_bus_message* reply) {
    const char* service = nullptr;
    const char* path = nullptr;
    // Reading moves the reply's position past the object, so a second call on the same reply finds
    // nothing unless it is rewound first.
    if (!reply || sd_bus_message_read(reply, "(so)", &service, &path) < 0 || !service || !path)
        return std::nullopt;
    return AtSpiNode{service, path};
}

std::string atSpiReplyText(sd_bus_message* reply) {
    std::string out;
    // Goes back to the very start, so a reply that was already read in part is still printed
    // whole.
    if (!reply || sd_bus_message_rewind(reply, 1) < 0) return out;
    valuesText(reply, out);
    return out;
}

AtSpiDesktop::AtSpiDesktop(bool accessibilityBusNow, int width, int height) {
    if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0) {
        skip = "at-spi-bus-launcher is not installed (at-spi2-core)";
        return;
    }
    x = XvfbServer::start(skip, width, height);
    if (!x) return;
    session = DbusDaemon::start(skip);
    if (!session) return;
    // The launcher keeps its bus's socket under the runtime directory: a private one.
    if (!mkdtemp(runtime.data())) {
        skip = "no runtime directory";
        return;
    }
    // Can only be filled now, as the addresses and the display name are known once the servers
    // run.
    env = {"DBUS_SESSION_BUS_ADDRESS=" + session->address(), "XDG_RUNTIME_DIR=" + runtime,
           "DISPLAY=" + x->displayName()};
    if (accessibilityBusNow) launchAccessibilityBus();
}

AtSpiDesktop::~AtSpiDesktop() {
    // The connection closes first, then the launcher is stopped and reaped, and only then does its
    // runtime directory go. The session bus and X server outlast all this, since members are
    // destroyed after the body has run.
    a11y.reset();
    launcher.reset();
    // mkdtemp replaces the X's in place, so a name that still has them was never made into a
    // directory.
    if (runtime.find("XXXXXX") == std::string::npos) std::filesystem::remove_all(runtime);
}

bool AtSpiDesktop::launchAccessibilityBus() {
    launcher = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env);
    BusConnection sessionBus(session->address());
    if (launcher->pid <= 0 || !sessionBus.bus) {
        skip = "the accessibility bus launcher did not start";
        return false;
    }
    // Waits for our launcher (with its private runtime directory) rather than have the bus
    // start one of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // When the 20 seconds run out the address is asked for all the same, and a failure is reported
    // by the check after it.
    while (!launcherUp(sessionBus.bus) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (auto address = a11yAddress(sessionBus.bus))
        a11y = std::make_unique<BusConnection>(*address);
    if (!a11y || !a11y->bus) {
        skip = "the accessibility bus did not come up";
        return false;
    }
    return true;
}

std::unique_ptr<ChildProcess> AtSpiDesktop::show(const std::string& program,
                                                 const std::vector<std::string>& arguments,
                                                 const std::vector<std::string>& extraEnv) {
    std::vector<std::string> windowEnv = env;
    windowEnv.push_back("QT_QPA_PLATFORM=xcb");
    windowEnv.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    for (const std::string& each : extraEnv) {
        // The key keeps its '=', so "DISPLAY=:5" replaces "DISPLAY=..." but leaves a variable such
        // as "DISPLAY_NAME=..." alone. Each entry has to have the form NAME=value.
        const std::string key = each.substr(0, each.find('=') + 1);
        std::erase_if(windowEnv, [&](const std::string& e) { return e.starts_with(key); });
        windowEnv.push_back(each);
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, windowEnv);
}

std::optional<AtSpiNode> AtSpiDesktop::find(const std::function<bool(const AtSpiNode&)>& match,
                                            int depth, double seconds) {
    const AtSpiNode registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    // Applications register whenever they are ready, so each round asks the registry afresh. The
    // deadline is tested only between rounds: a search under way is finished, and with seconds at
    // 0 none is made.
    while (std::chrono::steady_clock::now() < deadline) {
        for (const AtSpiNode& app : atSpiChildren(a11y->bus, registry))
            if (auto found = search(app, match, depth)) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

std::optional<AtSpiNode> AtSpiDesktop::application(const std::string& program, std::size_t windows,
                                                   double seconds) {
    sd_bus* bus = a11y->bus;
    return find(
        [bus, &program, windows](const AtSpiNode& n) {
            return atSpiName(bus, n) == program && atSpiChildren(bus, n).size() >= windows;
        },
        0, seconds);
}

std::optional<AtSpiNode> AtSpiDesktop::search(const AtSpiNode& from,
                                              const std::function<bool(const AtSpiNode&)>& match,
                                              int depth) {
    // A node is tested before its children, so the match nearest the root of a branch wins. With
    // depth 1, only `from` and its direct children are tested.
    if (match(from)) return from;
    if (depth <= 0) return std::nullopt;
    for (const AtSpiNode& child : atSpiChildren(a11y->bus, from))
        if (auto found = search(child, match, depth - 1)) return found;
    return std::nullopt;
}

}  // namespace vellox::testsupport
