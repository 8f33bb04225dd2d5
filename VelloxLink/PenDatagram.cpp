/*
 * Checks a pen sample with its optional history and writes it as little-endian bytes. The
 * constructor enforces the limits that encoding relies on, so encoding has no failure checks of
 * its own. Decoding goes through PenDatagramView, which is then turned into a datagram that owns
 * its bytes. The static assertions tie the length constants to each other and to the packet and
 * record they must fit.
 */
#include "VelloxLink/PenDatagram.h"

#include "LinkFraming/SpikePacket.h"
#include "VelloxLink/ByteReader.h"
#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/PenDatagramView.h"

#include <utility>

namespace vellox::link {

// The pen packet rides along unchanged; only its kind byte is read here.
static_assert(PenDatagram::penStateLength == framing::SpikePacket::byteCount);
static_assert(PenDatagram::plainLength == PenDatagram::headerLength + PenDatagram::penStateLength);
static_assert(PenDatagram::historyBaseLength == PenDatagram::plainLength + 1);
static_assert(PenDatagram::maxLength == PenDatagram::historyBaseLength +
                                            PenDatagram::earlierLimit * PenDatagram::earlierLength);
// A pen-transition record holds exactly one format-1 datagram.
static_assert(ControlRecord::penTransitionBytes == PenDatagram::plainLength);

namespace {

void checkPenState(const std::vector<uint8_t>& penState) {
    if (penState.size() != PenDatagram::penStateLength) {
        throw LinkWireError::wrongLength(PenDatagram::penStateLength,
                                         static_cast<int64_t>(penState.size()));
    }
}

}  // namespace

PenDatagram::PenDatagram(uint64_t sequence, uint64_t sentAt, std::vector<uint8_t> penState,
                         std::optional<std::vector<Earlier>> history)
    : sequence_(sequence), sentAt_(sentAt), penState_(std::move(penState)),
      history_(std::move(history)) {
    if (sequence_ == 0) throw LinkWireError::invalidField("sequence");
    checkPenState(penState_);
    if (!history_) return;

    const auto& entries = *history_;
    // Earlier samples need sequence numbers of at least 1, so sequence 3 allows two entries, 2 and
    // 1. This also keeps the subtraction below from reaching zero.
    if (entries.size() > earlierLimit || entries.size() >= sequence_) {
        throw LinkWireError::invalidField("history count");
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Earlier& entry = entries[i];
        if (entry.sequence != sequence_ - (i + 1)) {
            throw LinkWireError::invalidField("history sequence");
        }
        checkPenState(entry.penState);
        // The order test runs first because the unsigned difference would wrap for an entry sent
        // after this sample. An age of exactly 50 ms still passes.
        const bool inReach =
            sentAt_ >= entry.sentAt && sentAt_ - entry.sentAt <= earlierMaxAgeNanos;
        // Times may repeat but not rise from one entry to the next, matching the newest-first
        // order.
        const bool inOrder = i == 0 || entry.sentAt <= entries[i - 1].sentAt;
        if (!inReach || !inOrder) throw LinkWireError::invalidField("history age");
    }
}

PenDatagram PenDatagram::decode(std::span<const uint8_t> bytes) {
    return PenDatagramView::decode(bytes).datagram();
}

std::size_t PenDatagram::encodedLength() const {
    // Two earlier samples give 57 + 2 * 40 = 137 bytes.
    return history_ ? historyBaseLength + earlierLength * history_->size() : plainLength;
}

std::vector<uint8_t> PenDatagram::encoded() const {
    std::vector<uint8_t> out;
    out.reserve(encodedLength());
    out.push_back(magic[0]);
    out.push_back(magic[1]);
    // A present but empty history still selects format 2 and adds a count byte of 0.
    out.push_back(history_ ? historyFormat : plainFormat);
    out.push_back(penKind);
    appendUInt64LE(out, sequence_);
    appendUInt64LE(out, sentAt_);
    appendBytes(out, penState_);
    if (history_) {
        // Validation keeps the count within 3 and every age within 50 ms.
        out.push_back(static_cast<uint8_t>(history_->size()));
        for (const Earlier& entry : *history_) {
            // Only the age is written, not the entry's sequence number: that follows from its
            // position, which the constructor has checked.
            appendUInt32LE(out, static_cast<uint32_t>(sentAt_ - entry.sentAt));
            appendBytes(out, entry.penState);
        }
    }
    return out;
}

bool isTransitionPenPacket(std::span<const uint8_t> penPacket) {
    // The length check must precede the read of the kind byte, since a shorter span may not reach
    // it.
    if (penPacket.size() != PenDatagram::penStateLength) return false;
    const uint8_t kind = penPacket[PenDatagram::penKindOffset];
    return kind == static_cast<uint8_t>(framing::SpikePacket::Kind::lift) ||
           kind == static_cast<uint8_t>(framing::SpikePacket::Kind::exitProximity);
}

}  // namespace vellox::link
