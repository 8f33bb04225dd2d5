/*
 * Checks the queue that holds outgoing bytes until the socket takes them. The tests append data
 * and drain it through lambdas that play the socket's write, whose return value decides whether
 * draining goes on, pauses or fails. Written bytes are first counted in `head`, while `pending`
 * still holds them.
 */
#include "VelloxUSB/UsbOutbox.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vellox::usb;

TEST(UsbOutbox, HoldsAtMost256KiBAndDropsTheWrittenPartOnlyWhenBytesCome) {
    UsbOutbox outbox;
    EXPECT_TRUE(outbox.append({}));
    EXPECT_TRUE(outbox.isEmpty());
    EXPECT_TRUE(outbox.append(std::vector<uint8_t>(UsbOutbox::limit, 1)));
    EXPECT_FALSE(outbox.append(std::vector<uint8_t>{2}));
    EXPECT_EQ(outbox.queuedCount(), UsbOutbox::limit);

    // The socket takes part of the queue.
    int calls = 0;
    EXPECT_TRUE(outbox.drain([&](std::span<const uint8_t>) -> std::optional<std::size_t> {
        return calls++ == 0 ? 1000 : 0;  // then the socket is full
    }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(outbox.head, 1000u);
    EXPECT_EQ(outbox.pending.size(), UsbOutbox::limit);  // kept until new bytes come

    // After 1000 written bytes, limit - 1000 are still queued: 1001 more would pass the limit by
    // one, 1000 fill it exactly. The accepted append drops the written part, so `head` returns to
    // 0.
    EXPECT_FALSE(outbox.append(std::vector<uint8_t>(1001, 3)));
    EXPECT_TRUE(outbox.append(std::vector<uint8_t>(1000, 3)));
    EXPECT_EQ(outbox.head, 0u);
    EXPECT_EQ(outbox.queuedCount(), UsbOutbox::limit);
    EXPECT_EQ(outbox.pending.back(), 3);
}

TEST(UsbOutbox, DrainWritesUntilEmptyOrRefusedAndFailsOnErrors) {
    UsbOutbox outbox;
    outbox.append(std::vector<uint8_t>{1, 2, 3, 4, 5});
    std::vector<uint8_t> written;
    EXPECT_TRUE(outbox.drain([&](std::span<const uint8_t> bytes) -> std::optional<std::size_t> {
        written.push_back(bytes[0]);  // one byte a call
        return 1;
    }));
    EXPECT_EQ(written, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(outbox.isEmpty());
    EXPECT_EQ(outbox.pending.capacity(), 0u);  // a new empty array once all was written

    outbox.append(std::vector<uint8_t>{1, 2});
    EXPECT_FALSE(
        outbox.drain([](std::span<const uint8_t>) { return std::optional<std::size_t>(); }));
    // A count of 3 for a 2-byte span fails just like no value, and neither consumes anything.
    EXPECT_FALSE(
        outbox.drain([](std::span<const uint8_t>) { return std::optional<std::size_t>(3); }));
    EXPECT_EQ(outbox.queuedCount(), 2u);
}
