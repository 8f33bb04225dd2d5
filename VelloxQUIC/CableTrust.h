#pragma once

#include "VelloxLink/WiredOffers.h"
#include "VelloxQUIC/TrustAuthority.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vellox::quic {

// The offers to trust iPads proven on the cable, joined with the trust book behind the
// authority. A plain value on the receiver queue; it takes the authority's lock only for the book
// lookup and, through the authority, for the pin.
template <typename Link> class CableTrust {
public:
    struct Accepted {
        link::PeerFingerprint fingerprint;
        std::string label;
        link::WiredPin pin;
        bool operator==(const Accepted&) const = default;
    };

    // The label arrives cleaned to 64 bytes.
    link::WiredOffersBase::Outcome offer(const link::PeerFingerprint& fingerprint,
                                         std::string label, const Link& link,
                                         const TrustAuthority& authority, uint64_t now) {
        const bool trusted = authority.isTrusted(fingerprint);
        return offers.offer(fingerprint, std::move(label), link, trusted, now);
    }

    std::optional<typename link::WiredOffers<Link>::Offer> liveOffer(uint64_t now) const {
        return offers.liveOffer(now);
    }

    // The user accepts the offer they were shown, named by its fingerprint: pins that iPad
    // (saving the book when it was added). Nothing, and no pin, when no live offer is pending or
    // the live offer is for another iPad than the one shown (that offer then stays pending); an
    // offer for the shown iPad is gone afterwards either way. A failed save is thrown with the
    // book unchanged.
    std::optional<Accepted> acceptOffer(const link::PeerFingerprint& shown,
                                        TrustAuthority& authority, uint64_t now) {
        auto offer = offers.take(shown, now);
        if (!offer) return std::nullopt;
        const auto& announcement = offer->announcement;
        auto pin = authority.pinWired(announcement.fingerprint, announcement.label, false);
        return Accepted{announcement.fingerprint, announcement.label, pin};
    }

    void decline() { offers.decline(); }
    void forgetLink(const Link& link) { offers.forgetLink(link); }

    link::WiredOffers<Link> offers;
};

}  // namespace vellox::quic
