#pragma once

#include "VelloxLink/IdentityAnnouncement.h"
#include "VelloxLink/PeerFingerprint.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellox::link {

struct WiredOffersBase {
    enum class Outcome : uint8_t {
        offered,         // a new offer is pending
        renewed,         // the same iPad's offer was taken up again for this link
        alreadyTrusted,  // in the trust book; nothing to offer
        repeatOnLink,    // an iPad was already announced on this link; nothing changes
        declinedBefore,  // the user declined this iPad before
        busy,            // another offer is pending and live
        rateLimited,     // three new offers in the last ten minutes
    };

    static constexpr uint64_t offerLife = 120'000'000'000;
    static constexpr uint64_t renewGrace = 30'000'000'000;
    static constexpr uint64_t rateWindow = 600'000'000'000;
    static constexpr std::size_t offersPerWindow = 3;
    static constexpr std::size_t maxAnnouncedLinks = 16;
    static constexpr std::size_t maxDeclined = 8;
};

// The offer to trust an iPad that proved its key over the cable but is not in the trust book: one
// offer at a time, open for 2 minutes; a quick reconnect of the same iPad keeps or renews it; an
// iPad the user declined is not offered again; at most three new offers in any ten minutes, so a
// cable that keeps presenting new keys cannot flood the user with prompts.
//
// Generic over the cable link identifier. A plain value without I/O; every call that needs the
// time takes now (monotonic nanoseconds). Lives on the receiver queue.
template <typename Link> class WiredOffers : public WiredOffersBase {
public:
    struct Offer {
        Link link;  // the cable on which the iPad was proven
        IdentityAnnouncement announcement;
        uint64_t expiresAt;

        bool liveAt(uint64_t now) const { return now < expiresAt; }
        bool operator==(const Offer&) const = default;
    };

    struct LastOffered {
        PeerFingerprint fingerprint;
        uint64_t until;
        bool operator==(const LastOffered&) const = default;
    };

    // The label arrives already cleaned to 64 bytes.
    Outcome offer(const PeerFingerprint& fingerprint, std::string label, const Link& link,
                  bool alreadyTrusted, uint64_t now) {
        if (std::find(announcedLinks_.begin(), announcedLinks_.end(), link) !=
            announcedLinks_.end()) {
            return Outcome::repeatOnLink;
        }
        announcedLinks_.push_back(link);
        if (announcedLinks_.size() > maxAnnouncedLinks)
            announcedLinks_.erase(announcedLinks_.begin());

        if (alreadyTrusted) return Outcome::alreadyTrusted;
        if (std::find(declined_.begin(), declined_.end(), fingerprint) != declined_.end()) {
            return Outcome::declinedBefore;
        }
        if (pending_ && pending_->liveAt(now)) return Outcome::busy;

        IdentityAnnouncement announcement(fingerprint, std::move(label));
        if (lastOffered_ && lastOffered_->fingerprint == fingerprint) {
            const uint64_t until = lastOffered_->until;
            if (now < until) {
                // The iPad came back on a new link: same offer, same expiry.
                pending_ = Offer{link, announcement, until};
                return Outcome::renewed;
            }
            if (now - until <= renewGrace) {
                pending_ = Offer{link, announcement, now + offerLife};
                lastOffered_ = LastOffered{fingerprint, now + offerLife};
                return Outcome::renewed;
            }
        }

        // Times later than now (a clock that stepped back) stay in the window.
        std::erase_if(offeredAt_, [&](uint64_t t) { return now >= t && now - t >= rateWindow; });
        if (offeredAt_.size() >= offersPerWindow) return Outcome::rateLimited;

        offeredAt_.push_back(now);
        pending_ = Offer{link, std::move(announcement), now + offerLife};
        lastOffered_ = LastOffered{fingerprint, now + offerLife};
        return Outcome::offered;
    }

    // The pending offer while it is live; does not change anything.
    std::optional<Offer> liveOffer(uint64_t now) const {
        if (pending_ && pending_->liveAt(now)) return pending_;
        return std::nullopt;
    }

    // The user accepts: the live offer, if any. Clears the offer and its memory either way.
    std::optional<Offer> take(uint64_t now) {
        auto offer = liveOffer(now);
        pending_.reset();
        lastOffered_.reset();
        return offer;
    }

    // The user accepts the iPad they were shown: the live offer only while it is still for that
    // iPad. A live offer for another iPad (the shown one left and another took its place during
    // the prompt) was never answered, so it stays pending untouched and nothing is returned;
    // otherwise as take(now).
    std::optional<Offer> take(const PeerFingerprint& shown, uint64_t now) {
        auto live = liveOffer(now);
        if (live && live->announcement.fingerprint != shown) return std::nullopt;
        return take(now);
    }

    // The user declines the pending offer (live or expired); the iPad is not offered again.
    void decline() {
        if (!pending_) return;
        PeerFingerprint fingerprint = pending_->announcement.fingerprint;
        pending_.reset();
        lastOffered_.reset();
        std::erase(declined_, fingerprint);
        declined_.push_back(fingerprint);
        if (declined_.size() > maxDeclined) declined_.erase(declined_.begin());
    }

    // The cable went away. The last-offered memory stays, so the same iPad on its next link gets
    // its offer back.
    void forgetLink(const Link& link) {
        if (pending_ && pending_->link == link) pending_.reset();
        std::erase(announcedLinks_, link);
    }

    const std::optional<Offer>& pending() const { return pending_; }
    const std::vector<Link>& announcedLinks() const { return announcedLinks_; }
    const std::vector<PeerFingerprint>& declined() const { return declined_; }
    const std::vector<uint64_t>& offeredAt() const { return offeredAt_; }
    const std::optional<LastOffered>& lastOffered() const { return lastOffered_; }

private:
    std::optional<Offer> pending_;
    std::vector<Link> announcedLinks_;
    std::vector<PeerFingerprint> declined_;
    std::vector<uint64_t> offeredAt_;
    std::optional<LastOffered> lastOffered_;
};

}  // namespace vellox::link
