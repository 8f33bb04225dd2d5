#include "tools/ipad-sim/HeldModifiers.h"

#include <gtest/gtest.h>

namespace {

using vellox::ipadsim::holdModifiersReply;

// The computer refuses Super (the iPad's control) held alone, with or without fn, which has no
// key there; held with another modifier, or let go, it is what was asked.
TEST(HeldModifiers, TheReplySaysWhatTheComputerDoesWithTheHold) {
    const std::string refused = "refused by the computer: it never holds Super (the iPad's "
                                "control) alone, since letting Super go opens the desktop's "
                                "launcher";
    const struct {
        const char* names;
        bool pressed;
        std::string reply;
    } cases[] = {
        {"control", true, refused},
        {"ctrl+fn", true, refused},
        {"control+shift", true, "holding control+shift"},
        {"command", true, "holding command"},
        {"space", true, "holding space"},
        {"control", false, "released control"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holdModifiersReply(c.names, c.pressed), c.reply) << c.names;
}

}  // namespace
