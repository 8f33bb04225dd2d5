/*
 * Decides which queued bytes go out next. Callers fill the lanes, then next() tries the pen slot
 * and, when no pen can go, falls through to transitions, control records and bulk in that order.
 * Handing out an item takes an in-flight slot that the matching completion call gives back;
 * without those calls the control stream stalls at its limit, while pen slots also free themselves
 * by age.
 */
#include "VelloxLink/LaneScheduler.h"

#include <algorithm>

namespace vellox::link {

namespace {

constexpr std::size_t compactFromIndex = 64;

}  // namespace

void LaneScheduler::Lane::push(std::vector<uint8_t> record) {
    if (head > 0 && head == records.size()) {
        records.clear();  // keeps the storage
        head = 0;
    }
    records.push_back(std::move(record));
}

std::vector<uint8_t> LaneScheduler::Lane::take() {
    const std::size_t index = head;
    std::vector<uint8_t> record = std::move(records[index]);
    head = index + 1;
    // Compacts once the handed-out prefix is more than half the array, so fewer records are moved
    // than dropped. At index 64, 129 records lose 65 and move 64, while 130 records wait.
    if (index >= compactFromIndex && records.size() < 2 * (index + 1)) {
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    return record;
}

void LaneScheduler::Lane::clear() {
    records.clear();
    head = 0;
}

LaneScheduler::LaneScheduler(int controlCapacity, int controlInFlightLimit, int bulkByteCapacity,
                             int penInFlightLimit)
    : controlCapacity_(std::clamp(controlCapacity, 1, 1024)),
      controlInFlightLimit_(std::clamp(controlInFlightLimit, 1, 64)),
      bulkByteCapacity_(std::clamp(bulkByteCapacity, 0, 1'048'576)),
      penInFlightLimit_(std::clamp(penInFlightLimit, 1, 64)) {}

void LaneScheduler::offerPen(std::vector<uint8_t> datagram) {
    if (pen_) ++penSuperseded_;
    pen_ = std::move(datagram);
    // A fresh datagram has not been held yet; the flag makes next() count a waiting one once,
    // however often it is polled.
    pendingPenHeld_ = false;
}

void LaneScheduler::enqueueTransition(std::vector<uint8_t> record) {
    if (transitions_.size() >= transitionCapacity) {
        transitions_.pop_front();
        ++transitionsDropped_;
    }
    transitions_.push_back(std::move(record));
}

bool LaneScheduler::enqueueControl(std::vector<uint8_t> record) {
    if (control_.backlog() >= static_cast<std::size_t>(controlCapacity_)) return false;
    control_.push(std::move(record));
    return true;
}

bool LaneScheduler::enqueueBulk(const std::vector<std::vector<uint8_t>>& batch) {
    std::size_t total = 0;
    for (const auto& record : batch)
        total += record.size();
    const auto capacity = static_cast<std::size_t>(bulkByteCapacity_);
    // The first test keeps capacity - total from wrapping. With 262,144 allowed and 200,000
    // queued, a batch of 62,144 fits and 62,145 is refused.
    if (total > capacity || queuedBulkBytes_ > capacity - total) return false;
    for (const auto& record : batch) {
        if (!record.empty()) bulk_.push(record);
    }
    queuedBulkBytes_ += total;
    return true;
}

void LaneScheduler::clearBulk() {
    bulk_.clear();
    queuedBulkBytes_ = 0;
}

std::optional<LaneScheduler::Item> LaneScheduler::next(uint64_t now) {
    if (pen_) {
        // A send that has not completed within 50 ms no longer counts; stamps at or after now
        // (a clock that stepped back) stay.
        std::erase_if(penInFlight_,
                      [now](uint64_t t) { return now > t && now - t >= penExpiryNanos; });
        if (penInFlight_.size() < static_cast<std::size_t>(penInFlightLimit_)) {
            std::vector<uint8_t> bytes = std::move(*pen_);
            pen_.reset();
            pendingPenHeld_ = false;
            penInFlight_.push_back(now);
            return Pen{std::move(bytes)};
        }
        if (!pendingPenHeld_) {
            pendingPenHeld_ = true;
            ++penHeld_;
        }
    }
    // Tested after the pen lane, so a full control stream does not stop pen datagrams.
    if (controlInFlight_ >= controlInFlightLimit_) return std::nullopt;
    if (!transitions_.empty()) {
        std::vector<uint8_t> record = std::move(transitions_.front());
        transitions_.pop_front();
        ++controlInFlight_;
        return Control{std::move(record)};
    }
    if (control_.backlog() > 0) {
        ++controlInFlight_;
        return Control{control_.take()};
    }
    if (bulk_.backlog() > 0) {
        std::vector<uint8_t> record = bulk_.take();
        queuedBulkBytes_ -= std::min(queuedBulkBytes_, record.size());
        ++controlInFlight_;
        return Control{std::move(record)};
    }
    return std::nullopt;
}

void LaneScheduler::penSendCompleted() {
    // Completions do not say which send finished, so the oldest stamp goes; the deque may already
    // be empty because stamps expire.
    if (!penInFlight_.empty()) penInFlight_.pop_front();
}

void LaneScheduler::controlSendCompleted() {
    if (controlInFlight_ > 0) --controlInFlight_;
}

}  // namespace vellox::link
