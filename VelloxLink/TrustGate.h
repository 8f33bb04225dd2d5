#pragma once

#include "VelloxLink/AllowDesk.h"
#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/PairingOffer.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxLink/TrustBook.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vellox::link {

// Why the gate refuses a connection.
class TrustRejection {
public:
    enum class Kind : uint8_t {
        identityChanged,
        unknownPeer,
        codeMismatch,
        bookFull,
        storageFailed
    };

    // Another key claims the label of a trusted device; `expected` is the fingerprint on record.
    static TrustRejection identityChanged(const PeerFingerprint& expected) {
        return {Kind::identityChanged, expected};
    }
    static TrustRejection unknownPeer() { return {Kind::unknownPeer, std::nullopt}; }
    // iPad side: the Mac does not fit the pairing ticket.
    static TrustRejection codeMismatch() { return {Kind::codeMismatch, std::nullopt}; }
    static TrustRejection bookFull() { return {Kind::bookFull, std::nullopt}; }
    static TrustRejection storageFailed() { return {Kind::storageFailed, std::nullopt}; }

    Kind kind() const { return kind_; }
    const std::optional<PeerFingerprint>& expected() const { return expected_; }

    bool operator==(const TrustRejection&) const = default;

private:
    TrustRejection(Kind kind, std::optional<PeerFingerprint> expected)
        : kind_(kind), expected_(std::move(expected)) {}

    Kind kind_;
    std::optional<PeerFingerprint> expected_;
};

// What the gate says about a device that connects.
class TrustDecision {
public:
    enum class Kind : uint8_t { trusted, pairing, rejected };

    static TrustDecision trusted(TrustRecord record) {
        return {Kind::trusted, std::move(record), std::nullopt, std::nullopt};
    }
    // Not trusted, but it may stay connected to pair or to ask to be allowed.
    static TrustDecision pairing(const PeerFingerprint& fingerprint) {
        return {Kind::pairing, std::nullopt, fingerprint, std::nullopt};
    }
    static TrustDecision rejected(TrustRejection rejection) {
        return {Kind::rejected, std::nullopt, std::nullopt, std::move(rejection)};
    }

    Kind kind() const { return kind_; }
    const std::optional<TrustRecord>& record() const { return record_; }
    const std::optional<PeerFingerprint>& fingerprint() const { return fingerprint_; }
    const std::optional<TrustRejection>& rejection() const { return rejection_; }

    bool operator==(const TrustDecision&) const = default;

private:
    TrustDecision(Kind kind, std::optional<TrustRecord> record,
                  std::optional<PeerFingerprint> fingerprint,
                  std::optional<TrustRejection> rejection)
        : kind_(kind), record_(std::move(record)), fingerprint_(std::move(fingerprint)),
          rejection_(std::move(rejection)) {}

    Kind kind_;
    std::optional<TrustRecord> record_;
    std::optional<PeerFingerprint> fingerprint_;
    std::optional<TrustRejection> rejection_;
};

std::ostream& operator<<(std::ostream& out, const TrustDecision& decision);

// The outcome of pinning an iPad proven over the cable.
class WiredPin {
public:
    enum class Kind : uint8_t { nameTaken, pinned, alreadyTrusted, bookFull };

    // Another trusted device already has this label.
    static WiredPin nameTaken(const PeerFingerprint& existing) {
        return {Kind::nameTaken, existing};
    }
    static WiredPin pinned() { return {Kind::pinned, std::nullopt}; }
    static WiredPin alreadyTrusted() { return {Kind::alreadyTrusted, std::nullopt}; }
    static WiredPin bookFull() { return {Kind::bookFull, std::nullopt}; }

    Kind kind() const { return kind_; }
    const std::optional<PeerFingerprint>& existing() const { return existing_; }

    bool operator==(const WiredPin&) const = default;

private:
    WiredPin(Kind kind, std::optional<PeerFingerprint> existing)
        : kind_(kind), existing_(std::move(existing)) {}

    Kind kind_;
    std::optional<PeerFingerprint> existing_;
};

std::ostream& operator<<(std::ostream& out, const WiredPin& pin);

// Decides which devices may connect, which may stay to pair or to ask to be allowed, and what a
// pairing proof, an allow answer or a cable pin does to the trust book. Holds the book, the Mac's
// pairing offer and allow desk, and the iPad's pairing ticket and allow intent; one type serves
// both roles, and the other role's parts stay empty.
//
// A plain value without I/O or clock: calls that depend on time take now. The trust authority
// owns the process's one gate, calls it under its lock, stores the book after every change and
// puts the old book back (setBook) when storing fails.
class TrustGate {
public:
    TrustGate() = default;
    explicit TrustGate(TrustBook book) : book_(std::move(book)) {}

    // Connection decisions.

    // The answer for a device that connects, with the label of its certificate when it has one.
    // On the iPad it counts a Mac that does not fit a usable ticket, and drops the ticket at the
    // third.
    TrustDecision decide(const PeerFingerprint& fingerprint, std::optional<std::string_view> label,
                         uint64_t now);
    // Whether an untrusted device may stay connected: a usable ticket fits it, the desk listens,
    // an offer is open or an allow intent is live.
    bool mayPair(const PeerFingerprint& fingerprint, uint64_t now) const;
    // The device's trusted record; records that need confirmation do not count.
    std::optional<TrustRecord> record(const PeerFingerprint& fingerprint) const {
        return book_.record(fingerprint);
    }

    // Pairing offer (Mac side).

    // Replaces any offer.
    void openPairingOffer(PairingOffer offer) { offer_ = std::move(offer); }
    void closePairingOffer() { offer_.reset(); }
    // The offer while it is open; an expired or spent offer is dropped first.
    std::optional<PairingOffer> liveOffer(uint64_t now);
    PairingAvailability pairingAvailability(uint64_t now) const;
    // Checks an iPad's proof against the open offer. A correct proof trusts the iPad and ends the
    // offer; a wrong one counts against the offer and locks it for 1, 2, 4, then 8 s.
    PairingVerdict checkPairingProof(const PeerFingerprint& fingerprint, std::string_view label,
                                     PairingMethod method, const PairingTranscript& transcript,
                                     std::span<const uint8_t> proof, uint64_t now);

    // Pairing ticket (iPad side).

    // Replaces any ticket.
    void storeTicket(PairingTicket ticket) { ticket_ = std::move(ticket); }
    void dropTicket() { ticket_.reset(); }
    // The 32-byte proof for this computer, or nothing when no usable ticket fits it.
    std::optional<std::vector<uint8_t>> ticketProof(const PairingTranscript& transcript,
                                                    const PeerFingerprint& macFingerprint,
                                                    uint64_t now) const;
    // Checks the Mac's confirmation and trusts the Mac.
    PairingCompletion completePairing(const PeerFingerprint& macFingerprint,
                                      const PairingTranscript& transcript,
                                      std::span<const uint8_t> confirmation, uint64_t now);

    // Allow (Mac side).

    // Opens or closes the desk; closing returns the token of a pending prompt to refuse.
    std::optional<uint64_t> setAllowListening(bool listening) {
        return allow_.setListening(listening);
    }
    // Nothing when the request now holds the desk; otherwise the refusal to send.
    std::optional<AllowResult> claimAllow(uint64_t token, const PeerFingerprint& fingerprint,
                                          std::string_view label, uint64_t now);
    bool setAllowCode(uint64_t token, AllowCode code, uint64_t now) {
        return allow_.setCode(token, code, now);
    }
    std::optional<AllowDesk::Prompt> pendingAllowPrompt(uint64_t now) const {
        return allow_.pending(now);
    }
    void withdrawAllow(uint64_t token, uint64_t now) { allow_.withdraw(token, now); }
    std::optional<uint64_t> expireAllowPrompt(uint64_t now) { return allow_.expire(now); }
    // The user's answer to the shown prompt; a yes trusts the iPad with origin allow.
    AllowDecision answerAllow(const PeerFingerprint& fingerprint, bool allow, uint64_t now);

    // Allow (iPad side).

    void openAllowIntent(uint64_t expiresAt) { allowIntent_ = AllowIntent{expiresAt}; }
    void closeAllowIntent() { allowIntent_.reset(); }
    // Checks the Mac's acceptance and trusts the Mac.
    PairingCompletion checkAllowConfirmation(const PeerFingerprint& macFingerprint,
                                             std::string_view macLabel,
                                             const AllowTranscript& transcript,
                                             std::span<const uint8_t> acceptance, uint64_t now);

    // Cable pins and the book.

    // What pinning would do, changing nothing. `checkName` refuses a label that another trusted
    // device already has.
    WiredPin wiredPinCheck(const PeerFingerprint& fingerprint, std::string_view label,
                           bool checkName) const;
    WiredPin pinWired(const PeerFingerprint& fingerprint, std::string_view label, bool checkName);
    // Removes every record of the fingerprint; true when the book changed.
    bool forget(const PeerFingerprint& fingerprint) { return book_.remove(fingerprint); }
    // Empty book, no offer, no ticket, no allow intent. The allow desk keeps its state.
    void reset();

    const TrustBook& book() const { return book_; }
    // Puts a book back, for the authority when storing a change failed.
    void setBook(TrustBook book) { book_ = std::move(book); }
    const std::optional<PairingOffer>& offer() const { return offer_; }
    const std::optional<PairingTicket>& ticket() const { return ticket_; }
    const AllowDesk& allowDesk() const { return allow_; }
    const std::optional<AllowIntent>& allowIntent() const { return allowIntent_; }

private:
    bool offerIsOpen(uint64_t now) const { return offer_ && offer_->isOpen(now); }
    bool intentIsLive(uint64_t now) const { return allowIntent_ && allowIntent_->isLive(now); }
    // The ticket while usable and fitting this computer.
    const PairingTicket* fittingTicket(const PeerFingerprint& macFingerprint, uint64_t now) const;

    TrustBook book_;
    std::optional<PairingOffer> offer_;
    std::optional<PairingTicket> ticket_;
    AllowDesk allow_;
    std::optional<AllowIntent> allowIntent_;
};

}  // namespace vellox::link
