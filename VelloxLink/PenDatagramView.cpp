/*
 * Parses one pen datagram in place and can turn the result into an owning PenDatagram. decode
 * checks the total length, magic, format and kind on the raw bytes, then a ByteReader walks the
 * body from byte 4. The format byte decides whether the body ends after the pen state or goes on
 * with a count and earlier samples. datagram() reads through the stored spans, so it too must run
 * while the received bytes are alive.
 */
#include "VelloxLink/PenDatagramView.h"

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkWireError.h"

#include <optional>
#include <utility>
#include <vector>

namespace vellox::link {

// The checks of the validating constructor are made here as each field is read: a format-1
// datagram's sequence number, and each earlier sample's age (within its datagram's send time,
// within 50 ms, and never newer than the copy before it). Its other checks hold by construction.
PenDatagramView PenDatagramView::decode(std::span<const uint8_t> bytes) {
    using D = PenDatagram;
    const auto length = static_cast<int64_t>(bytes.size());
    // Has to come first: the header bytes below are indexed without a further bounds check.
    if (bytes.size() < D::plainLength || bytes.size() > D::maxLength) {
        throw LinkWireError::wrongLength(D::plainLength, length);
    }
    if (bytes[0] != D::magic[0] || bytes[1] != D::magic[1]) throw LinkWireError::badMagic();
    const uint8_t format = bytes[2];
    if (format != D::plainFormat && format != D::historyFormat) {
        throw LinkWireError::unsupportedVersion(format);
    }
    if (bytes[3] != D::penKind) throw LinkWireError::unknownType(bytes[3]);

    PenDatagramView view;
    ByteReader reader(bytes.subspan(4));
    view.sequence_ = reader.readUInt64LE();
    view.sentAt_ = reader.readUInt64LE();
    view.penState_ = reader.view(D::penStateLength);

    if (format == D::plainFormat) {
        if (bytes.size() != D::plainLength)
            throw LinkWireError::wrongLength(D::plainLength, length);
        if (view.sequence_ == 0) throw LinkWireError::invalidField("sequence");
    } else {
        const uint8_t count = reader.readByte();
        if (count > D::earlierLimit) throw LinkWireError::invalidField("history count");
        // count is already limited here, and an exact match means the loop below finds all its
        // entries and nothing is left over.
        const std::size_t expected = D::historyBaseLength + D::earlierLength * count;
        if (bytes.size() != expected) {
            throw LinkWireError::wrongLength(static_cast<int64_t>(expected), length);
        }
        // Also refuses sequence 0, which has no earlier sample to carry.
        if (count >= view.sequence_) throw LinkWireError::invalidField("history count");
        view.hasHistory_ = true;
        uint32_t previousAge = 0;
        // i is the distance back from the newest sample, so it starts at 1: sequence 10 with two
        // copies gives 9, then 8.
        for (uint8_t i = 1; i <= count; ++i) {
            const uint32_t age = reader.readUInt32LE();
            // An age above sentAt_ would wrap the subtraction below. Equal ages pass, and so does
            // a first age of 0.
            if (age > view.sentAt_ || age > D::earlierMaxAgeNanos || age < previousAge) {
                throw LinkWireError::invalidField("history age");
            }
            previousAge = age;
            view.history_[view.historyCount_++] = {view.sequence_ - i, view.sentAt_ - age,
                                                   reader.view(D::penStateLength)};
        }
    }
    reader.finish();
    return view;
}

PenDatagram PenDatagramView::datagram() const {
    const auto copy = [](std::span<const uint8_t> bytes) {
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    // Stays unset for format 1; format 2 without earlier samples gets a present but empty list, so
    // the two remain distinct.
    std::optional<std::vector<PenDatagram::Earlier>> history;
    if (hasHistory_) {
        history.emplace();
        history->reserve(historyCount_);
        for (const Earlier& entry : this->history())
            history->push_back({entry.sequence, entry.sentAt, copy(entry.penState)});
    }
    return PenDatagram(sequence_, sentAt_, copy(penState_), std::move(history));
}

}  // namespace vellox::link
