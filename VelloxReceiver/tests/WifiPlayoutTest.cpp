#include "VelloxReceiver/WifiPlayout.h"

#include "Platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vellox;
using namespace vellox::receiver;

namespace {

constexpr uint64_t ms = 1'000'000;

// A sample told apart by its sequence, sent 8 ms after the one before it.
PlayoutItem sample(uint8_t sequence, uint64_t excess, uint64_t receivedAt) {
    PlayoutItem item;
    item.bytes[4] = sequence;
    item.receivedAt = receivedAt;
    item.timing = link::PenSampleTiming{sequence * 8 * ms, excess};
    return item;
}

class WifiPlayoutTest : public ::testing::Test {
protected:
    struct Delivery {
        uint8_t sequence;
        uint64_t at;
        bool operator==(const Delivery&) const = default;
    };

    WifiPlayoutTest() { make(); }

    // A fresh buffer whose timer runs only while `open` holds.
    void make() {
        playout = std::make_unique<WifiPlayout>(
            queue,
            [this](const PlayoutItem& item) {
                if (item.bytes[4] > 20) delivered.push_back({item.bytes[4], queue.now()});
                if (onDelivery) onDelivery(item);
            },
            [this](std::function<void()> step) {
                return [this, step = std::move(step)] {
                    if (*open) step();
                };
            });
    }

    void admit(uint8_t sequence, uint64_t excess, bool transition = false) {
        queue.runSync([&] {
            playout->admit(sample(sequence, excess, queue.now()), transition, queue.now());
        });
    }
    // Late samples, 1 to 20, until the buffer holds early ones back; only what follows them is
    // kept in `delivered`.
    void warmUp() {
        for (uint8_t sequence = 1; sequence <= 20; ++sequence) {
            admit(sequence, 10 * ms);
            queue.advance(8 * ms);
        }
        ASSERT_GT(playout->targetDelay(queue.now()), 0u);
    }
    std::vector<uint8_t> sequences() const {
        std::vector<uint8_t> out;
        for (const auto& delivery : delivered)
            out.push_back(delivery.sequence);
        return out;
    }

    platform::ManualQueue queue{"vellox.receiver"};
    std::shared_ptr<bool> open = std::make_shared<bool>(true);
    std::vector<Delivery> delivered;
    std::function<void(const PlayoutItem&)> onDelivery;
    std::unique_ptr<WifiPlayout> playout;
};

TEST_F(WifiPlayoutTest, HoldsAnEarlySampleUntilItsDueTimeAndATransitionLetsAllOut) {
    warmUp();
    admit(21, 0);
    const auto due = playout->buffer().nextDue();
    ASSERT_TRUE(due);
    EXPECT_GT(*due, queue.now());
    queue.advanceTo(*due - 1);
    EXPECT_TRUE(delivered.empty()) << "not before its due time";
    queue.advanceTo(*due);
    EXPECT_EQ(delivered, (std::vector<Delivery>{{21, *due}})) << "the timer delivers it, no later";

    // Two held samples go out with a transition, at once and in order.
    delivered.clear();
    admit(22, 0);
    admit(23, 0);
    EXPECT_TRUE(delivered.empty());
    admit(24, 0, true);
    EXPECT_EQ(sequences(), (std::vector<uint8_t>{22, 23, 24}));
    EXPECT_EQ(playout->buffer().waitingCount(), 0u);
}

// A delivery that admits a transition gets it delivered within its own turn; the outer round
// then hands over the rest of its own samples, each exactly once.
TEST_F(WifiPlayoutTest, ADeliveryThatAdmitsMoreHandsOverOnlyItsOwn) {
    warmUp();
    admit(21, 0);
    admit(22, 0);
    onDelivery = [&](const PlayoutItem& item) {
        if (item.bytes[4] != 21) return;
        playout->admit(sample(30, 0, queue.now()), true, queue.now());
    };
    admit(23, 0, true);
    EXPECT_EQ(sequences(), (std::vector<uint8_t>{21, 30, 22, 23}));
    queue.advance(50 * ms);
    EXPECT_EQ(delivered.size(), 4u);
}

// What keeps a held sample from ever being delivered.
TEST_F(WifiPlayoutTest, AHeldSampleIsForgottenRemovedOrStoppedOrGuarded) {
    struct Case {
        const char* name;
        std::function<void()> act;
        bool delivered;
    };
    const Case cases[] = {
        {"nothing: the timer delivers it", [] {}, true},
        {"its peer went",
         [this] {
             playout->removeAll([](const PlayoutItem& item) { return item.bytes[4] == 21; });
         },
         false},
        {"the timer stopped", [this] { playout->stopTimer(); }, false},
        {"the owner is gone", [this] { *open = false; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *open = true;
        delivered.clear();
        make();
        warmUp();
        admit(21, 0);
        ASSERT_TRUE(delivered.empty());
        queue.runSync(c.act);
        queue.advance(100 * ms);
        EXPECT_EQ(!delivered.empty(), c.delivered);
    }
}

}  // namespace
