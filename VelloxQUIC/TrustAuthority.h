#pragma once

#include "VelloxLink/TrustGate.h"
#include "VelloxQUIC/TrustBookStore.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::quic {

// What the Mac shows for an open pairing offer. Holds the pairing secrets: printing it shows only
// the expiry and the attempts left.
struct PairingOfferDisplay {
    std::string code;    // the pairing code as the user types it
    std::string qrText;  // the QR invitation's text
    uint64_t expiresAt = 0;
    int attemptsLeft = 0;  // 5 minus the failed attempts, never below 0

    static PairingOfferDisplay of(const link::PairingOffer& offer);

    bool operator==(const PairingOfferDisplay&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PairingOfferDisplay& display);

// The program's one owner of the trust gate: guards it with a lock and writes the trust book to
// its store whenever an operation has changed it. If the save fails, the book (and whatever else
// the operation changed) is put back before the lock is released, so whenever an operation
// returns, the book in memory is the stored book.
//
// Callable from any thread. The lock is not reentrant and is held only within one call, across
// the store's save or delete but never across a call back into a caller.
class TrustAuthority {
public:
    struct Resetting {};
    static constexpr Resetting resetting{};

    // Loads the book (an empty one when none is stored); a load error is passed on and no
    // authority is made.
    explicit TrustAuthority(std::shared_ptr<TrustBookStore> store);
    // Deletes the stored book first, then starts with an empty book; a delete error is passed on.
    TrustAuthority(std::shared_ptr<TrustBookStore> store, Resetting);

    TrustAuthority(const TrustAuthority&) = delete;
    TrustAuthority& operator=(const TrustAuthority&) = delete;

    // Reading, and the gate's offers, desk, ticket and intent.

    // A trusted record exists; records that still need confirmation do not count.
    bool isTrusted(const link::PeerFingerprint& fingerprint) const;
    link::TrustBook records() const;
    // Whether the book is exactly this one, without copying it: an owner that keeps a copy sees
    // a change without building a new one each time it looks.
    bool recordsEqual(const link::TrustBook& book) const;
    link::TrustDecision decide(const link::PeerFingerprint& fingerprint,
                               std::optional<std::string_view> label, uint64_t now);
    bool mayPair(const link::PeerFingerprint& fingerprint, uint64_t now) const;
    // The allow desk listens, or an open offer has not expired and is not spent.
    bool canOfferPairing(uint64_t now) const;
    link::PairingAvailability pairingAvailability(uint64_t now) const;
    // What pinning would do, changing nothing.
    link::WiredPin wiredPinCheck(const link::PeerFingerprint& fingerprint, std::string_view label,
                                 bool checkName) const;

    std::optional<uint64_t> setAllowListening(bool on);
    std::optional<link::AllowResult> claimAllow(uint64_t token,
                                                const link::PeerFingerprint& fingerprint,
                                                std::string_view label, uint64_t now);
    bool setAllowCode(uint64_t token, link::AllowCode code, uint64_t now);
    std::optional<link::AllowDesk::Prompt> pendingAllowPrompt(uint64_t now) const;
    // The token of the request that holds the desk, shown yet or not.
    std::optional<uint64_t> allowDeskHolder() const;
    void withdrawAllow(uint64_t token, uint64_t now);
    std::optional<uint64_t> expireAllowPrompt(uint64_t now);

    // Makes a new offer with fresh secrets, valid for 2 minutes, in place of any open one. A
    // failure to build it is passed on and changes nothing.
    PairingOfferDisplay openPairingOffer(const link::PeerFingerprint& macFingerprint,
                                         std::string_view macName, uint64_t now);
    void setPairingOffer(link::PairingOffer offer);
    void closePairingOffer();
    // The open offer's display; an expired or spent offer is dropped and shows nothing.
    std::optional<PairingOfferDisplay> offerDisplay(uint64_t now);

    std::optional<link::PairingTicket> ticket() const;
    void storeTicket(link::PairingTicket ticket);
    void dropTicket();
    std::optional<std::vector<uint8_t>> ticketProof(const link::PairingTranscript& transcript,
                                                    const link::PeerFingerprint& macFingerprint,
                                                    uint64_t now) const;
    bool hasAllowIntent(uint64_t now) const;
    // The intent lasts 180 s.
    void openAllowIntent(uint64_t now);
    void closeAllowIntent();

    // Changes to the book, saved at once.

    // Throws the store's error (with the book restored) when a new pin cannot be saved.
    link::WiredPin pinWired(const link::PeerFingerprint& fingerprint, std::string_view label,
                            bool checkName);
    // A failed save turns an acceptance into refused with storageFailed.
    link::PairingVerdict checkPairingProof(const link::PeerFingerprint& fingerprint,
                                           std::string_view label, link::PairingMethod method,
                                           const link::PairingTranscript& transcript,
                                           std::span<const uint8_t> proof, uint64_t now);
    // A failed save turns allowed into refused (same token) with storageFailed.
    link::AllowDecision answerAllow(const link::PeerFingerprint& fingerprint, bool allow,
                                    uint64_t now);
    // Throws the store's error (with the book restored) when the removal cannot be saved.
    void forget(const link::PeerFingerprint& fingerprint);
    // iPad side; a failed save restores the ticket too and gives storageFailed.
    link::PairingCompletion completePairing(const link::PeerFingerprint& macFingerprint,
                                            const link::PairingTranscript& transcript,
                                            std::span<const uint8_t> confirmation, uint64_t now);
    // iPad side; a failed save restores the allow intent too and gives storageFailed.
    link::PairingCompletion checkAllowConfirmation(const link::PeerFingerprint& macFingerprint,
                                                   std::string_view macLabel,
                                                   const link::AllowTranscript& transcript,
                                                   std::span<const uint8_t> acceptance,
                                                   uint64_t now);
    // Deletes the stored book, then empties the book and drops offer, ticket and intent; the
    // allow desk is kept. A failed delete is passed on and changes nothing.
    void forgetAll();
    // Why the last save that an operation could report only as storageFailed failed (what the
    // store said, its cause and where), so the owner can be told what to mend; nothing until one
    // fails.
    std::optional<TrustStoreError> lastStorageFailure() const;

    // Another writer changed the stored book.

    // Reads the stored book again and puts it in place of the one in memory (no stored book is
    // the empty book); offers, desk, ticket and intent stay. Returns the records that were
    // trusted before and are not now, so their links can be closed. When `storePresent` says the
    // place the store keeps its book is gone (asked before the read, and after it when nothing
    // was stored), nothing changes and nothing is returned: a store that cannot be found is not an
    // emptied one. A load error is passed on and changes nothing.
    std::optional<std::vector<link::TrustRecord>>
    reload(const std::function<bool()>& storePresent = {});

private:
    // Saves the gate's book; on failure puts `before` back and rethrows.
    void saveOrRestore(const link::TrustBook& before);

    std::shared_ptr<TrustBookStore> store_;
    mutable std::mutex mutex_;
    link::TrustGate gate_;
    std::optional<TrustStoreError> storageFailure_;
};

}  // namespace vellox::quic
