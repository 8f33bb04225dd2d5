#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellox::link {

// A first-in first-out queue of at most `capacity` values in one ring of storage, taken at the
// first push and kept from then on, so the per-sample bookkeeping of the Wi-Fi pen path (playout,
// hold and delay histories) allocates nothing in steady state. The storage is reserved whole and
// filled as values come, so a queue that holds few values never writes the rest of it. A push onto
// a full queue forgets the oldest value. Values must be default-constructible and copyable or
// movable.
template <typename T> class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity);

    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // i from 0 (the oldest) to size() − 1.
    T& operator[](std::size_t i);
    const T& operator[](std::size_t i) const;
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[count_ - 1]; }

    void push_back(T value);
    void pop_front();
    void clear();
    // Removes the values the predicate accepts, keeping the order of the rest.
    template <typename Predicate> void eraseIf(Predicate&& accepts);
    // Calls visit with each value, oldest first: a walk over the storage in at most two runs,
    // without working out each value's slot.
    template <typename Visit> void forEach(Visit&& visit) const;

private:
    std::size_t slot(std::size_t i) const;

    std::size_t capacity_;
    std::vector<T> ring_;
    std::size_t start_ = 0;
    std::size_t count_ = 0;
};

template <typename T>
BoundedQueue<T>::BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

template <typename T> std::size_t BoundedQueue<T>::slot(std::size_t i) const {
    const std::size_t at = start_ + i;
    return at >= capacity_ ? at - capacity_ : at;
}

template <typename T> T& BoundedQueue<T>::operator[](std::size_t i) {
    return ring_[slot(i)];
}

template <typename T> const T& BoundedQueue<T>::operator[](std::size_t i) const {
    return ring_[slot(i)];
}

template <typename T> void BoundedQueue<T>::push_back(T value) {
    if (ring_.capacity() < capacity_) ring_.reserve(capacity_);
    if (count_ == capacity_) pop_front();
    // Until the ring is whole, the values sit in [start_, ring_.size()) and never wrap.
    const std::size_t at = slot(count_);
    if (at == ring_.size()) {
        ring_.push_back(std::move(value));
    } else {
        ring_[at] = std::move(value);
    }
    count_ += 1;
}

template <typename T> void BoundedQueue<T>::pop_front() {
    if (count_ == 0) return;
    // Let go of what the value holds; a value that holds nothing is simply written over later.
    if constexpr (!std::is_trivially_destructible_v<T>) ring_[start_] = T{};
    start_ = slot(1);
    count_ -= 1;
}

template <typename T> void BoundedQueue<T>::clear() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
        while (count_ > 0)
            pop_front();
    }
    count_ = 0;
    start_ = 0;
}

template <typename T>
template <typename Predicate>
void BoundedQueue<T>::eraseIf(Predicate&& accepts) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (accepts(static_cast<const T&>((*this)[i]))) continue;
        if (kept != i) (*this)[kept] = std::move((*this)[i]);
        kept += 1;
    }
    for (std::size_t i = kept; i < count_; ++i)
        (*this)[i] = T{};
    count_ = kept;
}

template <typename T> template <typename Visit> void BoundedQueue<T>::forEach(Visit&& visit) const {
    const std::size_t firstRun = std::min(count_, capacity_ - start_);
    for (std::size_t at = start_; at < start_ + firstRun; ++at)
        visit(ring_[at]);
    for (std::size_t at = 0; at < count_ - firstRun; ++at)
        visit(ring_[at]);
}

}  // namespace vellox::link
