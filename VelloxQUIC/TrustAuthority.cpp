/*
 * Puts one trust gate behind one mutex and keeps its book in step with the store. Public calls
 * take the lock, hand the work to the gate and return values, so no reference into the gate
 * outlives the lock. Operations that may change the book copy it first, let the gate act, then
 * save; a failed save puts the copy back. Those with a verdict to return keep the store's error in
 * storageFailure_ and answer storageFailed, while pinWired and forget throw it. forgetAll and
 * reload go the other way: the store is asked first, and the gate changes only once that has
 * succeeded.
 */
#include "VelloxQUIC/TrustAuthority.h"

#include "VelloxQUIC/LinkRandom.h"

#include <ostream>

namespace vellox::quic {

using Lock = std::lock_guard<std::mutex>;

// Copies the secrets out as text, so the display stays valid after the offer is moved or closed.
PairingOfferDisplay PairingOfferDisplay::of(const link::PairingOffer& offer) {
    return {offer.code.text(), offer.invitation.qrText(), offer.expiresAt, offer.attemptsLeft()};
}

// Code and QR text are both left out, so a display that ends up in a log or a test message gives
// no secret away. Keep it so when adding fields.
std::ostream& operator<<(std::ostream& out, const PairingOfferDisplay& display) {
    return out << "PairingOfferDisplay(<redacted>, expiresAt " << display.expiresAt << ", "
               << display.attemptsLeft << " attempts left)";
}

namespace {

link::TrustBook loadedBook(TrustBookStore& store) {
    auto book = store.load();
    return book ? std::move(*book) : link::TrustBook();
}

// Passes the pointer through so that the delete can run inside a constructor's delegation, ahead
// of the load.
std::shared_ptr<TrustBookStore> deleted(std::shared_ptr<TrustBookStore> store) {
    store->delete_();
    return store;
}

}  // namespace

// store_ is declared before gate_ and so is set first; loadedBook(*store_) depends on that order.
// The store must not be null, as it is dereferenced here.
TrustAuthority::TrustAuthority(std::shared_ptr<TrustBookStore> store)
    : store_(std::move(store)), gate_(loadedBook(*store_)) {}

// The argument is evaluated before the delegated constructor runs, so the load that follows finds
// the book already removed.
TrustAuthority::TrustAuthority(std::shared_ptr<TrustBookStore> store, Resetting)
    : TrustAuthority(deleted(std::move(store))) {}

bool TrustAuthority::isTrusted(const link::PeerFingerprint& fingerprint) const {
    Lock lock(mutex_);
    return gate_.record(fingerprint).has_value();
}

link::TrustBook TrustAuthority::records() const {
    Lock lock(mutex_);
    return gate_.book();
}

bool TrustAuthority::recordsEqual(const link::TrustBook& book) const {
    Lock lock(mutex_);
    return gate_.book() == book;
}

link::TrustDecision TrustAuthority::decide(const link::PeerFingerprint& fingerprint,
                                           std::optional<std::string_view> label, uint64_t now) {
    Lock lock(mutex_);
    return gate_.decide(fingerprint, label, now);
}

bool TrustAuthority::mayPair(const link::PeerFingerprint& fingerprint, uint64_t now) const {
    Lock lock(mutex_);
    return gate_.mayPair(fingerprint, now);
}

bool TrustAuthority::canOfferPairing(uint64_t now) const {
    Lock lock(mutex_);
    // A listening desk is enough by itself; otherwise an offer must exist and still be open at
    // `now`. The null check has to come before isOpen.
    return gate_.allowDesk().listening() || (gate_.offer() && gate_.offer()->isOpen(now));
}

link::PairingAvailability TrustAuthority::pairingAvailability(uint64_t now) const {
    Lock lock(mutex_);
    return gate_.pairingAvailability(now);
}

link::WiredPin TrustAuthority::wiredPinCheck(const link::PeerFingerprint& fingerprint,
                                             std::string_view label, bool checkName) const {
    Lock lock(mutex_);
    return gate_.wiredPinCheck(fingerprint, label, checkName);
}

std::optional<uint64_t> TrustAuthority::setAllowListening(bool on) {
    Lock lock(mutex_);
    return gate_.setAllowListening(on);
}

std::optional<link::AllowResult>
TrustAuthority::claimAllow(uint64_t token, const link::PeerFingerprint& fingerprint,
                           std::string_view label, uint64_t now) {
    Lock lock(mutex_);
    return gate_.claimAllow(token, fingerprint, label, now);
}

bool TrustAuthority::setAllowCode(uint64_t token, link::AllowCode code, uint64_t now) {
    Lock lock(mutex_);
    return gate_.setAllowCode(token, code, now);
}

std::optional<link::AllowDesk::Prompt> TrustAuthority::pendingAllowPrompt(uint64_t now) const {
    Lock lock(mutex_);
    return gate_.pendingAllowPrompt(now);
}

std::optional<uint64_t> TrustAuthority::allowDeskHolder() const {
    Lock lock(mutex_);
    // This reference points into the gate, so the token is copied out while the lock is still
    // held.
    const auto& prompt = gate_.allowDesk().prompt();
    if (!prompt) return std::nullopt;
    return prompt->token;
}

void TrustAuthority::withdrawAllow(uint64_t token, uint64_t now) {
    Lock lock(mutex_);
    gate_.withdrawAllow(token, now);
}

std::optional<uint64_t> TrustAuthority::expireAllowPrompt(uint64_t now) {
    Lock lock(mutex_);
    return gate_.expireAllowPrompt(now);
}

PairingOfferDisplay TrustAuthority::openPairingOffer(const link::PeerFingerprint& macFingerprint,
                                                     std::string_view macName, uint64_t now) {
    // The secrets are drawn and the offer built before the lock: building may fail, and then
    // nothing changes.
    const uint32_t secretBits = LinkRandom::uint32();
    const auto secretBytes = LinkRandom::bytes(32);
    link::PairingOffer offer(macFingerprint, macName, secretBits, secretBytes, now);
    // The display must be made before the offer is moved into the gate, because a moved-from offer
    // can no longer be read for its code.
    auto display = PairingOfferDisplay::of(offer);
    Lock lock(mutex_);
    gate_.openPairingOffer(std::move(offer));
    return display;
}

void TrustAuthority::setPairingOffer(link::PairingOffer offer) {
    Lock lock(mutex_);
    gate_.openPairingOffer(std::move(offer));
}

void TrustAuthority::closePairingOffer() {
    Lock lock(mutex_);
    gate_.closePairingOffer();
}

// Not const, because asking for the live offer may drop one that has expired or is spent. Only the
// copy is taken under the lock; the texts are built after it is released.
std::optional<PairingOfferDisplay> TrustAuthority::offerDisplay(uint64_t now) {
    std::optional<link::PairingOffer> offer;
    {
        Lock lock(mutex_);
        offer = gate_.liveOffer(now);
    }
    if (!offer) return std::nullopt;
    return PairingOfferDisplay::of(*offer);
}

std::optional<link::PairingTicket> TrustAuthority::ticket() const {
    Lock lock(mutex_);
    return gate_.ticket();
}

void TrustAuthority::storeTicket(link::PairingTicket ticket) {
    Lock lock(mutex_);
    gate_.storeTicket(std::move(ticket));
}

void TrustAuthority::dropTicket() {
    Lock lock(mutex_);
    gate_.dropTicket();
}

std::optional<std::vector<uint8_t>>
TrustAuthority::ticketProof(const link::PairingTranscript& transcript,
                            const link::PeerFingerprint& macFingerprint, uint64_t now) const {
    Lock lock(mutex_);
    return gate_.ticketProof(transcript, macFingerprint, now);
}

bool TrustAuthority::hasAllowIntent(uint64_t now) const {
    Lock lock(mutex_);
    return gate_.allowIntent() && gate_.allowIntent()->isLive(now);
}

void TrustAuthority::openAllowIntent(uint64_t now) {
    Lock lock(mutex_);
    // The gate takes just an expiry, so the length of an intent is decided by AllowIntent::opened.
    // checkAllowConfirmation relies on this when it reopens an intent with its old expiry.
    gate_.openAllowIntent(link::AllowIntent::opened(now).expiresAt);
}

void TrustAuthority::closeAllowIntent() {
    Lock lock(mutex_);
    gate_.closeAllowIntent();
}

// Takes no lock itself: the caller must hold mutex_ and must have copied `before` ahead of the
// gate's change. The catch-all restores the book for exceptions of other types too, and the bare
// throw passes the original one on unchanged.
void TrustAuthority::saveOrRestore(const link::TrustBook& before) {
    try {
        store_->save(gate_.book());
    } catch (...) {
        gate_.setBook(before);
        throw;
    }
}

link::WiredPin TrustAuthority::pinWired(const link::PeerFingerprint& fingerprint,
                                        std::string_view label, bool checkName) {
    Lock lock(mutex_);
    const link::TrustBook before = gate_.book();
    auto pin = gate_.pinWired(fingerprint, label, checkName);
    // Only a new pin is written; the other outcomes leave the store alone. A save error leaves
    // through the lock's scope after the book is restored, and is not kept in storageFailure_.
    if (pin.kind() == link::WiredPin::Kind::pinned) saveOrRestore(before);
    return pin;
}

link::PairingVerdict TrustAuthority::checkPairingProof(
    const link::PeerFingerprint& fingerprint, std::string_view label, link::PairingMethod method,
    const link::PairingTranscript& transcript, std::span<const uint8_t> proof, uint64_t now) {
    Lock lock(mutex_);
    const link::TrustBook before = gate_.book();
    auto verdict = gate_.checkPairingProof(fingerprint, label, method, transcript, proof, now);
    // An acceptance that leaves the book equal to the copy needs no write, so it cannot fail on
    // storage.
    if (verdict.isAccepted() && gate_.book() != before) {
        try {
            saveOrRestore(before);
        } catch (const TrustStoreError& error) {
            // The verdict says only that storage failed, so the detail is kept here for
            // lastStorageFailure. A later successful save does not clear it.
            storageFailure_ = error;
            return link::PairingVerdict::refused(link::PairResult::storageFailed());
        }
    }
    return verdict;
}

link::AllowDecision TrustAuthority::answerAllow(const link::PeerFingerprint& fingerprint,
                                                bool allow, uint64_t now) {
    Lock lock(mutex_);
    const link::TrustBook before = gate_.book();
    auto decision = gate_.answerAllow(fingerprint, allow, now);
    // A refusal is returned without a write, and so is an allowance that changed nothing in the
    // book.
    if (decision.kind() == link::AllowDecision::Kind::allowed && gate_.book() != before) {
        try {
            saveOrRestore(before);
        } catch (const TrustStoreError& error) {
            storageFailure_ = error;
            // The token is carried over so that the refusal still reaches the request that was
            // being answered.
            return link::AllowDecision::refused(decision.token(),
                                                link::AllowResult::storageFailed());
        }
    }
    return decision;
}

void TrustAuthority::forget(const link::PeerFingerprint& fingerprint) {
    Lock lock(mutex_);
    const link::TrustBook before = gate_.book();
    // The store is written only when the gate reports a removal, so forgetting an unknown
    // fingerprint cannot throw a save error.
    if (gate_.forget(fingerprint)) saveOrRestore(before);
}

link::PairingCompletion TrustAuthority::completePairing(const link::PeerFingerprint& macFingerprint,
                                                        const link::PairingTranscript& transcript,
                                                        std::span<const uint8_t> confirmation,
                                                        uint64_t now) {
    Lock lock(mutex_);
    const link::TrustBook before = gate_.book();
    // Copied before the gate acts, since completing a pairing may use the ticket up and
    // saveOrRestore puts back only the book.
    const auto ticketBefore = gate_.ticket();
    auto completion = gate_.completePairing(macFingerprint, transcript, confirmation, now);
    // Unlike the other checks, this one saves on each paired result, even when the book comes out
    // equal to the copy.
    if (completion.kind() == link::PairingCompletion::Kind::paired) {
        try {
            saveOrRestore(before);
        } catch (const TrustStoreError& error) {
            storageFailure_ = error;
            if (ticketBefore) gate_.storeTicket(*ticketBefore);
            return link::PairingCompletion::storageFailed();
        }
    }
    return completion;
}

link::PairingCompletion TrustAuthority::checkAllowConfirmation(
    const link::PeerFingerprint& macFingerprint, std::string_view macLabel,
    const link::AllowTranscript& transcript, std::span<const uint8_t> acceptance, uint64_t now) {
    Lock lock(mutex_);
    const link::TrustBook before = gate_.book();
    // The intent is copied for the same reason as the ticket in completePairing: restoring the
    // book does not bring it back.
    const auto intentBefore = gate_.allowIntent();
    auto completion =
        gate_.checkAllowConfirmation(macFingerprint, macLabel, transcript, acceptance, now);
    if (completion.kind() == link::PairingCompletion::Kind::paired && gate_.book() != before) {
        try {
            saveOrRestore(before);
        } catch (const TrustStoreError& error) {
            storageFailure_ = error;
            // Reopening with the old expiry gives no extra time. An intent opened at 0 s whose
            // save fails at 170 s still ends at 180 s.
            if (intentBefore) gate_.openAllowIntent(intentBefore->expiresAt);
            return link::PairingCompletion::storageFailed();
        }
    }
    return completion;
}

std::optional<TrustStoreError> TrustAuthority::lastStorageFailure() const {
    Lock lock(mutex_);
    return storageFailure_;
}

void TrustAuthority::forgetAll() {
    Lock lock(mutex_);
    // The delete comes first: if it throws, the gate has not been touched and memory still matches
    // the store.
    store_->delete_();
    gate_.reset();
}

// storePresent runs with the lock held, so it must not call back into this object: the mutex is
// not reentrant and the call would deadlock.
std::optional<std::vector<link::TrustRecord>>
TrustAuthority::reload(const std::function<bool()>& storePresent) {
    Lock lock(mutex_);
    // An empty function counts as "present", so callers without such a check get a plain reload.
    const auto present = [&storePresent] { return !storePresent || storePresent(); };
    if (!present()) return std::nullopt;
    std::optional<link::TrustBook> stored = store_->load();
    // The place may vanish between the first check and the load, and the load would then look like
    // an emptied book. Asking again keeps that from revoking everyone.
    if (!stored && !present()) return std::nullopt;
    link::TrustBook book = stored ? std::move(*stored) : link::TrustBook();
    std::vector<link::TrustRecord> untrusted;
    // Must run before setBook, while the gate still holds the old book. With A and B trusted in
    // memory and B and C stored, the result is A alone; C is taken in without being reported.
    // Records that were not trusted before are skipped, since they had no trust to lose.
    for (const link::TrustRecord& record : gate_.book().records()) {
        if (gate_.record(record.fingerprint) && !book.record(record.fingerprint))
            untrusted.push_back(record);
    }
    gate_.setBook(std::move(book));
    return untrusted;
}

}  // namespace vellox::quic
