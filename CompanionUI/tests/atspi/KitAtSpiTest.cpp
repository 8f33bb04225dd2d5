// The kit's windows as a screen reader on this desktop reads them: through AT-SPI, on the
// accessibility bus of a private session bus, from windows on a private X server.

#include "TestSupport/AtSpiDesktop.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t roleCheckBox = 7;       // ATSPI_ROLE_CHECK_BOX
constexpr uint32_t roleDialog = 16;        // ATSPI_ROLE_DIALOG
constexpr uint32_t roleFiller = 20;        // ATSPI_ROLE_FILLER
constexpr uint32_t roleFrame = 23;         // ATSPI_ROLE_FRAME
constexpr uint32_t rolePageTab = 37;       // ATSPI_ROLE_PAGE_TAB
constexpr uint32_t rolePageTabList = 38;   // ATSPI_ROLE_PAGE_TAB_LIST
constexpr uint32_t rolePushButton = 43;    // ATSPI_ROLE_PUSH_BUTTON
constexpr uint32_t roleToggleButton = 62;  // ATSPI_ROLE_TOGGLE_BUTTON
constexpr uint32_t roleWindow = 69;        // ATSPI_ROLE_WINDOW
constexpr uint32_t roleProgressBar = 42;   // ATSPI_ROLE_PROGRESS_BAR
constexpr uint32_t roleHeading = 83;       // ATSPI_ROLE_HEADING
constexpr uint32_t rolePanel = 39;         // ATSPI_ROLE_PANEL
constexpr uint32_t roleRadioButton = 44;   // ATSPI_ROLE_RADIO_BUTTON
constexpr uint32_t stateChecked = 4;       // ATSPI_STATE_CHECKED
constexpr uint32_t stateFocusable = 11;    // ATSPI_STATE_FOCUSABLE
constexpr uint32_t stateFocused = 12;      // ATSPI_STATE_FOCUSED
constexpr uint32_t stateSelected = 23;     // ATSPI_STATE_SELECTED
constexpr uint32_t stateShowing = 25;      // ATSPI_STATE_SHOWING

using vellox::testsupport::AtSpiDesktop;
using Child = vellox::testsupport::ChildProcess;
using Node = vellox::testsupport::AtSpiNode;

std::vector<Node> children(sd_bus* bus, const Node& node) {
    return vellox::testsupport::atSpiChildren(bus, node);
}

uint32_t role(sd_bus* bus, const Node& node) {
    return vellox::testsupport::atSpiRole(bus, node);
}

std::string property(sd_bus* bus, const Node& node, const char* which) {
    return vellox::testsupport::atSpiProperty(bus, node, which);
}

std::string name(sd_bus* bus, const Node& node) {
    return vellox::testsupport::atSpiName(bus, node);
}

// The low 32 bits of the state set (every state read here is below 32).
bool hasState(sd_bus* bus, const Node& node, uint32_t state) {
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
    (void)high;
    return (low & (1u << state)) != 0;
}

// The objects that label `node` (its labelled-by relations).
std::vector<Node> labelledBy(sd_bus* bus, const Node& node) {
    constexpr uint32_t relationLabelledBy = 2;  // ATSPI_RELATION_LABELLED_BY
    std::vector<Node> labels;
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, node.first.c_str(), node.second.c_str(),
                           "org.a11y.atspi.Accessible", "GetRelationSet", &error, &reply,
                           "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ua(so))") >= 0) {
        while (sd_bus_message_enter_container(reply, 'r', "ua(so)") > 0) {
            uint32_t type = 0;
            sd_bus_message_read(reply, "u", &type);
            if (sd_bus_message_enter_container(reply, 'a', "(so)") >= 0) {
                const char* name = nullptr;
                const char* path = nullptr;
                while (sd_bus_message_read(reply, "(so)", &name, &path) > 0)
                    if (type == relationLabelledBy) labels.emplace_back(name, path);
                sd_bus_message_exit_container(reply);
            }
            sd_bus_message_exit_container(reply);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return labels;
}

bool checked(sd_bus* bus, const Node& node) {
    return hasState(bus, node, stateChecked);
}

TEST(KitAtSpi, AToggleRowIsACheckedCheckBoxWithItsLabel) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    auto window = desktop.show(KIT_TOGGLE_ROW_WINDOW);
    ASSERT_GT(window->pid, 0);
    sd_bus* bus = desktop.a11y->bus;
    std::optional<Node> toggle = desktop.find([bus](const Node& n) {
        const uint32_t r = role(bus, n);
        return r == roleCheckBox || r == roleToggleButton;
    });
    ASSERT_TRUE(toggle) << "no check box in the window's accessibility tree";
    EXPECT_EQ(role(bus, *toggle), roleCheckBox);
    EXPECT_EQ(name(bus, *toggle), "Pause input");
    EXPECT_TRUE(checked(bus, *toggle));
}

// Every node under `from`, depth first.
void walk(sd_bus* bus, const Node& from, std::vector<Node>& out, int depth = 0) {
    out.push_back(from);
    if (depth > 30 || out.size() > 3000) return;
    for (const Node& child : children(bus, from))
        walk(bus, child, out, depth + 1);
}

TEST(KitAtSpi, TheSettingsWindowAndThePanelReadAsTheyShow) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    auto windows = desktop.show(KIT_SETTINGS_WINDOWS);
    ASSERT_GT(windows->pid, 0);
    sd_bus* bus = desktop.a11y->bus;
    // Both windows up: the application has its two.
    std::optional<Node> app = desktop.application("KitSettingsWindows", 2);
    ASSERT_TRUE(app) << "the two windows did not come up";
    std::vector<Node> nodes;
    walk(bus, *app, nodes);
    std::vector<std::string> frames, headings, buttons;
    std::vector<Node> tabs;
    std::optional<Node> thisComputer;
    for (const Node& n : nodes) {
        const uint32_t r = role(bus, n);
        const std::string shown = name(bus, n);
        if (r == roleFrame || r == roleWindow || r == roleDialog) frames.push_back(shown);
        if (r == roleHeading) headings.push_back(shown);
        if (r == rolePushButton) buttons.push_back(shown);
        if (r == rolePageTab) tabs.push_back(n);
        if (r == rolePageTabList) {
            EXPECT_EQ(shown, "Settings pages");
        }
        if (r == roleCheckBox && shown == "USB cable") {
            EXPECT_EQ(property(bus, n, "Description").rfind("1 iPad on the cable. ", 0), 0u);
        }
        // Nothing the keyboard can reach is nameless.
        if (hasState(bus, n, stateFocusable) && hasState(bus, n, stateShowing)) {
            EXPECT_FALSE(shown.empty()) << "an unnamed stop of role " << r;
        }
        if (shown == "This computer fingerprint 1A2B 3C4D 5E6F 7A8B" &&
            hasState(bus, n, stateFocusable)) {
            thisComputer = n;
        }
    }
    // A code is a stop named with what it is, then read out, and labelled by the name drawn
    // beside it.
    ASSERT_TRUE(thisComputer) << "no stop names this computer's fingerprint";
    std::vector<std::string> labels;
    for (const Node& label : labelledBy(bus, *thisComputer))
        labels.push_back(name(bus, label));
    EXPECT_EQ(labels, std::vector<std::string>{"This computer"});
    // The two windows are windows, not fillers, named by their titles.
    for (const Node& top : children(bus, *app))
        EXPECT_NE(role(bus, top), roleFiller);
    EXPECT_NE(std::ranges::find(frames, "Stylora Settings"), frames.end());
    EXPECT_NE(std::ranges::find(frames, "Stylora"), frames.end());
    for (const char* heading : {"Connect over", "Pairing"})
        EXPECT_NE(std::ranges::find(headings, heading), headings.end()) << heading;
    EXPECT_NE(std::ranges::find(buttons, "Forget Mina's iPad"), buttons.end());
    // Eight page tabs, one selected: the page that shows.
    ASSERT_EQ(tabs.size(), 8u);
    std::vector<std::string> selected;
    for (const Node& tab : tabs)
        if (hasState(bus, tab, stateSelected)) selected.push_back(name(bus, tab));
    EXPECT_EQ(selected, std::vector<std::string>{"iPad"});
}

// What the windows said on the accessibility bus: each event's kind, detail and sender's object.
struct HeardEvent {
    std::string member;  // "StateChanged", "PropertyChange", ...
    std::string detail;  // "checked", "showing", "accessible-name", ...
    int value = 0;
    std::string path;
};

int heard(sd_bus_message* message, void* into, sd_bus_error*) {
    HeardEvent event;
    const char* member = sd_bus_message_get_member(message);
    const char* path = sd_bus_message_get_path(message);
    event.member = member ? member : "";
    event.path = path ? path : "";
    const char* detail = nullptr;
    int32_t one = 0, two = 0;
    if (sd_bus_message_read(message, "sii", &detail, &one, &two) >= 0 && detail)
        event.detail = detail;
    event.value = one;
    static_cast<std::vector<HeardEvent>*>(into)->push_back(event);
    return 0;
}

// Asks the registry to have applications send these events (a bridge sends none nobody asked
// for).
bool listenFor(sd_bus* bus, const char* event) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    int r =
        sd_bus_call_method(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                           "org.a11y.atspi.Registry", "RegisterEvent", &error, &reply, "s", event);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

// Takes what arrives on the bus for `seconds`.
void hear(sd_bus* bus, double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < until) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        sd_bus_wait(bus, 50'000);
    }
}

// Every object under `root`, by its path, with its name.
std::map<std::string, std::string> namesUnder(sd_bus* bus, const Node& root) {
    std::vector<Node> nodes;
    walk(bus, root, nodes);
    std::map<std::string, std::string> names;
    for (const Node& n : nodes)
        names[n.second] = name(bus, n);
    return names;
}

std::set<std::string> pathsUnder(sd_bus* bus, const Node& root) {
    std::set<std::string> paths;
    for (const auto& [path, shown] : namesUnder(bus, root))
        paths.insert(path);
    return paths;
}

std::optional<Node> childNamed(sd_bus* bus, const Node& parent, const std::string& wanted) {
    for (const Node& child : children(bus, parent))
        if (name(bus, child) == wanted) return child;
    return std::nullopt;
}

// A status change (an iPad plugged in, input paused) changes the panel and the iPad page in
// place: the same objects before and after, the switch's new state said as a checked-state
// change of the switch a screen reader was on, and no wave of objects shown and hidden.
TEST(KitAtSpi, AStatusChangeKeepsTheObjectsAndSaysTheToggledState) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    sd_bus* bus = desktop.a11y->bus;
    ASSERT_TRUE(listenFor(bus, "object:"));
    auto windows = desktop.show(KIT_LIVE_WINDOWS);
    ASSERT_GT(windows->pid, 0);
    std::optional<Node> app = desktop.application("KitLiveWindows", 5);
    ASSERT_TRUE(app) << "the windows did not come up";
    std::optional<Node> panel = childNamed(bus, *app, "Stylora");
    std::optional<Node> settings = childNamed(bus, *app, "Stylora Settings");
    ASSERT_TRUE(panel && settings);
    std::optional<Node> pause = desktop.search(
        *panel,
        [bus](const Node& n) {
            return role(bus, n) == roleCheckBox && name(bus, n) == "Pause input";
        },
        30);
    ASSERT_TRUE(pause);
    EXPECT_FALSE(checked(bus, *pause));
    std::map<std::string, std::string> namesBefore = namesUnder(bus, *panel);
    namesBefore.merge(namesUnder(bus, *settings));
    const std::set<std::string> panelBefore = pathsUnder(bus, *panel);
    const std::set<std::string> settingsBefore = pathsUnder(bus, *settings);

    std::vector<HeardEvent> events;
    sd_bus_slot* slot = nullptr;
    ASSERT_GE(sd_bus_add_match(bus, &slot, "type='signal',interface='org.a11y.atspi.Event.Object'",
                               heard, &events),
              0);
    hear(bus, 0.5);  // what the windows still had to say about coming up
    events.clear();
    kill(windows->pid, SIGUSR1);
    hear(bus, 2.5);
    sd_bus_slot_unref(slot);

    EXPECT_TRUE(checked(bus, *pause));
    EXPECT_EQ(pathsUnder(bus, *panel), panelBefore);
    EXPECT_EQ(pathsUnder(bus, *settings), settingsBefore);
    int checkedChanges = 0, shown = 0, renamed = 0;
    for (const HeardEvent& event : events) {
        if (event.member == "StateChanged" && event.detail == "checked" &&
            event.path == pause->second && event.value == 1)
            ++checkedChanges;
        if (event.member == "StateChanged" && event.detail == "showing") ++shown;
        if (event.member == "PropertyChange" && event.detail == "accessible-name") {
            ++renamed;
            // A name said again unchanged is noise a screen reader reads out.
            const auto before = namesBefore.find(event.path);
            if (before != namesBefore.end()) {
                EXPECT_NE(name(bus, {pause->first, event.path}), before->second) << event.path;
            }
        }
    }
    EXPECT_EQ(checkedChanges, 1);
    // The headlines, the device lines and the route's value change their words; nothing else.
    EXPECT_LE(renamed, 16);
    EXPECT_LE(shown, 4);
}

// The object `node` belongs to.
std::optional<Node> parentOf(sd_bus* bus, const Node& node) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    std::optional<Node> parent;
    if (sd_bus_get_property(bus, node.first.c_str(), node.second.c_str(),
                            "org.a11y.atspi.Accessible", "Parent", &error, &reply, "(so)") >= 0) {
        const char* name = nullptr;
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "(so)", &name, &path) >= 0 && name && path)
            parent = Node{name, path};
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return parent;
}

// The object that last said it took the focus, of the events heard.
std::optional<Node> lastFocused(const std::vector<HeardEvent>& events, const std::string& sender) {
    std::optional<Node> focused;
    for (const HeardEvent& event : events)
        if (event.member == "StateChanged" && event.detail == "focused" && event.value == 1)
            focused = Node{sender, event.path};
    return focused;
}

// A choice of the settings window ("Who can ask" on the iPad page, "Graph span" on Diagnostics)
// as a screen reader hears it from the keys: Tab lands on its checked option, a radio button
// named by the option, checked and focused, in a group named by the choice; the right arrow
// moves the focus to the next option and checks it.
TEST(KitAtSpi, AChoiceIsHeardAsItsCheckedRadioButtonInItsNamedGroup) {
    struct Case {
        const char* window;
        const char* group;
        const char* checked;
        const char* next;
    };
    for (const Case& c : {Case{"scope", "Who can ask", "Home", "Public"},
                          Case{"span", "Graph span", "1 min", "10 min"}}) {
        SCOPED_TRACE(c.window);
        AtSpiDesktop desktop;
        if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
        sd_bus* bus = desktop.a11y->bus;
        ASSERT_TRUE(listenFor(bus, "object:state-changed:"));
        auto windows = desktop.show(KIT_SETTINGS_WINDOWS, {"--window", c.window});
        ASSERT_GT(windows->pid, 0);
        std::optional<Node> app = desktop.application("KitSettingsWindows", 1);
        ASSERT_TRUE(app) << "the window did not come up";
        std::vector<HeardEvent> events;
        sd_bus_slot* slot = nullptr;
        ASSERT_GE(sd_bus_add_match(bus, &slot,
                                   "type='signal',interface='org.a11y.atspi.Event.Object'", heard,
                                   &events),
                  0);
        hear(bus, 1.0);  // the window coming up, the focus put on the stop before the choice
        auto heardOption = [&](int signal) -> std::optional<Node> {
            events.clear();
            kill(windows->pid, signal);
            hear(bus, 1.5);
            return lastFocused(events, app->first);
        };
        for (const auto& [signal, option] :
             {std::pair{SIGUSR1, c.checked}, std::pair{SIGUSR2, c.next}}) {
            SCOPED_TRACE(option);
            std::optional<Node> focused = heardOption(signal);
            ASSERT_TRUE(focused) << "nothing took the focus";
            EXPECT_EQ(role(bus, *focused), roleRadioButton);
            EXPECT_EQ(name(bus, *focused), option);
            EXPECT_TRUE(hasState(bus, *focused, stateFocused));
            EXPECT_TRUE(checked(bus, *focused));
            std::optional<Node> group = parentOf(bus, *focused);
            ASSERT_TRUE(group);
            EXPECT_EQ(role(bus, *group), rolePanel);
            EXPECT_EQ(name(bus, *group), c.group);
            EXPECT_FALSE(hasState(bus, *group, stateFocused));
            // The options, one checked: the one in focus.
            std::vector<std::string> options, checkedOptions;
            for (const Node& item : children(bus, *group)) {
                options.push_back(name(bus, item));
                if (checked(bus, item)) checkedOptions.push_back(name(bus, item));
            }
            EXPECT_EQ(options, (std::vector<std::string>{c.checked, c.next}));
            EXPECT_EQ(checkedOptions, std::vector<std::string>{option});
        }
        sd_bus_slot_unref(slot);
    }
}

// The welcome window, the how-to, the Pencil test pad and the diagnostics share sheet read as
// they show: no control the keyboard reaches is nameless, the step indicator is a progress bar,
// and the titles a screen reader moves between are headings.
TEST(KitAtSpi, TheWelcomeHowToAndPadNameTheirStopsAndHeadings) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    auto windows = desktop.show(KIT_LIVE_WINDOWS);
    ASSERT_GT(windows->pid, 0);
    sd_bus* bus = desktop.a11y->bus;
    std::optional<Node> app = desktop.application("KitLiveWindows", 6);
    ASSERT_TRUE(app) << "the windows did not come up";
    for (const Node& top : children(bus, *app))
        EXPECT_NE(role(bus, top), roleFiller) << name(bus, top);
    std::vector<Node> nodes;
    walk(bus, *app, nodes);
    std::vector<std::string> headings;
    int progressBars = 0;
    for (const Node& n : nodes) {
        const uint32_t r = role(bus, n);
        const std::string shown = name(bus, n);
        if (hasState(bus, n, stateFocusable) && hasState(bus, n, stateShowing)) {
            EXPECT_FALSE(shown.empty()) << "an unnamed stop of role " << r;
        }
        if (r == roleHeading) headings.push_back(shown);
        if (r == roleProgressBar && shown == "Welcome progress") ++progressBars;
    }
    EXPECT_EQ(progressBars, 1);
    for (const char* heading : {"Open Stylora on your iPad", "Allow it by hand",
                                "Input access is off", "Share diagnostics"})
        EXPECT_NE(std::ranges::find(headings, heading), headings.end()) << heading;
}

// What a window of `kind` wrote of where it opened on `display` at `scale`: its frame and the work
// area (x, y, width, height each), then the buttons out of reach and, of a panel, the parts of
// its question out of sight; empty when it wrote nothing.
std::vector<int> openedFit(const std::string& display, const char* kind, const char* scale) {
    char out[] = "/tmp/vellox-fit-XXXXXX";
    const int fd = mkstemp(out);
    if (fd < 0) return {};
    close(fd);
    {
        Child window({KIT_SETTINGS_WINDOWS, "--window", kind, "--fit", out},
                     {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0",
                      std::string("QT_SCALE_FACTOR=") + scale});
        if (window.pid > 0) {
            int status = 0;
            waitpid(window.pid, &status, 0);
            window.pid = -1;
        }
    }
    std::vector<int> numbers;
    FILE* file = std::fopen(out, "r");
    if (file) {
        int number = 0;
        while (std::fscanf(file, "%d", &number) == 1)
            numbers.push_back(number);
        std::fclose(file);
    }
    std::remove(out);
    return numbers;
}

// The settings, welcome and how-to windows as the program places them on small and scaled
// screens: inside the work area, every button within reach.
TEST(KitAtSpi, TheWindowsOpenInsideTheScreenWithEveryButtonInReach) {
    if (access(KIT_SETTINGS_WINDOWS, X_OK) != 0) GTEST_SKIP();
    for (auto [width, height] : {std::pair{1366, 768}, std::pair{1024, 600}}) {
        std::string why;
        auto x = vellox::testsupport::XvfbServer::start(why, width, height);
        if (!x) GTEST_SKIP() << why;
        for (const char* kind : {"settings", "welcome", "howto"}) {
            for (const char* scale : {"1", "1.25", "1.5"}) {
                SCOPED_TRACE(testing::Message()
                             << kind << " on " << width << "x" << height << " at " << scale);
                const std::vector<int> n = openedFit(x->displayName(), kind, scale);
                ASSERT_GE(n.size(), 9u) << "the window wrote no geometry";
                const int* f = &n[0];
                const int* a = &n[4];
                const int unreachable = n[8];
                EXPECT_GE(f[0], a[0]);
                EXPECT_GE(f[1], a[1]);
                EXPECT_LE(f[0] + f[2], a[0] + a[2]);
                EXPECT_LE(f[1] + f[3], a[1] + a[3]);
                EXPECT_GE(f[2], 300);
                EXPECT_GE(f[3], 200);
                EXPECT_EQ(unreachable, 0);
            }
        }
    }
}

// Whether a window manager has taken the X server of `display` (it names itself on the root).
bool managed(const std::string& display) {
    const std::string command =
        "DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[256] = {};
    const bool named = std::fgets(line, sizeof line, pipe) && std::strstr(line, "window id");
    pclose(pipe);
    return named;
}

// The menu panel as the program opens it without a tray, under a window manager that frames it,
// on small and scaled screens: its frame inside the work area, every button within reach, and a
// question that comes while it is open scrolled into sight from its title, with the focus on its
// code, in sight.
TEST(KitAtSpi, ThePanelFitsItsFramedWindowAndScrollsANewQuestionIntoSight) {
    if (access(KIT_SETTINGS_WINDOWS, X_OK) != 0) GTEST_SKIP();
    if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
    for (auto [width, height] : {std::pair{1024, 600}, std::pair{1366, 768}}) {
        std::string why;
        auto x = vellox::testsupport::XvfbServer::start(why, width, height);
        if (!x) GTEST_SKIP() << why;
        Child wm({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + x->displayName()});
        ASSERT_GT(wm.pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!managed(x->displayName()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(managed(x->displayName())) << "openbox did not take the display";
        for (const char* scale : {"1", "1.5"}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " at " << scale);
            const std::vector<int> n = openedFit(x->displayName(), "panel", scale);
            ASSERT_EQ(n.size(), 10u) << "the panel wrote no geometry";
            const int* f = &n[0];
            const int* a = &n[4];
            const int unreachable = n[8];
            const int question = n[9];
            EXPECT_GE(f[0], a[0]);
            EXPECT_GE(f[1], a[1]);
            EXPECT_LE(f[0] + f[2], a[0] + a[2]);
            EXPECT_LE(f[1] + f[3], a[1] + a[3]) << "the frame ends at " << f[1] + f[3];
            EXPECT_EQ(unreachable, 0);
            EXPECT_EQ(question, 0) << "of the title and the focused code";
        }
    }
}

// The diagnostics share sheet as the Diagnostics page puts it up, under a window manager that
// frames it, on small and scaled screens: its frame inside the work area, its buttons within
// reach with its lists scrolling, and the control it opens on in sight.
TEST(KitAtSpi, TheShareSheetFitsItsFramedWindowWithItsButtonsInSight) {
    if (access(KIT_SETTINGS_WINDOWS, X_OK) != 0) GTEST_SKIP();
    if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
    for (auto [width, height] : {std::pair{1024, 600}, std::pair{1366, 768}}) {
        std::string why;
        auto x = vellox::testsupport::XvfbServer::start(why, width, height);
        if (!x) GTEST_SKIP() << why;
        Child wm({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + x->displayName()});
        ASSERT_GT(wm.pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!managed(x->displayName()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(managed(x->displayName())) << "openbox did not take the display";
        for (const char* scale : {"1", "1.5"}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " at " << scale);
            const std::vector<int> n = openedFit(x->displayName(), "share", scale);
            ASSERT_EQ(n.size(), 10u) << "the sheet wrote no geometry";
            const int* f = &n[0];
            const int* a = &n[4];
            EXPECT_GE(f[0], a[0]);
            EXPECT_GE(f[1], a[1]) << "the frame starts at " << f[1];
            EXPECT_LE(f[0] + f[2], a[0] + a[2]);
            EXPECT_LE(f[1] + f[3], a[1] + a[3]) << "the frame ends at " << f[1] + f[3];
            EXPECT_EQ(n[8], 0) << "buttons out of reach";
            EXPECT_EQ(n[9], 0) << "the focused control out of sight";
        }
    }
}

// The welcome window under a window manager that frames it, on a small screen at 1x and 1.5:
// opened waiting, it takes the height of the question that comes, of a cause of two lines saying
// why pairing is unavailable, or of the input-access page it moves on to, as far as the screen
// has room, its frame inside the work
// area and every button within reach.
TEST(KitAtSpi, TheWelcomesPagesFitTheirFramedWindow) {
    if (access(KIT_SETTINGS_WINDOWS, X_OK) != 0) GTEST_SKIP();
    if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
    std::string why;
    auto x = vellox::testsupport::XvfbServer::start(why, 1024, 600);
    if (!x) GTEST_SKIP() << why;
    Child wm({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + x->displayName()});
    ASSERT_GT(wm.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!managed(x->displayName()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(managed(x->displayName())) << "openbox did not take the display";
    for (const char* kind : {"welcome-question", "welcome-failure", "welcome-access"}) {
        for (const char* scale : {"1", "1.5"}) {
            SCOPED_TRACE(testing::Message() << kind << " at " << scale);
            const std::vector<int> n = openedFit(x->displayName(), kind, scale);
            ASSERT_EQ(n.size(), 10u) << "the window wrote no geometry";
            const int* f = &n[0];
            const int* a = &n[4];
            EXPECT_GE(f[0], a[0]);
            EXPECT_GE(f[1], a[1]);
            EXPECT_LE(f[0] + f[2], a[0] + a[2]);
            EXPECT_LE(f[1] + f[3], a[1] + a[3]) << "the frame ends at " << f[1] + f[3];
            EXPECT_EQ(n[8], 0) << "buttons out of reach";
            EXPECT_EQ(n[9], 0) << "pixels short of its height";
        }
    }
}

}  // namespace
