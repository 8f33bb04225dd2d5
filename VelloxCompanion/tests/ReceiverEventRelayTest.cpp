// The receiver's events on their way to the main queue: a flood of status records leaves one
// waiting, the newest is delivered once the main queue takes the last and the spacing has passed,
// and nothing overtakes.

#include "VelloxCompanion/ReceiverEventRelay.h"

#include "Platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox;
using receiver::ReceiverEvent;

namespace {

class Relay : public ::testing::Test {
protected:
    ReceiverEvent status(int64_t packets) {
        receiver::ReceiverStatus record = receiver::ReceiverStatus::blank();
        record.packets = packets;
        return ReceiverEvent{ReceiverEvent::Status{record}};
    }
    static ReceiverEvent log(std::string text) {
        return ReceiverEvent{ReceiverEvent::Log{receiver::ReceiverLogLevel::info, std::move(text)}};
    }
    // Runs both queues until neither has anything left.
    void drain() {
        while (main.runReady() + receiverQueue.runReady() > 0) {
        }
    }

    static constexpr uint64_t spacing = companion::ReceiverEventRelay::statusSpacing;

    platform::ManualQueue main{"main"};
    platform::ManualQueue receiverQueue{"vellox.receiver"};
    std::vector<std::string> seen;  // what the main queue saw: "s<packets>", "l<text>"
    std::shared_ptr<companion::ReceiverEventRelay> relay =
        companion::ReceiverEventRelay::make(receiverQueue, main, [this](const ReceiverEvent& e) {
            if (const auto* s = std::get_if<ReceiverEvent::Status>(&e.value))
                seen.push_back(std::string("s").append(std::to_string(s->status.packets)));
            if (const auto* l = std::get_if<ReceiverEvent::Log>(&e.value))
                seen.push_back("l" + l->text);
        });
};

TEST_F(Relay, AFloodOfStatusRecordsLeavesOneWaitingAndDeliversTheNewestAfterIt) {
    for (int64_t packet = 1; packet <= 10'000; ++packet)
        relay->relay(status(packet));
    EXPECT_EQ(main.runReady(), 1u) << "one record waits on the main queue, not ten thousand";
    EXPECT_EQ(seen, (std::vector<std::string>{"s1"}));
    EXPECT_EQ(main.runReady(), 0u) << "the next waits until the main queue has taken this one";

    drain();
    receiverQueue.advance(spacing);
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s10000"}));

    // Quiet again: the next record goes straight through.
    receiverQueue.advance(spacing);
    relay->relay(status(10'001));
    EXPECT_EQ(main.runReady(), 1u);
    EXPECT_EQ(seen.back(), "s10001");
}

// A pen at 240 samples a second raises a record every 4 ms; the main queue is woken for one every
// spacing (a quarter second), the newest, and one last record comes after the pen stops.
TEST_F(Relay, RecordsReachTheMainQueueAtMostOncePerSpacing) {
    constexpr uint64_t sample = 4'166'667;
    std::size_t wakes = 0;
    for (int64_t packet = 1; packet <= 240; ++packet) {
        relay->relay(status(packet));
        wakes += main.runReady();
        receiverQueue.advance(sample);
        wakes += main.runReady();
    }
    receiverQueue.advance(spacing);
    wakes += main.runReady();
    // One second of pen: one record per spacing, and the last.
    const std::size_t perSecond = 1'000'000'000 / spacing;
    EXPECT_LE(wakes, perSecond + 1);
    EXPECT_GE(wakes, perSecond - 1);
    EXPECT_EQ(seen.front(), "s1");
    EXPECT_EQ(seen.back(), "s240");
}

// Any change beyond the counts a pen packet moves goes at once, spacing or not, when nothing waits
// on the main queue; it never overtakes a record that waits there.
TEST_F(Relay, ARecordThatChangesMoreThanCountsIsNotHeldForTheSpacing) {
    const auto linked = [this](int64_t packets, int64_t links) {
        auto event = status(packets);
        std::get<ReceiverEvent::Status>(event.value).status.links = links;
        return event;
    };
    relay->relay(linked(1, 0));
    EXPECT_EQ(main.runReady(), 1u);
    relay->relay(linked(2, 1));
    EXPECT_EQ(main.runReady(), 1u) << "a link came: at once";
    relay->relay(linked(3, 1));
    EXPECT_EQ(main.runReady(), 0u) << "counts alone: held for the spacing";
    relay->relay(linked(4, 0));
    EXPECT_EQ(main.runReady(), 1u) << "the link went: at once, and the held record with it";
    EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s2", "s4"}));
    // The record it replaced is never shown after it, once the spacing has passed.
    receiverQueue.advance(spacing);
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s2", "s4"}));

    // While a record waits on the main queue, the next waits behind it, whatever it changes.
    relay->relay(linked(5, 1));
    relay->relay(linked(6, 0));
    EXPECT_EQ(main.runReady(), 1u);
    EXPECT_EQ(seen.back(), "s5");
    drain();
    EXPECT_EQ(seen.back(), "s6");
}

// A receiver at rest publishes a record now and then (a countdown's second); taking it must not
// wake the receiver's queue once more, while a record held behind it still gets there.
TEST_F(Relay, TakingTheOnlyWaitingRecordPostsNothingBackAndAHeldOneStillFollows) {
    relay->relay(status(1));
    EXPECT_EQ(main.runReady(), 1u);
    EXPECT_EQ(receiverQueue.runReady(), 0u) << "nothing held: the receiver is not woken";

    receiverQueue.advance(spacing);
    relay->relay(status(2));
    relay->relay(status(3));
    receiverQueue.advance(spacing);
    EXPECT_EQ(main.runReady(), 1u);
    EXPECT_EQ(receiverQueue.runReady(), 1u) << "a record is held: the receiver sends it on";
    EXPECT_EQ(main.runReady(), 1u);
    EXPECT_EQ(receiverQueue.runReady(), 0u);
    EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s2", "s3"}));
}

TEST_F(Relay, OtherEventsAreNeverDroppedAndNoRecordOvertakesOrFollowsThemOutOfOrder) {
    relay->relay(status(1));
    relay->relay(status(2));
    relay->relay(status(3));
    relay->relay(log("a"));
    relay->relay(log("b"));
    relay->relay(status(4));
    relay->relay(status(5));
    relay->relay(log("c"));
    relay->relay(status(6));
    drain();
    receiverQueue.advance(spacing);
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"s1", "s3", "la", "lb", "s5", "lc", "s6"}));
}

}  // namespace
