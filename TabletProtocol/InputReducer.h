#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Uuid.h"
#include "TabletProtocol/PenSamples.h"
#include "TabletProtocol/PencilSample.h"

namespace vellox::protocol {

enum class SampleDisposition : uint8_t { accepted, stale, wrongSession, invalidTransition };

// Admits the pencil samples of one session in order and holds strokes to opening and closing
// properly, remembering the latest sample. A plain value: its owner serialises access.
class InputReducer {
public:
    explicit InputReducer(const platform::Uuid& sessionID) : sessionID_(sessionID) {}

    // Tests the session, then the order, then the stroke; changes nothing unless accepted.
    SampleDisposition reduce(const PencilSample& sample);

    // Forgets the open stroke; the sequence and the latest sample stay.
    void dropActiveStroke() { activeStrokeID_.reset(); }

    const platform::Uuid& sessionID() const { return sessionID_; }
    std::optional<uint64_t> lastSequence() const { return lastSequence_; }
    std::optional<uint64_t> activeStrokeID() const { return activeStrokeID_; }
    const std::optional<PencilSample>& latestSample() const { return latestSample_; }

private:
    platform::Uuid sessionID_;
    std::optional<uint64_t> lastSequence_;
    std::optional<uint64_t> activeStrokeID_;
    std::optional<PencilSample> latestSample_;
};

// The recent measured samples that announced later property updates, so each update can be
// checked against what its sample said would follow. A plain value: its owner serialises access.
class CorrectionWindow {
public:
    static constexpr int64_t defaultCapacity = 64;
    static constexpr int64_t maxCapacity = 1024;

    struct Entry {
        uint64_t sequence = 0;
        std::optional<uint64_t> strokeID;
        EstimatedProperties expecting;
        bool operator==(const Entry&) const = default;
    };

    enum class Outcome : uint8_t { apply, outsideWindow, notExpected };

    // The capacity is clamped to 1...1024.
    explicit CorrectionWindow(int64_t capacity = defaultCapacity);

    // Remembers a measured sample that expects updates; the oldest entries give way.
    void expect(const WirePenSample& sample);

    // Checks the update against the oldest entry of its sample: same stroke, and only properties
    // that were expected. A property updated is no longer expected; an entry with nothing left
    // is forgotten. A refused update changes nothing.
    Outcome apply(const PenPropertyUpdate& update);

    int64_t capacity() const { return capacity_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    int64_t capacity_;
    std::vector<Entry> entries_;
};

}  // namespace vellox::protocol
