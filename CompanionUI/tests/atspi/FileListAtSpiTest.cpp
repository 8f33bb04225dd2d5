// The list of files of Qt's own save dialog as a screen reader reads it through AT-SPI: the
// folder's files as a table under its column headers, the same object for a cell however often
// it is asked for, the focus and the selection the keys move landing on the cells they name, and
// the windows ending cleanly after a reader has walked the list again and again.

#include "CompanionUI/tests/atspi/SaveFolder.h"
#include "TestSupport/AtSpiDesktop.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace {

using namespace vellox::testsupport;

constexpr const char* table = "org.a11y.atspi.Table";
constexpr uint32_t stateFocused = 12;   // ATSPI_STATE_FOCUSED
constexpr uint32_t stateSelected = 23;  // ATSPI_STATE_SELECTED

// The windows with the save dialog on `folder`, read on `desktop`, and the dialog's list of files.
struct DialogList {
    std::unique_ptr<ChildProcess> windows;
    std::optional<AtSpiNode> app;
    std::optional<AtSpiNode> files;

    DialogList(AtSpiDesktop& desktop, const SaveFolder& folder) {
        // The end's status is read, not the leaks a sanitized build's libraries keep.
        windows = desktop.show(KIT_LIVE_WINDOWS, {"--save-dialog", folder.path.string()},
                               {"ASAN_OPTIONS=detect_leaks=0"});
        app = desktop.application("KitLiveWindows", 7);
        if (!app) return;
        sd_bus* bus = desktop.a11y->bus;
        for (const AtSpiNode& node : atSpiWalk(bus, *app))
            if (atSpiName(bus, node) == "Files" && atSpiRoleName(bus, node) == "tree") {
                files = node;
                break;
            }
        // The dialog's model reads the folder in the background.
        for (int wait = 0; files && wait < 100 && number(bus, *files, "NRows") < 3; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A number property of the list's table ("NRows"), or -1.
    static int number(sd_bus* bus, const AtSpiNode& node, const char* property) {
        AtSpiAnswer answer =
            askAtSpi(bus, node, "org.freedesktop.DBus.Properties", "Get",
                     [&](sd_bus_message* m) { sd_bus_message_append(m, "ss", table, property); });
        int32_t value = -1;
        if (!answer.error.empty() || sd_bus_message_read(answer.reply.get(), "v", "i", &value) < 0)
            return -1;
        return value;
    }
};

// A table method's answer for (its arguments).
AtSpiAnswer askTable(sd_bus* bus, const AtSpiNode& node, const char* member,
                     const std::vector<int32_t>& places) {
    return askAtSpi(bus, node, table, member, [&](sd_bus_message* m) {
        for (int32_t place : places)
            sd_bus_message_append(m, "i", place);
    });
}

// The object a table method gives for (its arguments), or nothing.
std::optional<AtSpiNode> objectFrom(sd_bus* bus, const AtSpiNode& node, const char* member,
                                    const std::vector<int32_t>& places) {
    AtSpiAnswer answer = askTable(bus, node, member, places);
    return answer.error.empty() ? atSpiObject(answer.reply.get()) : std::nullopt;
}

// What a table method answers for (its arguments), as text.
std::string answerOf(sd_bus* bus, const AtSpiNode& node, const char* member,
                     const std::vector<int32_t>& places = {}) {
    AtSpiAnswer answer = askTable(bus, node, member, places);
    return answer.error.empty() ? atSpiReplyText(answer.reply.get()) : answer.error;
}

// The save dialog's list on a private desktop, for each test.
class FileListAtSpi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
        dialog.emplace(desktop, folder);
        ASSERT_TRUE(dialog->files) << "no list of files";
        bus = desktop.a11y->bus;
        files = *dialog->files;
    }

    AtSpiDesktop desktop;
    SaveFolder folder;
    std::optional<DialogList> dialog;
    sd_bus* bus = nullptr;
    AtSpiNode files;
};

// The folder's files under the dialog's column headers: each cell one object, the one the list
// of children has at (row + 1) × columns + column, named by what it shows, a tree item as Qt's
// tree items read; the headers are the first row.
TEST_F(FileListAtSpi, TheSaveDialogsListReadsAsItsFolder) {
    EXPECT_EQ(atSpiRoleName(bus, files), "tree");
    ASSERT_EQ(DialogList::number(bus, files, "NRows"), 3);
    const int columns = DialogList::number(bus, files, "NColumns");
    ASSERT_EQ(columns, 4);
    const std::vector<AtSpiNode> children = atSpiChildren(bus, files);
    ASSERT_EQ(children.size(), 16u);

    std::vector<std::string> headers, names;
    for (int column = 0; column < columns; ++column) {
        const std::optional<AtSpiNode> header = objectFrom(bus, files, "GetColumnHeader", {column});
        ASSERT_TRUE(header);
        EXPECT_EQ(*header, children[static_cast<std::size_t>(column)]);
        EXPECT_EQ(atSpiRoleName(bus, *header), "column header");
        headers.push_back(atSpiName(bus, *header));
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"Name", "Size", "Type", "Date Modified"}));
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < columns; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
            const int index = (row + 1) * columns + column;
            const std::optional<AtSpiNode> cell =
                objectFrom(bus, files, "GetAccessibleAt", {row, column});
            ASSERT_TRUE(cell);
            EXPECT_EQ(*cell, children[static_cast<std::size_t>(index)]);
            EXPECT_EQ(objectFrom(bus, files, "GetAccessibleAt", {row, column}), cell) << "anew";
            EXPECT_EQ(answerOf(bus, files, "GetIndexAt", {row, column}), std::to_string(index));
            EXPECT_EQ(answerOf(bus, files, "GetRowAtIndex", {index}), std::to_string(row));
            EXPECT_EQ(answerOf(bus, files, "GetColumnAtIndex", {index}), std::to_string(column));
            EXPECT_EQ(atSpiRoleName(bus, *cell), "tree item");
            if (column == 0) names.push_back(atSpiName(bus, *cell));
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.json", "three.json", "two.json"}));
    EXPECT_TRUE(dialog->windows->running());
}

// The Down key in the list moves the focus a row on, and the selection with it: the focus event
// names the cell the table has at that row, focused and selected, and the row before is no longer
// selected.
TEST_F(FileListAtSpi, TheFocusAndTheSelectionLandOnTheCellsTheyName) {
    ASSERT_EQ(DialogList::number(bus, files, "NRows"), 3);

    sd_bus_error error{};
    ASSERT_GE(sd_bus_call_method(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                 "org.a11y.atspi.Registry", "RegisterEvent", &error, nullptr, "s",
                                 "object:state-changed:focused"),
              0);
    sd_bus_error_free(&error);
    std::vector<std::string> focused;  // the paths that said they took the focus, in order
    sd_bus_slot* match = nullptr;
    const auto heard = [](sd_bus_message* m, void* into, sd_bus_error*) -> int {
        const char* detail = nullptr;
        int32_t on = 0, unused = 0;
        if (sd_bus_message_read(m, "sii", &detail, &on, &unused) >= 0 && detail &&
            std::string(detail) == "focused" && on == 1 && sd_bus_message_get_path(m))
            static_cast<std::vector<std::string>*>(into)->push_back(sd_bus_message_get_path(m));
        return 0;
    };
    ASSERT_GE(sd_bus_add_match(bus, &match,
                               "type='signal',interface='org.a11y.atspi.Event.Object',"
                               "member='StateChanged'",
                               heard, &focused),
              0);
    const std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)> listening(match,
                                                                               sd_bus_slot_unref);
    // Presses Down and takes what the windows say for a while.
    const auto pressDown = [&] {
        focused.clear();
        kill(dialog->windows->pid, SIGUSR2);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            sd_bus_wait(bus, 50'000);
        }
    };
    // The row of the cell in column 0 at `path`, or -1.
    const auto rowOf = [&](const std::string& path) {
        for (int row = 0; row < 3; ++row)
            if (objectFrom(bus, files, "GetAccessibleAt", {row, 0}) == AtSpiNode{files.first, path})
                return row;
        return -1;
    };

    pressDown();  // the list takes the keyboard as it first moves
    pressDown();
    ASSERT_FALSE(focused.empty()) << "no focus was said";
    const int row = rowOf(focused.back());
    ASSERT_GE(row, 0) << focused.back() << " is no cell of the first column";
    ASSERT_LT(row, 2);
    pressDown();
    ASSERT_FALSE(focused.empty()) << "no focus was said";
    EXPECT_EQ(rowOf(focused.back()), row + 1);
    const AtSpiNode cell{files.first, focused.back()};
    EXPECT_TRUE(atSpiInState(bus, cell, stateFocused));
    EXPECT_TRUE(atSpiInState(bus, cell, stateSelected));
    EXPECT_EQ(answerOf(bus, files, "GetSelectedRows"), "[" + std::to_string(row + 1) + "]");
    EXPECT_EQ(answerOf(bus, files, "IsRowSelected", {row}), "false");
    const std::optional<AtSpiNode> before = objectFrom(bus, files, "GetAccessibleAt", {row, 0});
    ASSERT_TRUE(before);
    EXPECT_FALSE(atSpiInState(bus, *before, stateSelected));
    EXPECT_FALSE(atSpiInState(bus, *before, stateFocused));
}

// A reader walks the list again and again, by its children and cell by cell, and the windows are
// then ended as the program is: they go with status 0. Qt's own interface left a new object a
// cell for each of these asks, each holding onto the dialog's model past the dialog's end.
TEST_F(FileListAtSpi, AReaderWalkingTheListLeavesTheWindowsToEndCleanly) {
    const int rows = DialogList::number(bus, files, "NRows");
    const int columns = DialogList::number(bus, files, "NColumns");
    ASSERT_GT(rows * columns, 0);
    for (int walk = 0; walk < 25; ++walk) {
        for (const AtSpiNode& cell : atSpiChildren(bus, files))
            atSpiName(bus, cell);
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                if (std::optional<AtSpiNode> cell =
                        objectFrom(bus, files, "GetAccessibleAt", {row, column}))
                    atSpiName(bus, *cell);
        answerOf(bus, files, "GetColumnHeader", {walk % columns});
    }
    ASSERT_TRUE(dialog->windows->running());
    kill(dialog->windows->pid, SIGTERM);
    for (int wait = 0; wait < 400 && dialog->windows->running(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(dialog->windows->running()) << "still running 20 s after SIGTERM";
    const int status = dialog->windows->waitStatus;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "exited with status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace
