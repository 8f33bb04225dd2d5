/*
 * Derives the state and key of a pairing on both sides: the Mac's offer and the iPad's ticket. An
 * offer turns one instant into open, locked out or no offer, and a ticket decides whether a
 * fingerprint belongs to the Mac it came from. Both pick their key from the QR invitation's secret
 * or the code's secret bytes, so offer and ticket agree only when they use the same method and
 * secret. Failure counts and lock times are read here, not changed. The stream operators print
 * outcomes without secrets or confirmation bytes.
 */
#include "VelloxLink/PairingOffer.h"

#include "VelloxLink/LinkText.h"

#include <ostream>

namespace vellox::link {

uint8_t wholeSecondsCapped(uint64_t nanos) {
    constexpr uint64_t second = 1'000'000'000;
    // Adding the remainder's second after the division cannot overflow, even for the largest wait.
    // 1'200'000'000 ns gives 1 + 1 = 2 s, and 0 stays 0.
    const uint64_t seconds = nanos / second + (nanos % second != 0 ? 1 : 0);
    // The cap comes before the narrowing: 300 s would otherwise wrap to 44.
    return static_cast<uint8_t>(seconds < 255 ? seconds : 255);
}

std::ostream& operator<<(std::ostream& out, const PairingAvailability& availability) {
    switch (availability.kind()) {
    case PairingAvailability::Kind::lockedOut:
        return out << "lockedOut(nanos: " << availability.nanos() << ")";
    case PairingAvailability::Kind::open: return out << "open";
    case PairingAvailability::Kind::noOffer: return out << "noOffer";
    }
    return out;
}

PairingOffer::PairingOffer(const PeerFingerprint& macFingerprint, std::string_view serviceName,
                           uint32_t secretBits, std::span<const uint8_t> secretBytes, uint64_t now)
    : code(secretBits, macFingerprint), invitation(macFingerprint, secretBytes, serviceName),
      expiresAt(now + lifetime) {}

PairingAvailability PairingOffer::availability(uint64_t now) const {
    // Expiry and spent attempts come first, so a dead offer reports noOffer even while its last
    // lock still runs.
    if (!isOpen(now)) return PairingAvailability::noOffer();
    // The comparison also keeps the unsigned subtraction from wrapping.
    if (now < lockedUntil) return PairingAvailability::lockedOut(lockedUntil - now);
    return PairingAvailability::open();
}

PairingKey PairingOffer::key(PairingMethod method) const {
    if (method == PairingMethod::qr) return PairingKey(method, invitation.secret);
    return PairingKey(method, code.secretBytes());
}

PairingTicket::PairingTicket(Source source, std::string_view macName, uint64_t now)
    : source(std::move(source)), expiresAt(now + lifetime) {
    // The parameter of the same name has been moved from by now, so the member must be read
    // through this.
    if (auto* invitation = std::get_if<PairingInvitation>(&this->source)) {
        this->macName = invitation->serviceName;
    } else {
        this->macName = LinkText::sanitize(macName);
    }
}

bool PairingTicket::matches(const PeerFingerprint& macFingerprint) const {
    if (auto* invitation = std::get_if<PairingInvitation>(&source)) {
        return invitation->macFingerprint == macFingerprint;
    }
    return std::get<PairingCode>(source).matches(macFingerprint);
}

PairingKey PairingTicket::key() const {
    if (auto* invitation = std::get_if<PairingInvitation>(&source)) {
        return PairingKey(PairingMethod::qr, invitation->secret);
    }
    return PairingKey(PairingMethod::code, std::get<PairingCode>(source).secretBytes());
}

PairingVerdict PairingVerdict::accepted(std::vector<uint8_t> confirmation, TrustRecord record) {
    return {PairResult::accepted(std::move(confirmation)), std::move(record)};
}

PairingVerdict PairingVerdict::refused(PairResult result) {
    // Acceptance is judged by the record alone, so a verdict without one counts as refused
    // whatever its result code.
    return {std::move(result), std::nullopt};
}

std::ostream& operator<<(std::ostream& out, const PairingVerdict& verdict) {
    if (verdict.isAccepted()) return out << "accepted(" << verdict.record()->fingerprint << ")";
    // As a plain uint8_t the detail would print as a character, hence the casts to int.
    return out << "refused(code: " << static_cast<int>(verdict.result().code())
               << ", detail: " << static_cast<int>(verdict.result().detail()) << ")";
}

std::ostream& operator<<(std::ostream& out, const PairingCompletion& completion) {
    switch (completion.kind()) {
    case PairingCompletion::Kind::paired:
        return out << "paired(" << completion.record()->fingerprint << ")";
    case PairingCompletion::Kind::badConfirmation: return out << "badConfirmation";
    case PairingCompletion::Kind::noTicket: return out << "noTicket";
    case PairingCompletion::Kind::bookFull: return out << "bookFull";
    case PairingCompletion::Kind::storageFailed: return out << "storageFailed";
    }
    return out;
}

}  // namespace vellox::link
