/*
 * Judges connecting devices and carries out the ways an untrusted one becomes trusted: a code or
 * QR proof, an allow answer or a cable pin. In pairing, the iPad's ticketProof makes the proof,
 * the Mac's checkPairingProof tests it and returns a confirmation, and the iPad's completePairing
 * tests that. Each way ends in the trust book, and success clears the offer, ticket or intent only
 * once the device is recorded, so a full book leaves it in place. Nothing here saves the book; the
 * caller does that after a change.
 */
#include "VelloxLink/TrustGate.h"

#include "VelloxLink/LinkText.h"

#include <algorithm>
#include <ostream>

namespace vellox::link {

namespace {

TrustOrigin originOf(PairingMethod method) {
    return method == PairingMethod::qr ? TrustOrigin::qr : TrustOrigin::code;
}

}  // namespace

// The optionals are read without a test because the factories of TrustDecision fill the one that
// belongs to each kind.
std::ostream& operator<<(std::ostream& out, const TrustDecision& decision) {
    switch (decision.kind()) {
    case TrustDecision::Kind::trusted:
        return out << "trusted(" << decision.record()->fingerprint << ")";
    case TrustDecision::Kind::pairing: return out << "pairing(" << *decision.fingerprint() << ")";
    case TrustDecision::Kind::rejected: {
        const auto& rejection = *decision.rejection();
        out << "rejected(" << static_cast<int>(rejection.kind());
        if (rejection.expected()) out << ", expected: " << *rejection.expected();
        return out << ")";
    }
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const WiredPin& pin) {
    switch (pin.kind()) {
    case WiredPin::Kind::nameTaken: return out << "nameTaken(" << *pin.existing() << ")";
    case WiredPin::Kind::pinned: return out << "pinned";
    case WiredPin::Kind::alreadyTrusted: return out << "alreadyTrusted";
    case WiredPin::Kind::bookFull: return out << "bookFull";
    }
    return out;
}

// The pointer leads into ticket_, so it is valid only until the ticket is reset or replaced.
const PairingTicket* TrustGate::fittingTicket(const PeerFingerprint& macFingerprint,
                                              uint64_t now) const {
    if (ticket_ && ticket_->isUsable(now) && ticket_->matches(macFingerprint)) return &*ticket_;
    return nullptr;
}

// The order of the tests decides the answer: a fitting ticket, the trusted record, a ticket for
// another Mac, a name already in the book, and last whether anything is open for pairing.
TrustDecision TrustGate::decide(const PeerFingerprint& fingerprint,
                                std::optional<std::string_view> label, uint64_t now) {
    // Comes before the book, so a Mac that is already trusted still goes through pairing when the
    // user holds a fresh ticket for it.
    if (fittingTicket(fingerprint, now)) return TrustDecision::pairing(fingerprint);
    if (auto trusted = book_.record(fingerprint))
        return TrustDecision::trusted(std::move(*trusted));
    // A usable ticket that reaches this point does not fit the device. Trusted Macs have returned
    // above, so they never add to the mismatches.
    if (ticket_ && ticket_->isUsable(now)) {
        // The iPad is looking for the Mac of its code; another Mac is turned away, and after
        // three of them the ticket is given up.
        if (++ticket_->mismatches >= PairingTicket::maxMismatches) ticket_.reset();
        return TrustDecision::rejected(TrustRejection::codeMismatch());
    }
    if (label) {
        // A new key under a trusted device's name is refused, whatever else is open.
        const std::string cleaned = LinkText::sanitize(*label);
        for (const auto& record : book_.records()) {
            if (record.label == cleaned) {
                return TrustDecision::rejected(TrustRejection::identityChanged(record.fingerprint));
            }
        }
    }
    // A live allow intent lets in only a device that came with a label; an open offer or a
    // listening desk does not ask for one.
    if (offerIsOpen(now) || allow_.listening() || (label && intentIsLive(now))) {
        return TrustDecision::pairing(fingerprint);
    }
    return TrustDecision::rejected(TrustRejection::unknownPeer());
}

bool TrustGate::mayPair(const PeerFingerprint& fingerprint, uint64_t now) const {
    return fittingTicket(fingerprint, now) || allow_.listening() || offerIsOpen(now) ||
           intentIsLive(now);
}

// Drops a closed offer as a side effect, unlike pairingAvailability, which is const and leaves it
// in place.
std::optional<PairingOffer> TrustGate::liveOffer(uint64_t now) {
    if (offer_ && !offer_->isOpen(now)) offer_.reset();
    return offer_;
}

PairingAvailability TrustGate::pairingAvailability(uint64_t now) const {
    if (!offer_) return PairingAvailability::noOffer();
    return offer_->availability(now);
}

// Tests run from cheapest to final: an offer must exist and be open, its lock must have run out,
// and only then is the proof verified. Attempts during a lock are turned away unread, so even a
// correct proof must wait, and they do not count as failures.
PairingVerdict TrustGate::checkPairingProof(const PeerFingerprint& fingerprint,
                                            std::string_view label, PairingMethod method,
                                            const PairingTranscript& transcript,
                                            std::span<const uint8_t> proof, uint64_t now) {
    if (!offer_) return PairingVerdict::refused(PairResult::noOffer());
    if (!offer_->isOpen(now)) {
        offer_.reset();
        return PairingVerdict::refused(PairResult::noOffer());
    }
    if (now < offer_->lockedUntil) {
        return PairingVerdict::refused(
            PairResult::lockedOut(wholeSecondsCapped(offer_->lockedUntil - now)));
    }

    // Kept in a local because the confirmation is computed after the offer has been reset.
    const PairingKey key = offer_->key(method);
    if (key.verifyProof(proof, transcript)) {
        // An iPad that is already trusted keeps its record, with its old origin and label, and
        // needs no room. One awaiting confirmation is not found by record(), so insert replaces it
        // with a trusted record.
        if (!book_.record(fingerprint) &&
            !book_.insert(TrustRecord(fingerprint, originOf(method), std::string(label)))) {
            // The proof was right: the offer stays open with its count unchanged.
            return PairingVerdict::refused(PairResult::bookFull());
        }
        offer_.reset();  // one offer pairs one iPad
        // The record is present here: it was either found above or just inserted without the need
        // for confirmation.
        return PairingVerdict::accepted(key.confirmation(transcript), *book_.record(fingerprint));
    }

    // The count before this failure picks the lock: the first wrong proof takes entry 0 (1 s), the
    // fourth and later ones entry 3 (8 s).
    const int before = offer_->failures;
    offer_->failures = before + 1;
    offer_->lockedUntil =
        now + PairingOffer::lockouts[static_cast<std::size_t>(std::min(before, 3))];
    const int attemptsLeft = offer_->attemptsLeft();
    // The last failure ends the offer, so the reply says 0 attempts left and later proofs get
    // noOffer.
    if (attemptsLeft == 0) offer_.reset();
    return PairingVerdict::refused(PairResult::wrongCode(static_cast<uint8_t>(attemptsLeft)));
}

std::optional<std::vector<uint8_t>> TrustGate::ticketProof(const PairingTranscript& transcript,
                                                           const PeerFingerprint& macFingerprint,
                                                           uint64_t now) const {
    const PairingTicket* ticket = fittingTicket(macFingerprint, now);
    if (!ticket) return std::nullopt;
    return ticket->key().proof(transcript);
}

// Trust is recorded only after the Mac's confirmation verifies, which shows that it holds the
// ticket's key too. A bad confirmation or a full book keeps the ticket, so the call can be
// repeated while the ticket is usable.
PairingCompletion TrustGate::completePairing(const PeerFingerprint& macFingerprint,
                                             const PairingTranscript& transcript,
                                             std::span<const uint8_t> confirmation, uint64_t now) {
    const PairingTicket* ticket = fittingTicket(macFingerprint, now);
    if (!ticket) return PairingCompletion::noTicket();
    if (!ticket->key().verifyConfirmation(confirmation, transcript)) {
        return PairingCompletion::badConfirmation();
    }
    // Method and name are copied out before the reset below, which ends the life of what ticket
    // points to. The insert replaces an earlier record of this Mac, even a trusted one.
    TrustRecord record(macFingerprint, originOf(ticket->method()), ticket->macName);
    if (!book_.insert(record)) return PairingCompletion::bookFull();
    ticket_.reset();
    return PairingCompletion::paired(std::move(record));
}

std::optional<AllowResult> TrustGate::claimAllow(uint64_t token, const PeerFingerprint& fingerprint,
                                                 std::string_view label, uint64_t now) {
    // Tested before the desk is claimed, so a full book refuses the request without putting a
    // question to the user.
    if (!book_.hasRoom(fingerprint)) return AllowResult::bookFull();
    // Names need not be unique: a new key under a paired device's name asks like any other.
    return allow_.claim(token, fingerprint, label, allow_.listening() || offerIsOpen(now), now);
}

// The prompt's token goes into both outcomes, so the caller can tell which request to reply to.
// The label comes from the prompt, so the record carries the name that the request gave.
AllowDecision TrustGate::answerAllow(const PeerFingerprint& fingerprint, bool allow, uint64_t now) {
    auto prompt = allow_.answer(fingerprint, allow, now);
    if (!prompt) return AllowDecision::noQuestion();
    if (!allow) return AllowDecision::refused(prompt->token, AllowResult::declined());
    if (auto trusted = book_.record(fingerprint)) {
        return AllowDecision::allowed(prompt->token, std::move(*trusted));
    }
    TrustRecord record(fingerprint, TrustOrigin::allow, prompt->label);
    // Room was tested when the request came in, but the book may have filled before the user
    // answered.
    if (!book_.insert(record))
        return AllowDecision::refused(prompt->token, AllowResult::bookFull());
    return AllowDecision::allowed(prompt->token, std::move(record));
}

// The iPad's counterpart to answerAllow: it needs a live intent and a valid acceptance before it
// touches the book. A Mac already trusted keeps its record. The intent closes only on success, so
// a failed check leaves it open until it expires.
PairingCompletion TrustGate::checkAllowConfirmation(const PeerFingerprint& macFingerprint,
                                                    std::string_view macLabel,
                                                    const AllowTranscript& transcript,
                                                    std::span<const uint8_t> acceptance,
                                                    uint64_t now) {
    if (!intentIsLive(now)) return PairingCompletion::noTicket();
    if (!transcript.verifyMacAcceptance(acceptance)) return PairingCompletion::badConfirmation();
    if (!book_.record(macFingerprint) &&
        !book_.insert(TrustRecord(macFingerprint, TrustOrigin::allow, std::string(macLabel)))) {
        return PairingCompletion::bookFull();
    }
    allowIntent_.reset();
    return PairingCompletion::paired(*book_.record(macFingerprint));
}

// An already trusted device is answered first, whatever its label now says. Its own record
// awaiting confirmation does not count as a name clash, so a cable pin can confirm it under the
// same name.
WiredPin TrustGate::wiredPinCheck(const PeerFingerprint& fingerprint, std::string_view label,
                                  bool checkName) const {
    if (book_.record(fingerprint)) return WiredPin::alreadyTrusted();
    if (checkName) {
        const std::string cleaned = LinkText::sanitize(label);
        for (const auto& record : book_.records()) {
            if (record.label == cleaned && record.fingerprint != fingerprint) {
                return WiredPin::nameTaken(record.fingerprint);
            }
        }
    }
    if (!book_.hasRoom(fingerprint)) return WiredPin::bookFull();
    return WiredPin::pinned();
}

// Runs the same check as the preview, so both give the same answer for the same book. Only a
// result of pinned changes anything.
WiredPin TrustGate::pinWired(const PeerFingerprint& fingerprint, std::string_view label,
                             bool checkName) {
    WiredPin check = wiredPinCheck(fingerprint, label, checkName);
    if (check != WiredPin::pinned()) return check;
    if (!book_.insert(TrustRecord(fingerprint, TrustOrigin::wired, std::string(label)))) {
        return WiredPin::bookFull();
    }
    return WiredPin::pinned();
}

void TrustGate::reset() {
    book_ = TrustBook();
    offer_.reset();
    ticket_.reset();
    allowIntent_.reset();
}

}  // namespace vellox::link
