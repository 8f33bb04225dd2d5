// The kit's toggle row as a screen reader on this desktop reads it: through AT-SPI, on the
// accessibility bus of a private session bus, from a window on a private X server.

#include "TestSupport/DbusDaemon.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t roleCheckBox = 7;       // ATSPI_ROLE_CHECK_BOX
constexpr uint32_t roleToggleButton = 62;  // ATSPI_ROLE_TOGGLE_BUTTON
constexpr uint32_t stateChecked = 4;       // ATSPI_STATE_CHECKED

// A child process with its own environment, stopped when this goes.
struct Child {
    pid_t pid = -1;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid = -1;
    }
    ~Child() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

struct Bus {
    sd_bus* bus = nullptr;
    explicit Bus(const std::string& address) {
        if (sd_bus_new(&bus) < 0) return;
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        if (sd_bus_start(bus) < 0) bus = sd_bus_unref(bus);
    }
    ~Bus() { sd_bus_unref(bus); }
};

using Node = std::pair<std::string, std::string>;  // bus name, object path

// Whether our launcher holds its name yet; asking this starts nothing.
bool launcherUp(sd_bus* session) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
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

std::vector<Node> children(sd_bus* bus, const Node& node) {
    std::vector<Node> out;
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, node.first.c_str(), node.second.c_str(),
                           "org.a11y.atspi.Accessible", "GetChildren", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(so)") >= 0) {
        const char* name = nullptr;
        const char* path = nullptr;
        while (sd_bus_message_read(reply, "(so)", &name, &path) > 0)
            out.emplace_back(name, path);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
}

uint32_t role(sd_bus* bus, const Node& node) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    uint32_t value = 0;
    if (sd_bus_call_method(bus, node.first.c_str(), node.second.c_str(),
                           "org.a11y.atspi.Accessible", "GetRole", &error, &reply, "") >= 0)
        sd_bus_message_read(reply, "u", &value);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return value;
}

std::string name(sd_bus* bus, const Node& node) {
    sd_bus_error error{};
    char* text = nullptr;
    std::string out;
    if (sd_bus_get_property_string(bus, node.first.c_str(), node.second.c_str(),
                                   "org.a11y.atspi.Accessible", "Name", &error, &text) >= 0 &&
        text)
        out = text;
    std::free(text);
    sd_bus_error_free(&error);
    return out;
}

bool checked(sd_bus* bus, const Node& node) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    uint32_t low = 0, high = 0;
    if (sd_bus_call_method(bus, node.first.c_str(), node.second.c_str(),
                           "org.a11y.atspi.Accessible", "GetState", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "u") >= 0) {
        sd_bus_message_read(reply, "u", &low);
        sd_bus_message_read(reply, "u", &high);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return (low & (1u << stateChecked)) != 0;
}

// The first node under `from` whose role is a check box or toggle button.
std::optional<Node> findToggle(sd_bus* bus, const Node& from, int depth = 0) {
    const uint32_t r = role(bus, from);
    if (r == roleCheckBox || r == roleToggleButton) return from;
    if (depth > 12) return std::nullopt;
    for (const Node& child : children(bus, from))
        if (auto found = findToggle(bus, child, depth + 1)) return found;
    return std::nullopt;
}

TEST(KitAtSpi, AToggleRowIsACheckedCheckBoxWithItsLabel) {
    if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
        GTEST_SKIP() << "at-spi-bus-launcher is not installed (at-spi2-core)";
    std::string why;
    auto x = vellox::testsupport::XvfbServer::start(why, 800, 600);
    if (!x) GTEST_SKIP() << why;
    auto session = vellox::testsupport::DbusDaemon::start(why);
    if (!session) GTEST_SKIP() << why;
    // The launcher keeps its bus's socket under the runtime directory: a private one per test.
    char runtime[] = "/tmp/vellox-atspi-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);
    const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + session->address(),
                                          std::string("XDG_RUNTIME_DIR=") + runtime,
                                          "DISPLAY=" + x->displayName()};
    Child launcher({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env);
    ASSERT_GT(launcher.pid, 0);

    Bus sessionBus(session->address());
    ASSERT_NE(sessionBus.bus, nullptr);
    // Waits for our launcher (with its private runtime directory) rather than have the bus start
    // one of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!launcherUp(sessionBus.bus) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::optional<std::string> address = a11yAddress(sessionBus.bus);
    ASSERT_TRUE(address) << "the accessibility bus did not come up";

    std::vector<std::string> windowEnv = env;
    windowEnv.push_back("QT_QPA_PLATFORM=xcb");
    windowEnv.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    Child window({KIT_TOGGLE_ROW_WINDOW}, windowEnv);
    ASSERT_GT(window.pid, 0);

    Bus a11y(*address);
    ASSERT_NE(a11y.bus, nullptr);
    const Node registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    std::optional<Node> toggle;
    while (!toggle && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20)) {
        for (const Node& app : children(a11y.bus, registry))
            if ((toggle = findToggle(a11y.bus, app))) break;
        if (!toggle) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(toggle) << "no check box in the window's accessibility tree";
    EXPECT_EQ(role(a11y.bus, *toggle), roleCheckBox);
    EXPECT_EQ(name(a11y.bus, *toggle), "Pause input");
    EXPECT_TRUE(checked(a11y.bus, *toggle));
    std::filesystem::remove_all(runtime);
}

}  // namespace
