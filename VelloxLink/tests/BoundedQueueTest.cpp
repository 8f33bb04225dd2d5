#include "VelloxLink/BoundedQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vellox::link;

namespace {

// The values by index, oldest first; a walk with forEach must see the same.
template <typename T> std::vector<T> contents(const BoundedQueue<T>& queue) {
    std::vector<T> out, walked;
    for (std::size_t i = 0; i < queue.size(); ++i)
        out.push_back(queue[i]);
    queue.forEach([&walked](const T& value) { walked.push_back(value); });
    EXPECT_EQ(walked, out);
    return out;
}

}  // namespace

TEST(BoundedQueue, KeepsOrderAcrossTheWrapAndForgetsTheOldestWhenFull) {
    BoundedQueue<int> queue(3);
    EXPECT_TRUE(queue.empty());
    queue.pop_front();  // nothing to take: no harm
    for (int i = 1; i <= 3; ++i)
        queue.push_back(i);
    queue.pop_front();
    queue.push_back(4);  // lands in the first slot again
    EXPECT_EQ(contents(queue), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(queue.front(), 2);
    EXPECT_EQ(queue.back(), 4);
    queue.push_back(5);
    EXPECT_EQ(contents(queue), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(queue.size(), queue.capacity());

    // Removal keeps the order of the rest, wherever the ring starts.
    queue.eraseIf([](int value) { return value == 4; });
    EXPECT_EQ(contents(queue), (std::vector<int>{3, 5}));
    queue.push_back(6);
    queue.push_back(7);
    EXPECT_EQ(contents(queue), (std::vector<int>{5, 6, 7}));
    queue.clear();
    EXPECT_TRUE(queue.empty());
    queue.push_back(8);
    EXPECT_EQ(contents(queue), (std::vector<int>{8}));
}

TEST(BoundedQueue, LetsGoOfWhatRemovedValuesHold) {
    auto held = std::make_shared<int>(1);
    BoundedQueue<std::shared_ptr<int>> queue(2);
    queue.push_back(held);
    queue.push_back(held);
    queue.pop_front();
    queue.eraseIf([](const std::shared_ptr<int>&) { return true; });
    EXPECT_EQ(held.use_count(), 1);
}

// The ring is filled as values come: pops, removals and a clear before it is whole leave the
// order right, and it wraps as usual once it is.
TEST(BoundedQueue, KeepsOrderWhileItsStorageIsStillFilling) {
    BoundedQueue<int> queue(4);
    queue.push_back(1);
    queue.push_back(2);
    queue.pop_front();
    queue.push_back(3);
    EXPECT_EQ(contents(queue), (std::vector<int>{2, 3}));
    queue.eraseIf([](int value) { return value == 2; });
    queue.push_back(4);
    EXPECT_EQ(contents(queue), (std::vector<int>{3, 4}));
    queue.clear();
    for (int i = 5; i <= 10; ++i)
        queue.push_back(i);
    EXPECT_EQ(contents(queue), (std::vector<int>{7, 8, 9, 10}));
    queue.pop_front();
    queue.push_back(11);
    EXPECT_EQ(contents(queue), (std::vector<int>{8, 9, 10, 11}));
}
