#include "tools/ipad-sim/HeldModifiers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vellox::ipadsim::HeldOnComputer;

constexpr uint64_t ms = 1'000'000;

// The computer refuses Super (the iPad's control) held alone, with or without fn, which has no
// key there, and Space held with anything but Shift or Alt, whichever came first; held with
// another modifier, or let go, a hold is what was asked. What was held first counts only while
// the computer still holds it: it lets go once no hold came for its quiet time.
TEST(HeldModifiers, TheReplySaysWhatTheComputerDoesWithTheHold) {
    const std::string super = "refused by the computer: it never holds Super (the iPad's "
                              "control) alone, since letting Super go opens the desktop's "
                              "launcher";
    const std::string space = "refused by the computer: it holds Space only alone, with Shift or "
                              "with Alt, never with Ctrl or Super (the iPad's command or "
                              "control), whichever is held first";
    const struct {
        std::vector<const char*> heldFirst;  // at 0 ms, in order
        uint64_t at;
        const char* names;
        bool pressed;
        std::string reply;
    } cases[] = {
        {{}, 0, "control", true, super},
        {{}, 0, "ctrl+fn", true, super},
        {{}, 0, "control+shift", true, "holding control+shift"},
        {{"shift"}, 100 * ms, "control", true, "holding control"},
        {{"shift"}, 100 * ms, "shift", false, "released shift"},
        {{}, 0, "command", true, "holding command"},
        {{}, 0, "space", true, "holding space"},
        {{"space"}, 100 * ms, "command", true, space},
        {{"space"}, 100 * ms, "control+shift", true, space},
        {{"command"}, 100 * ms, "space", true, space},
        {{"control+shift"}, 100 * ms, "space", true, space},
        {{"space"}, 100 * ms, "shift", true, "holding shift"},
        {{"alt"}, 100 * ms, "space", true, "holding space"},
        // Let go first, or let go by the computer after its quiet time.
        {{"space"}, 100 * ms, "space", false, "released space"},
        {{"space", "command"}, 100 * ms, "control", true, space},
        {{"space"}, 500 * ms, "command", true, "holding command"},
        {{"control"}, 0, "control", false, "released control"},
    };
    for (const auto& c : cases) {
        HeldOnComputer computer;
        for (const char* first : c.heldFirst)
            (void)computer.apply(first, true, 0);
        EXPECT_EQ(computer.apply(c.names, c.pressed, c.at), c.reply)
            << c.names << " after " << c.heldFirst.size() << " holds";
    }
}

}  // namespace
