// Rules of the accessibility guard met through AT-SPI where the objects a reader names are no
// longer where they were: the windows on a private X server, read on the accessibility bus of a
// private session bus.

#include "TestSupport/AtSpiDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>

namespace {

using namespace vellox::testsupport;

std::optional<AtSpiNode> named(sd_bus* bus, const AtSpiNode& from, const std::string& role,
                               const std::string& shown) {
    for (const AtSpiNode& node : atSpiWalk(bus, from))
        if (atSpiRoleName(bus, node) == role && atSpiName(bus, node) == shown) return node;
    return std::nullopt;
}

// A point in window coordinates is measured from the object's window, which the field of a
// dialog closed since no longer has: the object and the offset at such a point are nothing, and
// the windows stay. In screen coordinates the same calls are answered as before.
TEST(AccessibilityBusGuard, APointInTheWindowOfAClosedDialogIsNowhere) {
    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    auto windows = desktop.show(KIT_LIVE_WINDOWS, {"--save-dialog", "/tmp"});
    ASSERT_GT(windows->pid, 0);
    sd_bus* bus = desktop.a11y->bus;
    std::optional<AtSpiNode> app = desktop.application("KitLiveWindows", 7);
    ASSERT_TRUE(app) << "the windows did not come up";
    std::optional<AtSpiNode> dialog;
    for (const AtSpiNode& top : atSpiChildren(bus, *app))
        if (atSpiName(bus, top) == "Save diagnostics") dialog = top;
    ASSERT_TRUE(dialog);
    const std::optional<AtSpiNode> field = named(bus, *dialog, "text", "File name:");
    const std::optional<AtSpiNode> cancel = named(bus, *dialog, "push button", "Cancel");
    ASSERT_TRUE(field && cancel);
    const auto at = [](uint32_t coordinates) {
        return [coordinates](sd_bus_message* m) {
            sd_bus_message_append(m, "iiu", 5, 5, coordinates);
        };
    };
    const auto outcome = [](const AtSpiAnswer& answer) {
        return answer.error.empty() ? atSpiReplyText(answer.reply.get()) : answer.error;
    };

    ASSERT_EQ(outcome(askAtSpi(bus, *cancel, "org.a11y.atspi.Action", "DoAction",
                               [](sd_bus_message* m) { sd_bus_message_append(m, "i", 0); })),
              "true");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int repeat = 0; repeat < 5; ++repeat) {
        EXPECT_EQ(outcome(askAtSpi(bus, *field, "org.a11y.atspi.Text", "GetOffsetAtPoint", at(1))),
                  "-1");
        EXPECT_EQ(outcome(askAtSpi(bus, *field, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                                   at(1))),
                  "(\"" + app->first + "\" \"/org/a11y/atspi/null\")");
        ASSERT_TRUE(windows->running());
    }
    EXPECT_EQ(askAtSpi(bus, *field, "org.a11y.atspi.Text", "GetOffsetAtPoint", at(0)).error, "");
    EXPECT_EQ(
        askAtSpi(bus, *field, "org.a11y.atspi.Component", "GetAccessibleAtPoint", at(0)).error, "");
    EXPECT_TRUE(windows->running());
}

}  // namespace
