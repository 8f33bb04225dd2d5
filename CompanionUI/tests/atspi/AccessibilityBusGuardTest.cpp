// The accessibility guard as readers meet it: the kit's windows (and Qt's own save dialog) on a
// private X server, read through AT-SPI on the accessibility bus of a private session bus, with
// calls no careful reader makes: stale counts, places outside an object, arguments missing or of
// the wrong kind, methods no object takes.

#include "CompanionUI/tests/atspi/SaveFolder.h"
#include "TestSupport/AtSpiDesktop.h"
#include "TestSupport/AtSpiReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace {

using namespace vellox::testsupport;

constexpr uint32_t roleFiller = 20;  // ATSPI_ROLE_FILLER
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* nullPath = "/org/a11y/atspi/null";

// The properties a GetAll gave, each shown as text (strings and numbers; other values as their
// type).
std::map<std::string, std::string> properties(sd_bus_message* reply) {
    std::map<std::string, std::string> found;
    if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return found;
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(reply, "s", &key);
        char type = 0;
        const char* contents = nullptr;
        sd_bus_message_peek_type(reply, &type, &contents);
        std::string shown = contents ? contents : "";
        if (shown == "s") {
            const char* text = nullptr;
            sd_bus_message_read(reply, "v", "s", &text);
            shown = text ? text : "";
        } else if (shown == "i") {
            int32_t number = 0;
            sd_bus_message_read(reply, "v", "i", &number);
            shown = std::to_string(number);
        } else {
            sd_bus_message_skip(reply, "v");
        }
        if (key) found[key] = shown;
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    return found;
}

// Whatever a reader asks, and however it asks it, the windows answer and stay. GetAll of each
// interface of the application and of each window (and of all at once) gives what Get gives;
// introspection shows them. A call without the arguments it takes, a property named after a
// method, a member the interface does not declare and an interface the object does not have are
// each refused with an error.
TEST(AccessibilityBusGuard, NoReaderCallEndsTheWindows) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    auto windows = desktop.show(KIT_LIVE_WINDOWS);
    ASSERT_GT(windows->pid, 0);
    sd_bus* bus = desktop.a11y->bus;
    std::optional<AtSpiNode> app = desktop.application("KitLiveWindows", 6);
    ASSERT_TRUE(app) << "the windows did not come up";
    std::vector<AtSpiNode> tops = atSpiChildren(bus, *app);
    tops.insert(tops.begin(), *app);
    for (const AtSpiNode& node : tops) {
        SCOPED_TRACE(node.second);
        std::vector<std::string> interfaces = atSpiInterfaces(bus, node);
        ASSERT_FALSE(interfaces.empty());
        interfaces.emplace_back();  // every interface at once
        for (const std::string& interface : interfaces) {
            SCOPED_TRACE(interface);
            AtSpiAnswer all =
                askAtSpi(bus, node, propertiesInterface, "GetAll", [&](sd_bus_message* m) {
                    sd_bus_message_append(m, "s", interface.c_str());
                });
            ASSERT_EQ(all.error, "");
            const std::map<std::string, std::string> got = properties(all.reply.get());
            if (interface == "org.a11y.atspi.Accessible" || interface.empty()) {
                EXPECT_EQ(got.at("Name"), atSpiName(bus, node));
                EXPECT_EQ(got.at("ChildCount"), std::to_string(atSpiChildren(bus, node).size()));
                EXPECT_EQ(got.at("Parent"), "(so)");
                EXPECT_TRUE(got.contains("Description"));
            }
            if (interface == "org.a11y.atspi.Application") {
                EXPECT_EQ(got.at("ToolkitName"), "Qt");
            }
        }
        AtSpiAnswer introspection =
            askAtSpi(bus, node, "org.freedesktop.DBus.Introspectable", "Introspect");
        EXPECT_EQ(introspection.error, "");
    }

    const AtSpiNode& root = tops.at(0);
    const AtSpiNode& window = tops.at(1);
    auto text = [](std::vector<const char*> texts) {
        return [texts](sd_bus_message* m) {
            for (const char* each : texts)
                sd_bus_message_append(m, "s", each);
        };
    };
    struct Refused {
        const char* what;
        const AtSpiNode& node;
        const char* interface;
        const char* member;
        std::function<void(sd_bus_message*)> append;
        const char* error;
    };
    const Refused refused[] = {
        {"GetAll of nothing",
         window,
         propertiesInterface,
         "GetAll",
         {},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Get without the property", root, propertiesInterface, "Get",
         text({"org.a11y.atspi.Accessible"}), "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Set without the value", root, propertiesInterface, "Set",
         text({"org.a11y.atspi.Application", "Id"}), "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Get of a method's name", window, propertiesInterface, "Get",
         text({"org.a11y.atspi.Component", "AccessibleAtPoint"}),
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {"a child without its index",
         window,
         "org.a11y.atspi.Accessible",
         "GetChildAtIndex",
         {},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a setter called as a method",
         root,
         "org.a11y.atspi.Application",
         "SetId",
         {},
         "org.freedesktop.DBus.Error.UnknownMethod"},
        {"text the application does not have", root, "org.a11y.atspi.EditableText", "CutText",
         [](sd_bus_message* m) { sd_bus_message_append(m, "ii", 0, 0); },
         "org.freedesktop.DBus.Error.UnknownInterface"},
    };
    for (const Refused& call : refused) {
        SCOPED_TRACE(call.what);
        EXPECT_EQ(askAtSpi(bus, call.node, call.interface, call.member, call.append).error,
                  call.error);
        ASSERT_TRUE(windows->running());
    }
    EXPECT_TRUE(windows->running());
}

// A reader whose child count is one step stale asks for the child past the last one (and a
// careless one for the child before the first): each object answers with the null object, and
// the windows stay. Below the count, a child by its index is the one the list of children gives.
TEST(AccessibilityBusGuard, AChildPastTheEndsIsTheNullObject) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    auto windows = desktop.show(KIT_LIVE_WINDOWS);
    ASSERT_GT(windows->pid, 0);
    sd_bus* bus = desktop.a11y->bus;
    std::optional<AtSpiNode> app = desktop.application("KitLiveWindows", 6);
    ASSERT_TRUE(app) << "the windows did not come up";
    const std::vector<AtSpiNode> nodes = atSpiWalk(bus, *app);
    auto childAt = [bus](const AtSpiNode& node, int32_t index) -> std::optional<AtSpiNode> {
        AtSpiAnswer answer =
            askAtSpi(bus, node, "org.a11y.atspi.Accessible", "GetChildAtIndex",
                     [index](sd_bus_message* m) { sd_bus_message_append(m, "i", index); });
        return answer.error.empty() ? atSpiObject(answer.reply.get()) : std::nullopt;
    };
    int unnamedFillers = 0;  // scroll areas with a bar among them
    for (const AtSpiNode& node : nodes) {
        SCOPED_TRACE(node.second);
        const std::vector<AtSpiNode> listed = atSpiChildren(bus, node);
        const auto count = static_cast<int32_t>(listed.size());
        for (int32_t index : {count, -1}) {
            std::optional<AtSpiNode> none = childAt(node, index);
            ASSERT_TRUE(none) << "no answer for child " << index;
            EXPECT_EQ(none->second, "/org/a11y/atspi/null") << "child " << index;
        }
        for (int32_t index = 0; index < count; ++index)
            EXPECT_EQ(childAt(node, index), listed[static_cast<std::size_t>(index)]);
        if (atSpiRole(bus, node) == roleFiller && count >= 2 && atSpiName(bus, node).empty())
            ++unnamedFillers;
    }
    EXPECT_GT(unnamedFillers, 0) << "no scroll area was asked";
    EXPECT_TRUE(windows->running());
}

// The first node under `from` of the role named so and (when one is given) with this name, that
// has `interface`.
std::optional<AtSpiNode> first(sd_bus* bus, const AtSpiNode& from, const std::string& role,
                               const std::string& shown, const std::string& interface) {
    for (const AtSpiNode& node : atSpiWalk(bus, from)) {
        if (atSpiRoleName(bus, node) != role || (!shown.empty() && atSpiName(bus, node) != shown))
            continue;
        const std::vector<std::string> interfaces = atSpiInterfaces(bus, node);
        if (std::find(interfaces.begin(), interfaces.end(), interface) != interfaces.end())
            return node;
    }
    return std::nullopt;
}

// A number property of `interface` (an int or a double), or nothing.
std::optional<double> number(sd_bus* bus, const AtSpiNode& node, const char* interface,
                             const char* property) {
    AtSpiAnswer answer = askAtSpi(bus, node, propertiesInterface, "Get", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "ss", interface, property);
    });
    if (!answer.error.empty()) return std::nullopt;
    sd_bus_message* reply = answer.reply.get();
    const char* contents = nullptr;
    char type = 0;
    if (sd_bus_message_peek_type(reply, &type, &contents) <= 0 || !contents) return std::nullopt;
    if (sd_bus_message_enter_container(reply, 'v', contents) < 0) return std::nullopt;
    if (contents == std::string("i")) {
        int32_t value = 0;
        sd_bus_message_read(reply, "i", &value);
        return value;
    }
    double value = 0;
    if (contents != std::string("d") || sd_bus_message_read(reply, "d", &value) < 0)
        return std::nullopt;
    return value;
}

// A call's arguments, appended as the types say.
template <typename... Values>
std::function<void(sd_bus_message*)> with(const char* types, Values... values) {
    return [=](sd_bus_message* m) { sd_bus_message_append(m, types, values...); };
}

// What a call came back with, as text: the error's name, or the reply's values.
std::string outcome(const AtSpiAnswer& answer) {
    return answer.error.empty() ? atSpiReplyText(answer.reply.get()) : answer.error;
}

// A reader whose counts are stale, or a careless one, names a place outside an object: a row or
// a column past the table's end, an offset or a range past the text's, a length longer than the
// text it gives, an action or a selection that is not there. Each such call is answered as AT-SPI
// answers one (the null object, nothing, zero, false); a call no object takes, or with a kind of
// coordinate or boundary AT-SPI lacks, is refused; and the windows stay. Each call is made 20
// times, as a reader repeats itself. Qt's save dialog is among the windows, with its tables and
// its file name field. In range, the same methods answer as they do without the guard.
TEST(AccessibilityBusGuard, APlaceOutsideAnObjectIsAnsweredAndTheWindowsStay) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    SaveFolder folder;
    auto windows = desktop.show(KIT_LIVE_WINDOWS, {"--save-dialog", folder.path.string()});
    ASSERT_GT(windows->pid, 0);
    sd_bus* bus = desktop.a11y->bus;
    std::optional<AtSpiNode> app = desktop.application("KitLiveWindows", 7);
    ASSERT_TRUE(app) << "the windows did not come up";
    std::optional<AtSpiNode> settings, dialog;
    for (const AtSpiNode& top : atSpiChildren(bus, *app)) {
        if (atSpiName(bus, top) == "Stylora Settings") settings = top;
        if (atSpiName(bus, top) == "Save diagnostics") dialog = top;
    }
    ASSERT_TRUE(settings && dialog);
    const std::optional<AtSpiNode> bar =
        first(bus, *settings, "scroll bar", "", "org.a11y.atspi.Value");
    const std::optional<AtSpiNode> steps =
        first(bus, *app, "progress bar", "Welcome progress", "org.a11y.atspi.Value");
    const std::optional<AtSpiNode> files =
        first(bus, *dialog, "tree", "Files", "org.a11y.atspi.Table");
    const std::optional<AtSpiNode> field =
        first(bus, *dialog, "text", "File name:", "org.a11y.atspi.EditableText");
    const std::optional<AtSpiNode> cancel =
        first(bus, *dialog, "push button", "Cancel", "org.a11y.atspi.Action");
    ASSERT_TRUE(bar && steps && files && field && cancel);

    const int rows =
        static_cast<int>(number(bus, *files, "org.a11y.atspi.Table", "NRows").value_or(0));
    const int columns =
        static_cast<int>(number(bus, *files, "org.a11y.atspi.Table", "NColumns").value_or(0));
    ASSERT_EQ(rows, 3) << "the three files";
    ASSERT_GT(columns, 0);
    const int cells = static_cast<int>(atSpiChildren(bus, *files).size());
    const int length =
        static_cast<int>(number(bus, *field, "org.a11y.atspi.Text", "CharacterCount").value_or(0));
    ASSERT_EQ(length, 12) << "Stylora.json";
    const int actions =
        static_cast<int>(number(bus, *cancel, "org.a11y.atspi.Action", "NActions").value_or(0));
    const std::string wholeRange = outcome(askAtSpi(bus, *field, "org.a11y.atspi.Text",
                                                    "GetRangeExtents", with("iiu", 0, length, 0u)));
    const std::string none = "(\"" + app->first + "\" \"" + nullPath + "\")";
    const std::string tooLong(70000, 'x');

    const char* value = "org.a11y.atspi.Value";
    const char* table = "org.a11y.atspi.Table";
    const char* text = "org.a11y.atspi.Text";
    const char* editable = "org.a11y.atspi.EditableText";
    const std::string invalid = "org.freedesktop.DBus.Error.InvalidArgs";
    struct Case {
        const char* what;
        const AtSpiNode& node;
        const char* interface;
        const char* member;
        std::function<void(sd_bus_message*)> append;
        std::string expected;  // the reply's values, or the error's name
    };
    const Case cases[] = {
        // Qt's own SetCurrentValue reads a third argument of a one-argument call.
        {"a value set by its method", *bar, value, "SetCurrentValue", with("d", 0.5), ""},
        {"the welcome's steps set", *steps, value, "SetCurrentValue", with("d", 0.5), ""},
        {"a value that is no number", *bar, value, "SetCurrentValue", with("d", NAN), invalid},
        // A table's cells one row or column past the end (a stale count), or before the start.
        {"the row extent one row past the end", *files, table, "GetRowExtentAt",
         with("ii", rows, 0), "0"},
        {"the row extent before the first row", *files, table, "GetRowExtentAt", with("ii", -1, 0),
         "0"},
        {"the column extent one column past the end", *files, table, "GetColumnExtentAt",
         with("ii", 0, columns), "0"},
        {"a cell past the end selected", *files, table, "IsSelected", with("ii", rows, 0), "false"},
        {"the header of a row past the end", *files, table, "GetRowHeader", with("i", rows), none},
        {"the header of a column past the end", *files, table, "GetColumnHeader",
         with("i", columns), none},
        {"the extents of a cell past the last", *files, table, "GetRowColumnExtentsAtIndex",
         with("i", rows * columns), "false -1 -1 -1 -1 false"},
        {"a cell past the end", *files, table, "GetAccessibleAt", with("ii", rows, 0), none},
        {"the index of a cell past the end", *files, table, "GetIndexAt", with("ii", 0, columns),
         "-1"},
        {"the description of a row past the end", *files, table, "GetRowDescription",
         with("i", rows), "\"\""},
        {"a row before the first selected", *files, table, "IsRowSelected", with("i", -1), "false"},
        {"a column past the end added to the selection", *files, table, "AddColumnSelection",
         with("i", columns), "false"},
        {"the row of a child past the end", *files, table, "GetRowAtIndex", with("i", cells), "-1"},
        {"the first cell's row extent", *files, table, "GetRowExtentAt", with("ii", 0, 0), "1"},
        {"the last cell's column extent", *files, table, "GetColumnExtentAt",
         with("ii", rows - 1, columns - 1), "1"},
        // Ranges clamped to the text: the bridge would visit every offset up to the end given.
        {"the extents of every offset there could be", *field, text, "GetRangeExtents",
         with("iiu", 0, INT_MAX, 0u), wholeRange},
        {"the text from before its start to past its end", *field, text, "GetText",
         with("ii", -5, 1000), "\"Stylora.json\""},
        {"the text at an offset past the end", *field, text, "GetTextAtOffset",
         with("iu", length + 1, 0u), "\"\" 0 0"},
        {"the character at the end", *field, text, "GetCharacterAtOffset", with("i", length), "0"},
        // Qt's own search for the word or sentence at an offset never stops at the text's end.
        {"the word at the end", *field, text, "GetTextAtOffset", with("iu", length, 1u),
         "\"\" 12 12"},
        {"the sentence at the end", *field, text, "GetTextAtOffset", with("iu", length, 3u),
         "\"\" 12 12"},
        {"the word at the start", *field, text, "GetTextAtOffset", with("iu", 0, 1u),
         "\"Stylora\" 0 7"},
        {"a character's extents past the end", *field, text, "GetCharacterExtents",
         with("iu", length + 1, 0u), "0 0 0 0"},
        {"a selection that is not there", *field, text, "GetSelection", with("i", 5), "0 0"},
        {"the caret before the start", *field, text, "SetCaretOffset", with("i", -1), "false"},
        {"a boundary AT-SPI lacks", *field, text, "GetTextAtOffset", with("iu", 0, 99u), invalid},
        {"text inserted past the end", *field, editable, "InsertText",
         with("isi", length + 100, "b", 1), "false"},
        {"more text than a field holds", *field, editable, "SetTextContents",
         with("s", tooLong.c_str()), "org.freedesktop.DBus.Error.LimitsExceeded"},
        // Actions below their count.
        {"an action past the last", *cancel, "org.a11y.atspi.Action", "DoAction",
         with("i", actions), "false"},
        {"the name of an action before the first", *cancel, "org.a11y.atspi.Action", "GetName",
         with("i", -1), "\"\""},
        // Points far off any screen, coordinates AT-SPI lacks, a window moved by a reader.
        {"the object at a point far off the screen", *dialog, "org.a11y.atspi.Component",
         "GetAccessibleAtPoint", with("iiu", INT_MAX, INT_MIN, 0u), none},
        {"extents in coordinates AT-SPI lacks", *dialog, "org.a11y.atspi.Component", "GetExtents",
         with("u", 7u), invalid},
        {"the dialog resized by a reader", *dialog, "org.a11y.atspi.Component", "SetSize",
         with("ii", 1, 1), "false"},
        // What the guard does not know it refuses.
        {"an interface no object has",
         *dialog,
         "org.a11y.atspi.Collection",
         "GetMatches",
         {},
         "org.freedesktop.DBus.Error.UnknownInterface"},
        {"a method the table does not have", *files, table, "GetCellAt", with("ii", 0, 0),
         "org.freedesktop.DBus.Error.UnknownMethod"},
        {"a range of the wrong kind", *field, text, "GetText", with("iu", 0, 1u), invalid},
        {"a name set by a reader", *field, propertiesInterface, "Set",
         with("ssv", "org.a11y.atspi.Accessible", "Name", "s", "x"),
         "org.freedesktop.DBus.Error.PropertyReadOnly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int repeat = 0; repeat < 20; ++repeat) {
            EXPECT_EQ(outcome(askAtSpi(bus, c.node, c.interface, c.member, c.append)), c.expected);
            ASSERT_TRUE(windows->running());
        }
    }

    // The length a reader gives is that of the text it gives.
    EXPECT_EQ(outcome(askAtSpi(bus, *field, editable, "InsertText", with("isi", 0, "a", 50000000))),
              "true");
    EXPECT_EQ(number(bus, *field, text, "CharacterCount"), length + 1);
    // Nor at its start where the text starts between words.
    EXPECT_EQ(outcome(askAtSpi(bus, *field, editable, "SetTextContents", with("s", " "))), "true");
    EXPECT_EQ(outcome(askAtSpi(bus, *field, text, "GetTextAtOffset", with("iu", 0, 1u))),
              "\" \" 0 1");
    // A value is set within the object's range, by the method as by the property.
    const std::optional<double> maximum = number(bus, *bar, value, "MaximumValue");
    const std::optional<double> minimum = number(bus, *bar, value, "MinimumValue");
    ASSERT_TRUE(maximum && minimum && *maximum > *minimum);
    EXPECT_EQ(outcome(askAtSpi(bus, *bar, value, "SetCurrentValue", with("d", *maximum))), "");
    EXPECT_EQ(number(bus, *bar, value, "CurrentValue"), maximum);
    EXPECT_EQ(outcome(askAtSpi(bus, *bar, propertiesInterface, "Set",
                               with("ssv", value, "CurrentValue", "d", -1e300))),
              "");
    EXPECT_EQ(number(bus, *bar, value, "CurrentValue"), minimum);
    EXPECT_TRUE(windows->running());
}

// The accessibility bus comes up after the windows (the session's screen reader started after
// them): the bridge joins it then, and the guard takes its place as it does. A call the bridge
// alone ends the windows with is answered.
TEST(AccessibilityBusGuard, TheGuardTakesItsPlaceWhenTheBusComesUpAfterTheWindows) {
    AtSpiDesktop desktop(false);
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    SaveFolder folder;
    auto windows = desktop.show(KIT_LIVE_WINDOWS, {"--save-dialog", folder.path.string()});
    ASSERT_GT(windows->pid, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the windows up, without a bus
    ASSERT_TRUE(desktop.launchAccessibilityBus()) << desktop.skip;
    sd_bus* bus = desktop.a11y->bus;
    std::optional<AtSpiNode> app = desktop.application("KitLiveWindows", 7);
    ASSERT_TRUE(app) << "the windows did not join the bus that came up after them";
    const std::optional<AtSpiNode> files =
        first(bus, *app, "tree", "Files", "org.a11y.atspi.Table");
    ASSERT_TRUE(files);
    for (int repeat = 0; repeat < 20; ++repeat) {
        EXPECT_EQ(outcome(askAtSpi(bus, *files, "org.a11y.atspi.Table", "GetRowExtentAt",
                                   with("ii", 3, 0))),
                  "0");
        ASSERT_TRUE(windows->running());
    }
}

// A reader walks the windows twice, calling every method each object declares with arguments in
// range, at the edges, one step stale and outside, sometimes with arguments missing, and pressing
// what it finds, while the windows change between the walks (an iPad plugged in). Every call is
// answered within the time a reader waits, and the windows stay. tools/atspi-reader does the same
// to the whole program for as long as one likes.
TEST(AccessibilityBusGuard, AReaderCallingEveryDeclaredMethodLeavesTheWindowsAnswering) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    SaveFolder folder;
    auto windows = desktop.show(KIT_LIVE_WINDOWS, {"--save-dialog", folder.path.string()});
    ASSERT_GT(windows->pid, 0);
    std::optional<AtSpiNode> app = desktop.application("KitLiveWindows", 7);
    ASSERT_TRUE(app) << "the windows did not come up";
    AtSpiReader reader(desktop.a11y->bus, *app, 97);
    const auto enough = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    reader.walk(enough);
    kill(windows->pid, SIGUSR1);
    reader.walk(enough);
    SCOPED_TRACE(reader.report());
    EXPECT_TRUE(windows->running());
    EXPECT_EQ(reader.counts().walks, 2u);
    EXPECT_EQ(reader.counts().unanswered, 0u);
    EXPECT_GT(reader.counts().answered, 0u);
    EXPECT_GT(reader.counts().refused, 0u);
    // It reached the tables, the texts and the values.
    for (const char* method : {"Table.GetRowExtentAt", "Text.GetRangeExtents",
                               "EditableText.InsertText", "Value.SetCurrentValue"})
        EXPECT_TRUE(reader.counts().methods.contains(method)) << method;
}

// While a modal dialog is up (Qt's save dialog, as the share sheet's Save… opens it), a reader
// changes only what the pointer and the keyboard can reach: a press on a page tab of the settings
// window behind it is refused and the page stays (a page changed under the dialog can take the
// dialog with it), the dialog's own buttons press, and every object reads as before.
TEST(AccessibilityBusGuard, BehindAModalDialogAReaderReadsButChangesNothing) {
    constexpr uint32_t stateSelected = 23;  // ATSPI_STATE_SELECTED
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    SaveFolder folder;
    auto windows =
        desktop.show(KIT_LIVE_WINDOWS, {"--save-dialog", folder.path.string(), "--modal"});
    ASSERT_GT(windows->pid, 0);
    sd_bus* bus = desktop.a11y->bus;
    std::optional<AtSpiNode> app = desktop.application("KitLiveWindows", 7);
    ASSERT_TRUE(app) << "the windows did not come up";
    std::optional<AtSpiNode> settings, dialog;
    for (const AtSpiNode& top : atSpiChildren(bus, *app)) {
        if (atSpiName(bus, top) == "Stylora Settings") settings = top;
        if (atSpiName(bus, top) == "Save diagnostics") dialog = top;
    }
    ASSERT_TRUE(settings && dialog);
    const std::optional<AtSpiNode> pencil =
        first(bus, *settings, "page tab", "Pencil test", "org.a11y.atspi.Action");
    const std::optional<AtSpiNode> detail =
        first(bus, *dialog, "push button", "Detail View", "org.a11y.atspi.Action");
    ASSERT_TRUE(pencil && detail);
    const auto press = [bus](const AtSpiNode& node) {
        return outcome(askAtSpi(bus, node, "org.a11y.atspi.Action", "DoAction", with("i", 0)));
    };
    EXPECT_EQ(press(*pencil), "org.freedesktop.DBus.Error.AccessDenied");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(atSpiInState(bus, *pencil, stateSelected));
    EXPECT_EQ(atSpiRoleName(bus, *pencil), "page tab");
    EXPECT_EQ(press(*detail), "true");
    EXPECT_TRUE(windows->running());
}

}  // namespace
