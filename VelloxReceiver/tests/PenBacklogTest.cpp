#include "VelloxReceiver/PenBacklog.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vellox;
using namespace vellox::receiver;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t due = 10'000 * ms;

const ReceiverEndpoint cable = ReceiverEndpoint::usb(usb::UsbLinkID{3, 1});
const ReceiverEndpoint otherCable = ReceiverEndpoint::usb(usb::UsbLinkID{4, 2});

}  // namespace

TEST(PenBacklog, TellsTheRushAfterALateLetGoFromSamplesAtTheIPadsPace) {
    struct Arrival {
        ReceiverEndpoint from;
        uint64_t at;
        bool backlog;
        int times = 1;
    };
    struct Case {
        const char* name;
        uint64_t letGoAt;
        std::vector<Arrival> arrivals;
    };
    const uint64_t late = due + 10'000 * ms;  // the receiver stood still for ten seconds
    const Case cases[] = {
        // The receiver ran: a burst right after the let-go is the iPad's own (a stroke sent back
        // to back), not a backlog.
        {"let go on time", due + 100 * ms, {{cable, due + 100 * ms, false, 30}}},
        {"late: what pours in is the backlog",
         late,
         {{cable, late, true, 20},
          {cable, late + 1 * ms, true},
          // A pause in the rush (the sender refilling the socket) keeps it crowded.
          {cable, late + 6 * ms, true},
          {cable, late + 9 * ms, true, 3},
          // Another link's samples are its own.
          {otherCable, late + 9 * ms, false},
          // The iPad's pace once the rush has left the window: fresh again, and from then on.
          {cable, late + 36 * ms, false},
          {cable, late + 36 * ms, false, 4}}},
        {"late: the iPad's next frame after a quiet spell", late, {{cable, late + 30 * ms, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PenBacklog backlog;
        backlog.letGo(cable, due, c.letGoAt);
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            SCOPED_TRACE(i);
            const Arrival& arrival = c.arrivals[i];
            for (int n = 0; n < arrival.times; ++n)
                EXPECT_EQ(backlog.isBacklog(arrival.from, arrival.at), arrival.backlog);
        }
        EXPECT_FALSE(backlog.catchingUp());
    }

    // A link that closes in the rush is waited for no longer.
    PenBacklog closed;
    closed.letGo(cable, due, late);
    EXPECT_TRUE(closed.isBacklog(cable, late));
    EXPECT_EQ(closed.dropped(), 1u);
    closed.forget(cable);
    EXPECT_FALSE(closed.isBacklog(cable, late));
}
