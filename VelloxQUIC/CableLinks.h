#pragma once

#include "VelloxLink/ControllerOwnership.h"
#include "VelloxLink/LinkText.h"
#include "VelloxLink/UsbPeerAuth.h"
#include "VelloxQUIC/CableTrust.h"
#include "VelloxQUIC/TrustAuthority.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vellox::quic {

struct CableLinksBase {
    struct Peer {
        link::PeerFingerprint fingerprint;
        std::string label;
        bool operator==(const Peer&) const = default;
    };

    // Why a cable link must close.
    class Close {
    public:
        enum class Kind : uint8_t {
            auth,              // the authentication failed
            inputBeforeProof,  // a payload arrived before the link was established
        };

        static Close auth(link::UsbPeerAuth::Failure failure) { return {Kind::auth, failure}; }
        static Close inputBeforeProof() { return {Kind::inputBeforeProof, std::nullopt}; }

        Kind kind() const { return kind_; }
        const std::optional<link::UsbPeerAuth::Failure>& failure() const { return failure_; }

        // The peer's doing, so the link is refused (which counts toward giving up on the
        // device); a local signing problem, a pairing not completed in time and a forgotten
        // iPad only close it.
        bool countsAsRefusal() const {
            using F = link::UsbPeerAuth::Failure;
            if (kind_ == Kind::inputBeforeProof) return true;
            return *failure_ != F::signingFailed && *failure_ != F::pairingTimedOut &&
                   *failure_ != F::revoked;
        }
        // The reason shown to the user.
        const char* text() const {
            return link::UsbPeerAuth::text(
                kind_ == Kind::auth ? *failure_ : link::UsbPeerAuth::Failure::inputBeforeProof);
        }

        bool operator==(const Close&) const = default;

    private:
        Close(Kind kind, std::optional<link::UsbPeerAuth::Failure> failure)
            : kind_(kind), failure_(failure) {}

        Kind kind_;
        std::optional<link::UsbPeerAuth::Failure> failure_;
    };
};

// What the receiver does for one link after one call of the cable links; declared apart from them
// so that a header can name it without their definition.
template <typename OwnershipKey> struct CableLinkStep {
    std::vector<std::vector<uint8_t>> send;      // frames to send on the link, in order
    std::optional<CableLinksBase::Peer> proven;  // the peer proved this identity now
    std::optional<CableLinksBase::Peer>
        admitted;                         // the link became established now (label may be empty)
    std::vector<OwnershipKey> displaced;  // Wi-Fi links that lost the pen to this cable
    std::optional<link::WiredOffersBase::Outcome> offer;
    std::optional<link::UsbAuthVerdict> peerVerdict;
    std::optional<std::vector<uint8_t>> deliver;  // an opened payload for the handler
    std::optional<CableLinksBase::Close> close;   // close the link for this reason

    bool isEmpty() const { return *this == CableLinkStep{}; }
    bool operator==(const CableLinkStep&) const = default;
};

// The authentication of every open cable link, joined with the trust book behind the authority,
// the offers to trust a proven iPad, and controller ownership. Before the proof a link's payloads
// are authentication messages; once the iPad is proven it is looked up in the trust book (and
// offered for trust when unknown); once both sides have accepted, the link is established, the
// cable takes the pen, and every payload both ways is a sealed frame.
//
// Generic over the cable link identifier (hashable) and the controller ownership key (the
// receiver's endpoints, so displaced links are Wi-Fi endpoints). A plain value without I/O: the
// receiver performs the steps it returns. Lives on the receiver queue; the only lock it touches is
// the authority's, within single calls.
template <typename Link, typename OwnershipKey = Link> class CableLinks : public CableLinksBase {
public:
    using Ownership = link::ControllerOwnership<OwnershipKey>;

    using Step = CableLinkStep<OwnershipKey>;

    // Stores the link's authentication (replacing an earlier one) and returns its challenge,
    // which the caller sends at once.
    std::vector<uint8_t> open(const Link& link, link::UsbPeerAuth auth) {
        auto challenge = auth.challengeMessage();
        auths_.insert_or_assign(link, std::move(auth));
        return challenge;
    }

    std::vector<Link> links() const {
        std::vector<Link> out;
        out.reserve(auths_.size());
        for (const auto& entry : auths_)
            out.push_back(entry.first);
        return out;
    }
    std::size_t count() const { return auths_.size(); }
    // How many links both sides have accepted; the others still have a time-out running.
    std::size_t established() const {
        std::size_t n = 0;
        for (const auto& [link, auth] : auths_)
            n += auth.isEstablished() ? 1 : 0;
        return n;
    }
    bool contains(const Link& link) const { return auths_.contains(link); }
    bool isEstablished(const Link& link) const {
        const auto* auth = find(link);
        return auth && auth->isEstablished();
    }
    std::optional<platform::crypto::SymmetricKey> videoKey(const Link& link) const {
        const auto* auth = find(link);
        if (!auth || !auth->isEstablished()) return std::nullopt;
        return auth->videoKey();
    }
    std::optional<link::PeerFingerprint> provenPeer(const Link& link) const {
        const auto* auth = find(link);
        return auth ? auth->provenPeer() : std::nullopt;
    }
    // The authentication state of a link, for status and tests.
    const link::UsbPeerAuth* auth(const Link& link) const { return find(link); }

    // One payload from the link. Without an authority (the trust book failed to load) every
    // proven iPad waits with pairingRequired and no offer is made.
    Step receive(std::span<const uint8_t> bytes, const Link& link, const OwnershipKey& key,
                 Ownership& ownership, TrustAuthority* authority, uint64_t now,
                 const link::UsbPeerAuth::Signer& sign) {
        Step step;
        receive(bytes, link, key, ownership, authority, now, sign, step);
        return step;
    }
    // The same into a step the caller keeps from payload to payload: the step is emptied first,
    // and an opened payload is copied into bytes whose storage is reused, so that an established
    // link's steady stream of payloads allocates nothing.
    void receive(std::span<const uint8_t> bytes, const Link& link, const OwnershipKey& key,
                 Ownership& ownership, TrustAuthority* authority, uint64_t now,
                 const link::UsbPeerAuth::Signer& sign, Step& step) {
        empty(step);
        auto* auth = find(link);
        if (!auth) return;
        const bool wasEstablished = auth->isEstablished();
        auto received = auth->receiveView(bytes, now, sign);
        if (received.data) {
            // Nothing flows before both sides have accepted; it is not kept for later.
            if (wasEstablished) {
                spareDelivery_.assign(received.data->begin(), received.data->end());
                step.deliver = std::move(spareDelivery_);
            } else {
                step.close = Close::inputBeforeProof();
            }
        } else if (received.event) {
            auto& event = *received.event;
            if (auto* send = std::get_if<link::UsbPeerAuth::Send>(&event)) {
                step.send.push_back(std::move(send->bytes));
            } else if (auto* proven = std::get_if<link::UsbPeerAuth::Proven>(&event)) {
                onProven(*auth, *proven, link, authority, now, step);
            } else if (auto* verdict = std::get_if<link::UsbPeerAuth::PeerVerdict>(&event)) {
                step.peerVerdict = verdict->verdict;
            } else if (auto* failed = std::get_if<link::UsbPeerAuth::Failed>(&event)) {
                step.close = failed->failure == link::UsbPeerAuth::Failure::inputBeforeProof
                                 ? Close::inputBeforeProof()
                                 : Close::auth(failed->failure);
            }
        }
        if (!step.close && !wasEstablished && auth->isEstablished()) {
            admit(*auth, key, ownership, step);
        }
    }

    // Time-outs, and trust-book changes of proven links: an iPad pinned or paired meanwhile is
    // accepted, an accepted iPad that was forgotten is closed. Only links with something to do
    // are listed, in no particular order.
    std::vector<std::pair<Link, Step>> tick(uint64_t now, TrustAuthority* authority,
                                            Ownership& ownership,
                                            const std::function<OwnershipKey(const Link&)>& keyOf) {
        std::vector<std::pair<Link, Step>> out;
        for (auto& [link, auth] : auths_) {
            Step step;
            if (auto failure = auth.tick(now)) {
                step.close = Close::auth(*failure);
            } else if (const auto& peer = auth.provenPeer()) {
                const bool wasEstablished = auth.isEstablished();
                const bool trusted = authority && authority->isTrusted(*peer);
                if (auto event = auth.trustChanged(trusted)) {
                    if (auto* failed = std::get_if<link::UsbPeerAuth::Failed>(&*event)) {
                        step.close = Close::auth(failed->failure);
                    } else if (auto* send = std::get_if<link::UsbPeerAuth::Send>(&*event)) {
                        step.send.push_back(std::move(send->bytes));
                        if (!wasEstablished && auth.isEstablished()) {
                            admit(auth, keyOf(link), ownership, step);
                        }
                    }
                }
            }
            if (!step.send.empty() || step.close || step.admitted) {
                out.emplace_back(link, std::move(step));
            }
        }
        return out;
    }

    // One sealed frame per payload, in order; nothing for a link that is unknown or not
    // established, or when a payload cannot be sealed (the counter is spent; the counters of
    // frames sealed before it in this call stay used). An empty payload is refused before any
    // counter is used: the peer takes no empty frame and would close the link over it.
    std::optional<std::vector<std::vector<uint8_t>>>
    seal(std::span<const std::vector<uint8_t>> payloads, const Link& link) {
        auto* auth = find(link);
        if (!auth || !auth->isEstablished()) return std::nullopt;
        for (const auto& payload : payloads) {
            if (payload.empty()) return std::nullopt;
        }
        std::vector<std::vector<uint8_t>> frames;
        frames.reserve(payloads.size());
        for (const auto& payload : payloads) {
            auto frame = auth->seal(payload);
            if (!frame) return std::nullopt;
            frames.push_back(std::move(*frame));
        }
        return frames;
    }

    // The tunnel closed: the link leaves the table, controller ownership and the offers.
    bool remove(const Link& link, const OwnershipKey& key, Ownership& ownership) {
        if (auths_.erase(link) == 0) return false;
        ownership.release(key);
        trust.forgetLink(link);
        return true;
    }

    // Pins the iPad of the offer the user was shown, while the live offer is still for it.
    std::optional<typename CableTrust<Link>::Accepted>
    acceptOffer(const link::PeerFingerprint& shown, TrustAuthority& authority, uint64_t now) {
        return trust.acceptOffer(shown, authority, now);
    }
    void declineOffer() { trust.decline(); }
    std::optional<typename link::WiredOffers<Link>::Offer> pendingOffer(uint64_t now) const {
        return trust.liveOffer(now);
    }

    CableTrust<Link> trust;

private:
    // Empties a kept step; the delivered bytes' storage waits in spareDelivery_ for the next one.
    void empty(Step& step) {
        step.send.clear();
        step.proven.reset();
        step.admitted.reset();
        step.displaced.clear();
        step.offer.reset();
        step.peerVerdict.reset();
        if (step.deliver) {
            spareDelivery_ = std::move(*step.deliver);
            step.deliver.reset();
        }
        step.close.reset();
    }

    link::UsbPeerAuth* find(const Link& link) {
        auto it = auths_.find(link);
        return it == auths_.end() ? nullptr : &it->second;
    }
    const link::UsbPeerAuth* find(const Link& link) const {
        auto it = auths_.find(link);
        return it == auths_.end() ? nullptr : &it->second;
    }

    void onProven(link::UsbPeerAuth& auth, const link::UsbPeerAuth::Proven& proven,
                  const Link& link, TrustAuthority* authority, uint64_t now, Step& step) {
        step.proven = Peer{proven.fingerprint, proven.label};
        if (authority && authority->isTrusted(proven.fingerprint)) {
            if (auto frame = auth.sendVerdict(link::UsbAuthVerdict::accepted)) {
                step.send.push_back(std::move(*frame));
            }
            return;
        }
        auto frame = auth.sendVerdict(link::UsbAuthVerdict::pairingRequired);
        if (!frame) return;
        step.send.push_back(std::move(*frame));
        if (authority) {
            step.offer = trust.offer(proven.fingerprint, link::LinkText::sanitize(proven.label, 64),
                                     link, *authority, now);
        }
    }

    // The cable joins controller ownership only once established, and takes the pen at once.
    void admit(const link::UsbPeerAuth& auth, const OwnershipKey& key, Ownership& ownership,
               Step& step) {
        const auto& peer = auth.provenPeer();
        if (!peer) return;
        ownership.attachCable(key);
        step.displaced = ownership.claimCable(key, *peer);
        step.admitted = Peer{*peer, auth.provenLabel().value_or(std::string())};
    }

    std::unordered_map<Link, link::UsbPeerAuth> auths_;
    std::vector<uint8_t> spareDelivery_;
};

}  // namespace vellox::quic
