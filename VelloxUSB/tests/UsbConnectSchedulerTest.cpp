/*
 * Tests the verdicts of UsbDeviceFilter and the waiting, connecting and given-up states of
 * UsbConnectScheduler. The scheduler receives the time as an argument, in nanoseconds, so hundreds
 * of retries run without sleeping. A device enters through attach, is handed out by due when its
 * instant comes, and returns through connectFailed or refused, which set a new instant or give up.
 * A successful connection clears the attempt count, forgive takes refusals back, and detach drops
 * the device with its counts.
 */
#include "VelloxUSB/UsbConnectScheduler.h"
#include "VelloxUSB/UsbDeviceFilter.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vellox::usb;
using Scheduler = UsbConnectScheduler;

namespace {

constexpr uint64_t ms = 1'000'000;

// A cable device with the one product ID in these tests that the strict filter accepts, so tests
// need to vary only the id.
UsbDevice device(int64_t id) {
    return UsbDevice{id, "USB", 0x12AB, std::nullopt};
}

std::vector<int64_t> ids(const std::vector<UsbDevice>& devices) {
    std::vector<int64_t> out;
    for (const auto& d : devices)
        out.push_back(d.deviceID);
    return out;
}

}  // namespace

TEST(UsbDeviceFilter, AcceptsOnlyCableiPadsUnlessAnyProductIsAllowed) {
    struct Case {
        std::optional<std::string> connectionType;
        std::optional<int64_t> productID;
        UsbDeviceFilter::Verdict strict, any;
    };
    using V = UsbDeviceFilter::Verdict;
    // Allowing any product lifts only the product check: a wrong or missing connection type is
    // refused in both modes. The type is compared exactly, so lower-case "usb" fails, and a
    // missing product ID counts as not an iPad.
    for (const auto& c : std::vector<Case>{
             {"USB", 0x12AB, V::accept, V::accept},
             {"USB", 0x12A8, V::notAniPad, V::accept},
             {"USB", std::nullopt, V::notAniPad, V::accept},
             {"Network", 0x12AB, V::notUSB, V::notUSB},
             {"usb", 0x12AB, V::notUSB, V::notUSB},
             {std::nullopt, 0x12AB, V::notUSB, V::notUSB},
         }) {
        UsbDevice d{1, c.connectionType, c.productID, std::nullopt};
        EXPECT_EQ(UsbDeviceFilter{}.verdict(d), c.strict);
        EXPECT_EQ(UsbDeviceFilter{true}.verdict(d), c.any);
    }
    EXPECT_STREQ(textForm(V::notAniPad), "notAniPad");
}

TEST(UsbConnectScheduler, TracksAtMostEightDevicesOnce) {
    Scheduler scheduler;
    for (int64_t id = 1; id <= 8; ++id)
        EXPECT_EQ(scheduler.attach(device(id), 0), Scheduler::Attach::tracked);
    // The ninth device is turned away without a trace; the detach below frees a place, and the
    // same id is then accepted.
    EXPECT_EQ(scheduler.attach(device(9), 0), Scheduler::Attach::full);
    EXPECT_FALSE(scheduler.isTracked(9));
    EXPECT_TRUE(scheduler.detach(3));
    EXPECT_FALSE(scheduler.detach(3));
    EXPECT_EQ(scheduler.attach(device(9), 0), Scheduler::Attach::tracked);

    // Attaching a tracked id keeps everything, even a device given up on.
    for (int i = 0; i < 5; ++i)
        scheduler.refused(9, 0);
    // Same id, different serial number: the entry keeps the device as first attached, along with
    // its GaveUp state and its five refusals.
    UsbDevice renamed = device(9);
    renamed.serialNumber = "other";
    EXPECT_EQ(scheduler.attach(renamed, 100), Scheduler::Attach::alreadyTracked);
    EXPECT_EQ(scheduler.state(9), Scheduler::State(Scheduler::GaveUp{}));
    EXPECT_EQ(scheduler.entries().at(9).device, device(9));
    EXPECT_EQ(scheduler.refusals(9), 5);
}

TEST(UsbConnectScheduler, DueReturnsWaitingDevicesInIdOrderAtTheirInstant) {
    Scheduler scheduler;
    // Attached as 7 then 2, so the order 2, 7 below can only come from the ids.
    scheduler.attach(device(7), 100);
    scheduler.attach(device(2), 100);
    EXPECT_EQ(scheduler.nextDue(), 100u);
    // The instant is inclusive: nothing at 99, both devices at 100.
    EXPECT_TRUE(scheduler.due(99).empty());
    EXPECT_EQ(ids(scheduler.due(100)), (std::vector<int64_t>{2, 7}));
    // due does more than look up: it moves each device it returns to Connecting and counts the
    // attempt, with no further call by the owner.
    EXPECT_EQ(scheduler.state(2), Scheduler::State(Scheduler::Connecting{}));
    EXPECT_EQ(scheduler.attempts(2), 1);
    EXPECT_TRUE(scheduler.due(1000).empty());  // connecting is not due again
    EXPECT_FALSE(scheduler.nextDue());
    EXPECT_FALSE(scheduler.state(3));
    EXPECT_EQ(scheduler.deviceIDs(), (std::vector<int64_t>{2, 7}));
}

TEST(UsbConnectScheduler, FailuresBackOffThenSlowDownAfter300Attempts) {
    Scheduler scheduler;
    scheduler.attach(device(1), 0);
    uint64_t now = 0;
    std::vector<uint64_t> delays;
    // Runs past attempt 300 to see the delay on both sides of the change. Delays are stored from
    // index 0, so delays[299] belongs to attempt 300.
    for (int attempt = 1; attempt <= 302; ++attempt) {
        ASSERT_EQ(ids(scheduler.due(now)), (std::vector<int64_t>{1})) << attempt;
        scheduler.connectFailed(1, now);
        // std::get throws if the device is not Waiting, which fails the test.
        uint64_t due = std::get<Scheduler::Waiting>(*scheduler.state(1)).due;
        delays.push_back(due - now);
        // One nanosecond early must return nothing; the next round then asks at the exact instant.
        EXPECT_TRUE(scheduler.due(due - 1).empty());
        now = due;
    }
    EXPECT_EQ(delays[0], 250 * ms);
    EXPECT_EQ(delays[1], 500 * ms);
    EXPECT_EQ(delays[2], 1000 * ms);
    EXPECT_EQ(delays[3], 1000 * ms);
    EXPECT_EQ(delays[298], 1000 * ms);  // the failure of attempt 299
    EXPECT_EQ(delays[299], 5000 * ms);  // from the failure of attempt 300 on
    EXPECT_EQ(delays[301], 5000 * ms);

    // A link that was up and went down is retried after 250 ms.
    scheduler.due(now);
    // Clears the 303 attempts made so far; otherwise the next failure would wait 5000 ms instead
    // of starting again at 250.
    scheduler.connected(1);
    EXPECT_EQ(scheduler.attempts(1), 0);
    scheduler.connectFailed(1, now);
    EXPECT_EQ(scheduler.state(1), Scheduler::State(Scheduler::Waiting{now + 250 * ms}));
}

TEST(UsbConnectScheduler, TheFifthRefusalGivesUpForGood) {
    Scheduler scheduler;
    scheduler.attach(device(4), 0);
    for (int refusal = 1; refusal <= 4; ++refusal) {
        // The largest possible time makes a waiting device due whatever its instant, so the loop
        // need not follow the delays.
        scheduler.due(UINT64_MAX);
        // Connecting clears attempts but not refusals, so the count still climbs from 1 to 4
        // although every round connects.
        scheduler.connected(4);
        scheduler.refused(4, 1000);
        // The wait after a refusal is a fixed 2000 ms from the time passed in; it does not grow as
        // the delay after failures does.
        EXPECT_EQ(scheduler.state(4), Scheduler::State(Scheduler::Waiting{1000 + 2000 * ms}));
        EXPECT_EQ(scheduler.refusals(4), refusal);
    }
    scheduler.due(UINT64_MAX);
    scheduler.refused(4, 1000);
    EXPECT_EQ(scheduler.state(4), Scheduler::State(Scheduler::GaveUp{}));
    // A failure reported late must not put a given-up device back to Waiting.
    scheduler.connectFailed(4, 2000);
    EXPECT_EQ(scheduler.state(4), Scheduler::State(Scheduler::GaveUp{}));
    EXPECT_TRUE(scheduler.due(UINT64_MAX).empty());

    // Plugged in again: fresh counts.
    scheduler.detach(4);
    // detach removed the entry together with its refusals, so the device starts at 0 and is due at
    // its attach time.
    scheduler.attach(device(4), 5000);
    EXPECT_EQ(scheduler.refusals(4), 0);
    EXPECT_EQ(ids(scheduler.due(5000)), (std::vector<int64_t>{4}));
}

// Refusals the owner takes back (their cause is gone): a device given up on is due at once when it
// has a refusal to spare, as is one waiting out the delay after a refusal; the rest keep counting.
TEST(UsbConnectScheduler, RefusalsTakenBackMakeTheDeviceDueAtOnce) {
    struct Case {
        const char* name;
        int refusedBefore;
        int takenBack;
        std::optional<Scheduler::State> after;  // nothing: as before
        int64_t refusalsLeft;
    };
    const Case cases[] = {
        {"given up, all taken back", 5, 5, Scheduler::Waiting{9000}, 0},
        {"given up, one taken back", 5, 1, Scheduler::Waiting{9000}, 4},
        {"given up, more taken back than counted", 5, 8, Scheduler::Waiting{9000}, 0},
        {"waiting after a refusal", 2, 2, Scheduler::Waiting{9000}, 0},
        {"given up, none taken back", 5, 0, std::nullopt, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler;
        scheduler.attach(device(4), 0);
        // Five rounds end in GaveUp, two in Waiting until 2,000,001,000, so forgive is tried from
        // both states.
        for (int refusal = 0; refusal < c.refusedBefore; ++refusal) {
            scheduler.due(UINT64_MAX);
            scheduler.refused(4, 1000);
        }
        const auto before = scheduler.state(4);
        // The count stops at zero: taking 8 from 5 leaves 0. Taking back none must not revive a
        // given-up device, although a new time is passed.
        scheduler.forgive(4, c.takenBack, 9000);
        EXPECT_EQ(scheduler.state(4), c.after ? c.after : before);
        EXPECT_EQ(scheduler.refusals(4), c.refusalsLeft);
    }

    // What is left still counts: one taken back, the next refusal gives up again.
    Scheduler scheduler;
    scheduler.attach(device(4), 0);
    for (int refusal = 0; refusal < 5; ++refusal) {
        scheduler.due(UINT64_MAX);
        scheduler.refused(4, 1000);
    }
    // Leaves 4 of 5 refusals, so the device may try once more and the single refusal below is the
    // fifth again.
    scheduler.forgive(4, 1, 9000);
    EXPECT_EQ(ids(scheduler.due(9000)), (std::vector<int64_t>{4}));
    scheduler.refused(4, 9000);
    EXPECT_EQ(scheduler.state(4), Scheduler::State(Scheduler::GaveUp{}));
}

TEST(UsbConnectScheduler, UntrackedIdsChangeNothing) {
    Scheduler scheduler;
    // One tracked device gives the comparison something to protect: a call for id 2 that touched
    // id 1 would show up as well as one that added an entry.
    scheduler.attach(device(1), 0);
    Scheduler before = scheduler;
    scheduler.connected(2);
    scheduler.connectFailed(2, 0);
    scheduler.refused(2, 0);
    scheduler.forgive(2, 1, 0);
    EXPECT_EQ(scheduler, before);
}
