#pragma once

#include "VelloxLink/PenDatagram.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vellox::link {

// A pen datagram read in place, for the receive path that runs for every Wi-Fi pen sample: the
// same checks as PenDatagram::decode, in the same order, with the same errors, but the pen packets
// stay views of the datagram's bytes and the earlier samples sit in a fixed array, so reading one
// allocates nothing. The bytes must outlive the view.
class PenDatagramView {
public:
    // An earlier sample; its pen packet is a view of the datagram's bytes.
    struct Earlier {
        uint64_t sequence = 0;
        uint64_t sentAt = 0;  // sender's monotonic nanoseconds
        std::span<const uint8_t> penState;
    };

    // Exactly one datagram; throws the first LinkWireError met.
    static PenDatagramView decode(std::span<const uint8_t> bytes);

    uint64_t sequence() const { return sequence_; }
    uint64_t sentAt() const { return sentAt_; }
    std::span<const uint8_t> penState() const { return penState_; }
    // Format 2, even with no earlier sample.
    bool hasHistory() const { return hasHistory_; }
    // The earlier samples, newest first; empty in format 1.
    std::span<const Earlier> history() const { return {history_.data(), historyCount_}; }

    // The owning form with copies of the pen packets.
    PenDatagram datagram() const;

private:
    PenDatagramView() = default;

    uint64_t sequence_ = 0;
    uint64_t sentAt_ = 0;
    std::span<const uint8_t> penState_;
    bool hasHistory_ = false;
    std::array<Earlier, PenDatagram::earlierLimit> history_{};
    std::size_t historyCount_ = 0;
};

}  // namespace vellox::link
