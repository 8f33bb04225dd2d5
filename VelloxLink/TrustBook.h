#pragma once

#include "VelloxLink/PeerFingerprint.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::link {

// How an iPad came to be trusted; its stored code is its position plus one.
enum class TrustOrigin : uint8_t {
    wired = 1,     // pinned after proving its key over the USB cable
    firstUse = 2,  // trusted on first use; only in books of the old format
    code = 3,      // paired with the short code
    qr = 4,        // paired with the QR invitation
    allow = 5,     // allowed by the user after an allow request
};

// One trusted (or still to be confirmed) iPad.
struct TrustRecord {
    // Cleans the label with LinkText::sanitize (64 bytes).
    TrustRecord(PeerFingerprint fingerprint, TrustOrigin origin, std::string label,
                bool needsConfirmation = false);

    PeerFingerprint fingerprint;
    TrustOrigin origin;
    std::string label;  // as shown to the user; at most 64 UTF-8 bytes, labels may repeat
    // Kept, stored and listed, but not trusted until the iPad is pinned or paired again.
    bool needsConfirmation;

    bool operator==(const TrustRecord&) const = default;
};

// The iPads the Mac trusts: at most 8 records in insertion order, no fingerprint twice. Stored as
// format 2; format 1 books are still read (their wired records need confirmation).
class TrustBook {
public:
    static constexpr std::size_t capacity = 8;
    static constexpr uint8_t format = 2;
    static constexpr std::size_t maxLabelBytes = 64;

    TrustBook() = default;
    // Throws invalidField "trust book full" for more than 8 records and "duplicate fingerprint"
    // when two records share one.
    explicit TrustBook(std::vector<TrustRecord> records);

    // The stored form: format, count, then each record (origin, flags, fingerprint, label).
    std::vector<uint8_t> bytes() const;
    // Reads format 2 or 1; throws the first LinkWireError met and leaves no partial book.
    static TrustBook decode(std::span<const uint8_t> bytes);

    const std::vector<TrustRecord>& records() const { return records_; }
    bool isEmpty() const { return records_.empty(); }

    // The one test of whether a device is trusted: the record for the fingerprint that does not
    // need confirmation, or nothing.
    std::optional<TrustRecord> record(const PeerFingerprint& fingerprint) const;
    // Whether inserting a record for this fingerprint would succeed.
    bool hasRoom(const PeerFingerprint& fingerprint) const;
    // Replaces any record of the fingerprint and appends the new one at the end; false (and the
    // book unchanged) when the book is full of other iPads.
    bool insert(TrustRecord record);
    // Removes every record of the fingerprint, also one that needs confirmation; true when the
    // book changed.
    bool remove(const PeerFingerprint& fingerprint);

    bool operator==(const TrustBook&) const = default;

private:
    std::vector<TrustRecord> records_;
};

}  // namespace vellox::link
