#include "VelloxReceiver/PenBacklog.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vellox;
using namespace vellox::receiver;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t due = 10'000 * ms;

const ReceiverEndpoint cable = ReceiverEndpoint::usb(usb::UsbLinkID{3, 1});
const ReceiverEndpoint otherCable = ReceiverEndpoint::usb(usb::UsbLinkID{4, 2});

}  // namespace

TEST(PenBacklog, DropsWhatTheLinkHeldAndTheTouchLetGoAfterALateLetGo) {
    struct Arrival {
        ReceiverEndpoint from;
        PenBacklog::Arrival arrival;
        bool backlog;
    };
    struct Case {
        const char* name;
        uint64_t letGoAt;
        std::optional<uint8_t> touching;
        std::vector<Arrival> arrivals;
    };
    const uint64_t late = due + 10'000 * ms;  // the receiver stood still for ten seconds
    const PenBacklog::Arrival hover{};
    const auto contact = [](uint64_t read, bool more, uint8_t stroke) {
        return PenBacklog::Arrival{read, more, true, stroke};
    };
    const Case cases[] = {
        // The receiver ran and read what came: nothing waited.
        {"let go on time", due + 100 * ms, 1, {{cable, contact(7, true, 1), false}}},
        {"late: the link's reads until one leaves nothing behind, then the touch let go",
         late,
         3,
         {{cable, contact(7, true, 3), true},
          {cable, contact(7, true, 3), true},
          {cable, contact(8, false, 3), true},
          {cable, {8, false, false, 0}, true},  // a lift in the last read
          // Another link's samples are its own.
          {otherCable, contact(8, false, 3), false},
          // More of the touch, from the iPad's buffers or still going on: not drawn.
          {cable, contact(9, false, 3), true},
          {cable, contact(10, false, 0), true},
          // Hovering again: the next touch is drawn.
          {cable, {11, false, false, 3}, false},
          {cable, contact(12, false, 3), false}}},
        {"late: a new stroke number is the next stroke",
         late,
         3,
         {{cable, contact(7, false, 3), true}, {cable, contact(8, false, 4), false}}},
        {"late while hovering: only what the link held",
         late,
         std::nullopt,
         {{cable, hover, true}, {cable, contact(1, false, 1), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PenBacklog backlog;
        backlog.letGo(cable, due, c.letGoAt, c.touching);
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(backlog.isBacklog(c.arrivals[i].from, c.arrivals[i].arrival),
                      c.arrivals[i].backlog);
        }
        EXPECT_FALSE(backlog.catchingUp());
    }

    // A link that closes meanwhile is waited for no longer.
    PenBacklog closed;
    closed.letGo(cable, due, late, 1);
    EXPECT_TRUE(closed.isBacklog(cable, contact(1, true, 1)));
    EXPECT_EQ(closed.dropped(), 1u);
    closed.forget(cable);
    EXPECT_FALSE(closed.isBacklog(cable, contact(2, true, 1)));
}
