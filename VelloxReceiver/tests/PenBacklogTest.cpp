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

TEST(PenBacklog, DropsWhatTheLinkHeldAndDrawsOnOnceSamplesComeAtTheIPadsPace) {
    struct Arrival {
        ReceiverEndpoint from;
        PenBacklog::Arrival arrival;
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
        // The receiver ran and read what came: nothing waited, even a burst is the iPad's own.
        {"let go on time", due + 100 * ms, {{cable, {due + 100 * ms, 7, true}, false, 30}}},
        {"late: the socket's reads until one leaves nothing behind, then the iPad's pace",
         late,
         {{cable, {late, 7, true}, true, 20},
          // A busy receiver reads what waited slowly: still the backlog while more waits.
          {cable, {late + 40 * ms, 8, true}, true},
          {cable, {late + 80 * ms, 9, false}, true, 3},
          // Another link's samples are its own.
          {otherCable, {late + 80 * ms, 2, false}, false},
          // The iPad's next screen refresh: drawn, and from then on.
          {cable, {late + 110 * ms, 10, false}, false, 4},
          {cable, {late + 126 * ms, 11, false}, false, 4}}},
        {"late: what the sender held back comes in a rush after the socket emptied",
         late,
         {{cable, {late, 7, false}, true, 5},
          // Close behind the read that emptied the socket.
          {cable, {late + 1 * ms, 8, false}, true, 10},
          // Apart from the one before, but crowded with it.
          {cable, {late + 5 * ms, 9, false}, true, 20},
          // Pauses in the rush (the sender refilling the socket) keep it crowded.
          {cable, {late + 20 * ms, 10, false}, true},
          {cable, {late + 28 * ms, 11, false}, true, 13},
          // The iPad's pace once the rush has left the window.
          {cable, {late + 56 * ms, 12, false}, false, 4}}},
        {"late: the live touch right after what waited",
         late,
         {{cable, {late, 7, false}, true}, {cable, {late + 16 * ms, 8, false}, false, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PenBacklog backlog;
        backlog.letGo(cable, due, c.letGoAt);
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            SCOPED_TRACE(i);
            const Arrival& arrival = c.arrivals[i];
            for (int n = 0; n < arrival.times; ++n)
                EXPECT_EQ(backlog.isBacklog(arrival.from, arrival.arrival), arrival.backlog);
        }
        EXPECT_FALSE(backlog.catchingUp());
    }

    // A link that closes meanwhile is waited for no longer.
    PenBacklog closed;
    closed.letGo(cable, due, late);
    EXPECT_TRUE(closed.isBacklog(cable, {late, 1, true}));
    EXPECT_EQ(closed.dropped(), 1u);
    closed.forget(cable);
    EXPECT_FALSE(closed.isBacklog(cable, {late + 1 * ms, 1, true}));
}

// Read whole, a backlog ends without waiting for the next touch: once nothing came for a moment
// after the let-go or its last sample, and no read left bytes behind it.
TEST(PenBacklog, EndsOnceWhatWaitedHasBeenRead) {
    const uint64_t late = due + 10'000 * ms;
    const uint64_t read = PenBacklog::readNanos;
    struct Case {
        const char* name;
        std::vector<PenBacklog::Arrival> arrivals;
        uint64_t settleAt;
        bool ends;
    };
    const Case cases[] = {
        {"nothing waited", {}, late + read, true},
        {"nothing waited, a moment too soon", {}, late + read - 1, false},
        {"the last read left nothing behind",
         {{late, 7, true}, {late + 2 * ms, 8, false}},
         late + 2 * ms + read,
         true},
        {"a moment after the last sample", {{late, 7, false}}, late + read - 1, false},
        {"its last read left bytes behind", {{late, 7, true}}, late + 10 * read, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PenBacklog backlog;
        backlog.letGo(cable, due, late);
        for (const auto& arrival : c.arrivals)
            EXPECT_TRUE(backlog.isBacklog(cable, arrival));
        EXPECT_EQ(backlog.settle(c.settleAt), c.ends);
        EXPECT_EQ(backlog.catchingUp().has_value(), !c.ends);
        EXPECT_EQ(backlog.dropped(), c.arrivals.size());
        if (c.ends) {
            // The next touch is drawn from its first sample.
            EXPECT_FALSE(backlog.isBacklog(cable, {c.settleAt + 1 * ms, 9, false}));
            EXPECT_FALSE(backlog.settle(c.settleAt + 10 * read));
        }
    }
    // A let-go on time leaves nothing to end.
    PenBacklog onTime;
    onTime.letGo(cable, due, due + 100 * ms);
    EXPECT_FALSE(onTime.settle(due + 10'000 * ms));
}
