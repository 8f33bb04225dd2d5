#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vellox::link {

// Decides for every Wi-Fi pen sample whether it goes on to the pen input core, and measures how
// late it came. It keeps the highest sequence number seen with a 64-number window behind it, and
// the one-way offsets (receive time minus send time) of the samples on time in the last two
// seconds: a sample's excess delay is its offset minus the smallest of them. The clocks of iPad
// and Mac are never compared directly, so their unknown offset cancels out. A new sample whose
// excess is above the lateness limit is dropped, so a burst held up in the network never plays
// out as a burst of stale motion: a silence in which the sender went on drawing (the samples held
// up on the way, or this computer standing still) does not age the offsets out, however long.
//
// Earlier copies in a datagram fill in samples whose own datagram was lost; reliable pen
// transitions share the same window. Owned by one link session; every call takes the receive time
// (Mac monotonic nanoseconds).
class DatagramFreshness {
public:
    static constexpr uint64_t windowSize = 64;

    struct Policy {
        uint64_t maxLatenessNanos = 60'000'000;
        uint64_t baselineWindowNanos = 2'000'000'000;
        int64_t baselineCapacity = 256;
        uint64_t maxSequenceGap = 1'048'576;

        static Policy standard() { return {}; }
        bool operator==(const Policy&) const = default;
    };

    // Running totals since the link began.
    struct Counters {
        uint64_t received = 0;           // datagrams judged on their own sample
        uint64_t delivered = 0;          // new samples on time
        uint64_t duplicates = 0;         // already seen
        uint64_t reordered = 0;          // behind the highest, within the window, first arrival
        uint64_t tooOld = 0;             // sequence 0, or 64 or more behind the highest
        uint64_t late = 0;               // new, but above the lateness limit
        uint64_t sequenceJumps = 0;      // more than the largest gap ahead
        uint64_t lost = 0;               // left the window without ever being seen
        uint64_t reliableReceived = 0;   // pen transitions judged
        uint64_t reliableDelivered = 0;  // pen transitions that arrived first
        uint64_t recovered = 0;          // earlier copies filled in on time
        uint64_t recoveredLate = 0;      // earlier copies filled in, but late

        uint64_t dropped() const { return duplicates + reordered + tooOld + late; }
        uint64_t missed() const { return late + lost + recoveredLate; }
        bool operator==(const Counters&) const = default;
    };

    struct Deliver {
        bool operator==(const Deliver&) const = default;
    };
    // New and within the gap, but later than the limit: not delivered; the window still moves.
    struct Late {
        uint64_t excessNanos = 0;
        bool operator==(const Late&) const = default;
    };
    struct Duplicate {
        bool operator==(const Duplicate&) const = default;
    };
    struct Reordered {
        bool operator==(const Reordered&) const = default;
    };
    struct TooOld {
        bool operator==(const TooOld&) const = default;
    };
    // Ignored; the highest sequence number stays where it was.
    struct SequenceJump {
        bool operator==(const SequenceJump&) const = default;
    };
    using Verdict = std::variant<Deliver, Late, Duplicate, Reordered, TooOld, SequenceJump>;

    // An earlier copy as the caller passes it: the sample's sequence number and send time.
    struct Copy {
        uint64_t sequence = 0;
        uint64_t sentAt = 0;
        bool operator==(const Copy&) const = default;
    };

    struct Admission {
        // Positions in the caller's list of copies filled in on time, by ascending sequence.
        std::vector<std::size_t> recovered;
        Verdict verdict;
        // Each recovered copy's excess in the same order, then the datagram's own on deliver.
        std::vector<uint64_t> excessNanos;
        bool operator==(const Admission&) const = default;
    };

    // A copy filled in on time: its position in the caller's list and its excess delay.
    struct Recovered {
        std::size_t position = 0;
        uint64_t excessNanos = 0;
        bool operator==(const Recovered&) const = default;
    };
    // What the list-free admit decided: the datagram's own verdict, and how many copies it wrote.
    struct Judgement {
        Verdict verdict;
        std::size_t recoveredCount = 0;
        bool operator==(const Judgement&) const = default;
    };

    // The baseline capacity is kept within 1 ... 4096 and the largest gap at least 1.
    explicit DatagramFreshness(Policy policy = Policy::standard());

    // One sample on its own: a format-1 datagram.
    Verdict admit(uint64_t sequence, uint64_t sentAt, uint64_t receivedAt);
    // A format-2 datagram: copies newer than anything seen are filled in first, in sequence
    // order, then the datagram's own sample is judged.
    Admission admit(uint64_t sequence, uint64_t sentAt, uint64_t receivedAt,
                    std::span<const Copy> earlier);
    // The same without lists of its own, for the receive path: the copies filled in on time go
    // into `recovered` by ascending sequence, with their excess; the datagram's own excess is
    // lastExcess() when it is delivered. Copies beyond recovered.size() are not looked at.
    Judgement admit(uint64_t sequence, uint64_t sentAt, uint64_t receivedAt,
                    std::span<const Copy> earlier, std::span<Recovered> recovered);
    // A pen transition from the control stream: delivered only while its number is new; its
    // lateness is not measured. Never late.
    Verdict admitReliable(uint64_t sequence);
    // Closes the books: every number still unseen in the window counts as lost.
    void settleLost();

    const Policy& policy() const { return policy_; }
    const Counters& counters() const { return counters_; }
    uint64_t highest() const { return highest_; }
    // The excess of the newest new sample, delivered or late.
    std::optional<uint64_t> lastExcess() const { return lastExcess_; }
    std::size_t baselineSize() const { return baselineCount_; }

private:
    struct Offset {
        uint64_t at;
        int64_t offset;
    };

    // The newest sample that moved the highest number: when it arrived and was sent.
    struct Arrival {
        uint64_t at;
        uint64_t sentAt;
    };

    const Offset& baselineEntry(std::size_t i) const;
    void advance(uint64_t to);
    void keepThroughHoldUp(uint64_t sentAt, uint64_t receivedAt);
    uint64_t excess(uint64_t sentAt, uint64_t receivedAt);
    Verdict judgeOld(uint64_t sequence) const;

    Policy policy_;
    Counters counters_;
    uint64_t highest_ = 0;
    uint64_t window_ = ~uint64_t{0};  // bit k: sequence number highest − k has been seen
    // A ring of baseline offsets in arrival order: the oldest at baselineStart_.
    std::vector<Offset> baseline_;
    std::size_t baselineStart_ = 0;
    std::size_t baselineCount_ = 0;
    bool baselineInOrder_ = true;  // receive times never go down along the ring
    std::optional<uint64_t> lastExcess_;
    std::optional<Arrival> lastArrival_;
};

}  // namespace vellox::link
