#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::link {

// One pen sample as it crosses Wi-Fi in an unreliable QUIC datagram: magic "VD", format, kind,
// the sample's sequence number and send time (iPad clock) and the 36-byte pen packet, carried
// opaque. Format 2 adds up to three earlier samples, newest first, so that the Mac can recover a
// sample whose own datagram was lost from the next one that arrives. The reliable pen-transition
// record carries the same encoding in format 1.
//
// Every value is valid: the constructor and decode check it and throw LinkWireError.
class PenDatagram {
public:
    // A sample sent just before this one. Entry i (from 1) has sequence number sequence − i.
    struct Earlier {
        uint64_t sequence = 0;
        uint64_t sentAt = 0;  // sender's monotonic nanoseconds
        std::vector<uint8_t> penState;

        bool operator==(const Earlier&) const = default;
    };

    static constexpr std::array<uint8_t, 2> magic = {'V', 'D'};
    static constexpr uint8_t plainFormat = 1;
    static constexpr uint8_t historyFormat = 2;
    static constexpr uint8_t penKind = 1;
    static constexpr std::size_t headerLength = 20;
    static constexpr std::size_t penStateLength = 36;
    static constexpr std::size_t plainLength = 56;
    static constexpr std::size_t earlierLimit = 3;
    static constexpr uint64_t earlierMaxAgeNanos = 50'000'000;
    static constexpr std::size_t earlierLength = 40;  // 4-byte age and the pen packet
    static constexpr std::size_t historyBaseLength = 57;
    static constexpr std::size_t maxLength = 177;
    static constexpr std::size_t penKindOffset = 8;

    // history absent: format 1; present (even empty): format 2. Throws invalidField "sequence",
    // "history count", "history sequence" or "history age", or wrongLength for a pen packet that
    // is not 36 bytes, in that order of checks.
    PenDatagram(uint64_t sequence, uint64_t sentAt, std::vector<uint8_t> penState,
                std::optional<std::vector<Earlier>> history = std::nullopt);

    // Exactly one datagram; throws the first LinkWireError met. PenDatagramView reads one the
    // same way without copying its pen packets.
    static PenDatagram decode(std::span<const uint8_t> bytes);

    std::vector<uint8_t> encoded() const;
    // 56 without history, else 57 + 40 per earlier sample.
    std::size_t encodedLength() const;

    uint64_t sequence() const { return sequence_; }
    uint64_t sentAt() const { return sentAt_; }
    const std::vector<uint8_t>& penState() const { return penState_; }
    const std::optional<std::vector<Earlier>>& history() const { return history_; }

    bool operator==(const PenDatagram&) const = default;

private:
    uint64_t sequence_;
    uint64_t sentAt_;
    std::vector<uint8_t> penState_;
    std::optional<std::vector<Earlier>> history_;
};

// True for a 36-byte pen packet whose kind is lift or exit-proximity: the samples the iPad also
// sends reliably, which the Mac's session takes in a pen-transition record and the playout
// buffer lets through at once.
bool isTransitionPenPacket(std::span<const uint8_t> penPacket);

}  // namespace vellox::link
