/*
 * Holds the trust records and turns them into bytes and back. The constructor and insert both keep
 * the limit of eight and the rule of one record per fingerprint, and decode ends in the
 * constructor, so stored books pass the same checks. Records that need confirmation take up room
 * and are written out, but record() passes over them.
 */
#include "VelloxLink/TrustBook.h"

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkText.h"
#include "VelloxLink/LinkWireError.h"

#include <algorithm>
#include <utility>

namespace vellox::link {

// In the initialisers, label means the parameter, not the member. Cleaning it here lets TrustGate
// find a name by comparing it with another cleaned one.
TrustRecord::TrustRecord(PeerFingerprint fingerprint, TrustOrigin origin, std::string label,
                         bool needsConfirmation)
    : fingerprint(fingerprint), origin(origin),
      label(LinkText::sanitize(label, TrustBook::maxLabelBytes)),
      needsConfirmation(needsConfirmation) {}

// The checks run before the move, so records_ is set only from a list that passed them.
TrustBook::TrustBook(std::vector<TrustRecord> records) {
    if (records.size() > capacity) throw LinkWireError::invalidField("trust book full");
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            if (records[i].fingerprint == records[j].fingerprint) {
                throw LinkWireError::invalidField("duplicate fingerprint");
            }
        }
    }
    records_ = std::move(records);
}

std::vector<uint8_t> TrustBook::bytes() const {
    std::vector<uint8_t> out;
    out.reserve(2 + records_.size() * (35 + maxLabelBytes));
    out.push_back(format);
    // The cast loses nothing, since a book holds at most eight records.
    out.push_back(static_cast<uint8_t>(records_.size()));
    for (const auto& record : records_) {
        out.push_back(static_cast<uint8_t>(record.origin));
        out.push_back(record.needsConfirmation ? 1 : 0);
        appendBytes(out, record.fingerprint.bytes());
        LinkText::appendLabel(out, record.label);
    }
    return out;
}

// Each field is checked as it is read, and the records gather in a local list, so a throw part way
// through leaves nothing behind. Duplicates are not looked for here; the constructor finds them at
// the end.
TrustBook TrustBook::decode(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    uint8_t bookFormat = reader.readByte();
    if (bookFormat != 1 && bookFormat != 2) throw LinkWireError::unsupportedVersion(bookFormat);
    uint8_t count = reader.readByte();
    if (count > capacity) throw LinkWireError::invalidField("count");
    std::vector<TrustRecord> records;
    records.reserve(count);
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t origin = reader.readByte();
        if (origin < 1 || origin > 5) throw LinkWireError::invalidField("origin");
        // Format 1 knows only the wired and firstUse origins, so a code of 3 to 5 is valid only in
        // format 2.
        if (bookFormat == 1 && origin > 2) throw LinkWireError::invalidField("origin");
        bool needsConfirmation = false;
        if (bookFormat == 2) {
            uint8_t flags = reader.readByte();
            // Only the lowest bit has a meaning; a byte with any other bit set is refused, not
            // ignored.
            if (flags > 1) throw LinkWireError::invalidField("flags");
            needsConfirmation = flags == 1;
        } else {
            // The old format pinned cable iPads without asking; the user confirms them again.
            needsConfirmation = origin == static_cast<uint8_t>(TrustOrigin::wired);
        }
        PeerFingerprint fingerprint(reader.view(PeerFingerprint::byteCount));
        std::string label = LinkText::readLabel(reader, maxLabelBytes);
        records.emplace_back(fingerprint, static_cast<TrustOrigin>(origin), std::move(label),
                             needsConfirmation);
    }
    reader.finish();
    return TrustBook(std::move(records));
}

std::optional<TrustRecord> TrustBook::record(const PeerFingerprint& fingerprint) const {
    for (const auto& record : records_) {
        if (record.fingerprint == fingerprint && !record.needsConfirmation) return record;
    }
    return std::nullopt;
}

bool TrustBook::hasRoom(const PeerFingerprint& fingerprint) const {
    // The fingerprint's own record is left out of the count, because insert replaces it. A full
    // book thus has room for each of its eight devices (seven others) but not for a ninth.
    auto others = std::count_if(records_.begin(), records_.end(),
                                [&](const TrustRecord& r) { return r.fingerprint != fingerprint; });
    return static_cast<std::size_t>(others) < capacity;
}

bool TrustBook::insert(TrustRecord record) {
    if (!hasRoom(record.fingerprint)) return false;
    // Room was checked first, so a refused insert never loses the old record. A replaced record
    // moves to the end and takes the new one's origin, label and confirmation state, which is how
    // a record awaiting confirmation becomes trusted.
    std::erase_if(records_,
                  [&](const TrustRecord& r) { return r.fingerprint == record.fingerprint; });
    records_.push_back(std::move(record));
    return true;
}

bool TrustBook::remove(const PeerFingerprint& fingerprint) {
    return std::erase_if(records_,
                         [&](const TrustRecord& r) { return r.fingerprint == fingerprint; }) != 0;
}

}  // namespace vellox::link
