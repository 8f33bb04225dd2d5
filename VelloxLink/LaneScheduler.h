#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vellox::link {

// What a QUIC link sends next and when it must wait. Four lanes with fixed priorities: the pen
// lane (only the newest pen datagram; an unsent one is replaced), pen transitions, single control
// records and bulk batches. Pen datagrams go on the datagram flow, limited by how many are still
// in flight; everything else shares the control stream and one in-flight limit, so a long bulk
// transfer never holds back a pong or a transition for long.
//
// A plain value: the owner queues, calls next() until it returns nothing, performs each send and
// reports every completion (a control item it cannot send is dropped and reported completed at
// once). Lives on its owner's queue (the receiver's on the Mac).
class LaneScheduler {
public:
    static constexpr int defaultControlCapacity = 32;
    static constexpr int defaultControlInFlightLimit = 4;
    static constexpr int defaultBulkByteCapacity = 262'144;
    static constexpr int defaultPenInFlightLimit = 64;
    static constexpr uint64_t penExpiryNanos = 50'000'000;
    static constexpr std::size_t transitionCapacity = 8;

    // For the datagram flow.
    struct Pen {
        std::vector<uint8_t> bytes;
        bool operator==(const Pen&) const = default;
    };
    // One record for the control stream: a transition, a control record or a bulk record.
    struct Control {
        std::vector<uint8_t> bytes;
        bool operator==(const Control&) const = default;
    };
    using Item = std::variant<Pen, Control>;

    // Each limit is clamped: control capacity to 1 ... 1024, control in flight to 1 ... 64, bulk
    // bytes to 0 ... 1 MiB, pen in flight to 1 ... 64.
    explicit LaneScheduler(int controlCapacity = defaultControlCapacity,
                           int controlInFlightLimit = defaultControlInFlightLimit,
                           int bulkByteCapacity = defaultBulkByteCapacity,
                           int penInFlightLimit = defaultPenInFlightLimit);

    // The newest pen datagram; one still waiting is replaced and counted as superseded.
    void offerPen(std::vector<uint8_t> datagram);
    // When 8 are waiting the oldest is dropped (and counted) to make room.
    void enqueueTransition(std::vector<uint8_t> record);
    // False, and nothing queued, when the control lane is full.
    bool enqueueControl(std::vector<uint8_t> record);
    // All or nothing: false when the batch would take the waiting bulk bytes past the capacity.
    // Empty records are skipped.
    bool enqueueBulk(const std::vector<std::vector<uint8_t>>& batch);
    void clearBulk();

    // The next item to send, or nothing when nothing may go now.
    std::optional<Item> next(uint64_t now);
    void penSendCompleted();
    void controlSendCompleted();

    bool hasPendingPen() const { return pen_.has_value(); }
    std::size_t pendingTransitions() const { return transitions_.size(); }
    std::size_t controlBacklog() const { return control_.backlog(); }
    std::size_t bulkBacklog() const { return bulk_.backlog(); }

    int controlCapacity() const { return controlCapacity_; }
    int controlInFlightLimit() const { return controlInFlightLimit_; }
    int bulkByteCapacity() const { return bulkByteCapacity_; }
    int penInFlightLimit() const { return penInFlightLimit_; }
    std::size_t queuedBulkBytes() const { return queuedBulkBytes_; }
    int controlInFlight() const { return controlInFlight_; }
    std::size_t penInFlight() const { return penInFlight_.size(); }

    uint64_t penSuperseded() const { return penSuperseded_; }
    uint64_t penHeld() const { return penHeld_; }
    uint64_t transitionsDropped() const { return transitionsDropped_; }

private:
    // Records handed out by advancing a head; the handed-out prefix is dropped now and then so the
    // array does not grow while a lane stays busy.
    struct Lane {
        std::vector<std::vector<uint8_t>> records;
        std::size_t head = 0;

        std::size_t backlog() const { return records.size() - head; }
        void push(std::vector<uint8_t> record);
        std::vector<uint8_t> take();
        void clear();
    };

    int controlCapacity_;
    int controlInFlightLimit_;
    int bulkByteCapacity_;
    int penInFlightLimit_;
    std::optional<std::vector<uint8_t>> pen_;
    std::deque<uint64_t> penInFlight_;  // hand-out times, oldest first
    bool pendingPenHeld_ = false;
    std::deque<std::vector<uint8_t>> transitions_;
    Lane control_;
    Lane bulk_;
    std::size_t queuedBulkBytes_ = 0;
    int controlInFlight_ = 0;
    uint64_t penSuperseded_ = 0;
    uint64_t penHeld_ = 0;
    uint64_t transitionsDropped_ = 0;
};

}  // namespace vellox::link
