#pragma once

#include "VelloxLink/PairingCode.h"
#include "VelloxLink/PairingInvitation.h"
#include "VelloxLink/PairingKey.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/TrustBook.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vellox::link {

// A wait as the link tells it to a peer: whole seconds rounded up, at most 255.
uint8_t wholeSecondsCapped(uint64_t nanos);

// Whether the Mac takes a pairing proof now.
class PairingAvailability {
public:
    enum class Kind : uint8_t { lockedOut, open, noOffer };

    static PairingAvailability lockedOut(uint64_t nanos) { return {Kind::lockedOut, nanos}; }
    static PairingAvailability open() { return {Kind::open, 0}; }
    static PairingAvailability noOffer() { return {Kind::noOffer, 0}; }

    Kind kind() const { return kind_; }
    // How much longer an open offer stays locked; 0 unless locked out.
    uint64_t nanos() const { return nanos_; }

    bool operator==(const PairingAvailability&) const = default;

private:
    PairingAvailability(Kind kind, uint64_t nanos) : kind_(kind), nanos_(nanos) {}

    Kind kind_;
    uint64_t nanos_;
};

std::ostream& operator<<(std::ostream& out, const PairingAvailability& availability);

// The Mac's open invitation to pair: a code and a QR invitation with independent secrets, valid
// for two minutes and five wrong proofs. Each wrong proof locks the offer for 1, 2, 4, then 8 s;
// a lock-out only delays the next check.
struct PairingOffer {
    static constexpr uint64_t lifetime = 120'000'000'000;
    static constexpr int maxAttempts = 5;
    static constexpr std::array<uint64_t, 4> lockouts = {1'000'000'000, 2'000'000'000,
                                                         4'000'000'000, 8'000'000'000};

    // The code of the secret bits for the Mac's fingerprint and the invitation of the secret
    // bytes; throws wrongLength when the secret bytes are not 32.
    PairingOffer(const PeerFingerprint& macFingerprint, std::string_view serviceName,
                 uint32_t secretBits, std::span<const uint8_t> secretBytes, uint64_t now);

    PairingCode code;
    PairingInvitation invitation;
    uint64_t expiresAt;
    int failures = 0;
    uint64_t lockedUntil = 0;  // no proof is checked before this instant

    bool isExpired(uint64_t now) const { return now >= expiresAt; }
    int attemptsLeft() const { return failures >= maxAttempts ? 0 : maxAttempts - failures; }
    // Not expired and not spent.
    bool isOpen(uint64_t now) const { return !isExpired(now) && failures < maxAttempts; }
    PairingAvailability availability(uint64_t now) const;
    // The keys a proof made with this method must come from.
    PairingKey key(PairingMethod method) const;

    bool operator==(const PairingOffer&) const = default;
};

// What the user typed or scanned on the iPad: it recognises the Mac that showed it and keys the
// iPad's proof. Dropped after two minutes or after three unknown Macs that do not match it.
struct PairingTicket {
    using Source = std::variant<PairingCode, PairingInvitation>;

    static constexpr uint64_t lifetime = 120'000'000'000;
    static constexpr int maxMismatches = 3;

    // A QR ticket takes the invitation's service name as the Mac's name; a code ticket the
    // given name, cleaned to 64 bytes.
    PairingTicket(Source source, std::string_view macName, uint64_t now);

    Source source;
    std::string macName;
    uint64_t expiresAt;
    int mismatches = 0;

    bool isQR() const { return std::holds_alternative<PairingInvitation>(source); }
    bool isUsable(uint64_t now) const { return now < expiresAt && mismatches < maxMismatches; }
    // A QR ticket fits only the invitation's Mac; a code ticket any Mac whose fingerprint fits
    // the code's check.
    bool matches(const PeerFingerprint& macFingerprint) const;
    PairingMethod method() const { return isQR() ? PairingMethod::qr : PairingMethod::code; }
    PairingKey key() const;

    bool operator==(const PairingTicket&) const = default;
};

// The Mac's outcome of one pairing proof.
class PairingVerdict {
public:
    // The 32-byte confirmation to send and the iPad's trust record.
    static PairingVerdict accepted(std::vector<uint8_t> confirmation, TrustRecord record);
    static PairingVerdict refused(PairResult result);

    bool isAccepted() const { return record_.has_value(); }
    // What the Mac sends: accepted with the confirmation, or the refusal.
    const PairResult& result() const { return result_; }
    // The iPad's record when accepted.
    const std::optional<TrustRecord>& record() const { return record_; }

    bool operator==(const PairingVerdict&) const = default;

private:
    PairingVerdict(PairResult result, std::optional<TrustRecord> record)
        : result_(std::move(result)), record_(std::move(record)) {}

    PairResult result_;
    std::optional<TrustRecord> record_;
};

std::ostream& operator<<(std::ostream& out, const PairingVerdict& verdict);

// The iPad's outcome of a pairing or an allow request, once the Mac has confirmed.
class PairingCompletion {
public:
    enum class Kind : uint8_t { paired, badConfirmation, noTicket, bookFull, storageFailed };

    static PairingCompletion paired(TrustRecord macRecord) { return {Kind::paired, macRecord}; }
    static PairingCompletion badConfirmation() { return {Kind::badConfirmation, std::nullopt}; }
    static PairingCompletion noTicket() { return {Kind::noTicket, std::nullopt}; }
    static PairingCompletion bookFull() { return {Kind::bookFull, std::nullopt}; }
    static PairingCompletion storageFailed() { return {Kind::storageFailed, std::nullopt}; }

    Kind kind() const { return kind_; }
    // The Mac's record when paired.
    const std::optional<TrustRecord>& record() const { return record_; }

    bool operator==(const PairingCompletion&) const = default;

private:
    PairingCompletion(Kind kind, std::optional<TrustRecord> record)
        : kind_(kind), record_(std::move(record)) {}

    Kind kind_;
    std::optional<TrustRecord> record_;
};

std::ostream& operator<<(std::ostream& out, const PairingCompletion& completion);

}  // namespace vellox::link
