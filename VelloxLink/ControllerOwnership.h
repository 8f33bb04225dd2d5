#pragma once

#include "VelloxLink/PeerFingerprint.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vellox::link {

struct ControllerOwnershipBase {
    enum class Claim : uint8_t { granted, busy };
};

// Which links hold the pen, and for which iPad. Several links may be open (one iPad on Wi-Fi and
// the cable at once, a second iPad trying), but only the links of one iPad may hold the pen. A
// Wi-Fi claim is granted or busy; a cable claim always wins and displaces other iPads' Wi-Fi
// links, which the caller then closes. The cable links attach and claim a cable in the same step,
// once its authentication is established, and release it when it closes.
//
// Generic over the link key (anything with ==); maps keep insertion order, so the displaced links
// come back in the order they claimed. A plain value with no I/O, clock or lock; the receiver
// holds the one instance on its queue.
template <typename Link> class ControllerOwnership : public ControllerOwnershipBase {
public:
    // Busy when another Wi-Fi link holds a claim for another iPad, or when any cable is open that
    // is unproven or proven for another iPad. An iPad is never blocked by its own other links.
    Claim claimWifi(const Link& link, const PeerFingerprint& fingerprint) {
        for (const auto& [key, holder] : wifi_) {
            if (!(key == link) && holder != fingerprint) return Claim::busy;
        }
        for (const auto& [key, holder] : cables_) {
            if (!holder || *holder != fingerprint) return Claim::busy;
        }
        if (auto* entry = find(wifi_, link)) {
            entry->second = fingerprint;
        } else {
            wifi_.emplace_back(link, fingerprint);
        }
        return Claim::granted;
    }

    // An open cable with no proven iPad yet (replaces any entry of the link).
    void attachCable(const Link& link) {
        if (auto* entry = find(cables_, link)) {
            entry->second.reset();
        } else {
            cables_.emplace_back(link, std::nullopt);
        }
    }

    // The cable now holds the pen for this iPad. Returns the Wi-Fi links of other iPads that lost
    // it; nothing happens for a cable that is not attached.
    std::vector<Link> claimCable(const Link& link, const PeerFingerprint& fingerprint) {
        auto* entry = find(cables_, link);
        if (!entry) return {};
        entry->second = fingerprint;
        std::vector<Link> displaced;
        for (const auto& [key, holder] : wifi_) {
            if (holder != fingerprint) displaced.push_back(key);
        }
        std::erase_if(wifi_, [&](const auto& e) { return e.second != fingerprint; });
        return displaced;
    }

    void release(const Link& link) {
        std::erase_if(wifi_, [&](const auto& e) { return e.first == link; });
        std::erase_if(cables_, [&](const auto& e) { return e.first == link; });
    }

    // Every iPad that holds a claim: all Wi-Fi holders and every proven cable.
    std::set<PeerFingerprint> holders() const {
        std::set<PeerFingerprint> out;
        for (const auto& entry : wifi_)
            out.insert(entry.second);
        for (const auto& entry : cables_) {
            if (entry.second) out.insert(*entry.second);
        }
        return out;
    }

    const std::vector<std::pair<Link, PeerFingerprint>>& wifi() const { return wifi_; }
    const std::vector<std::pair<Link, std::optional<PeerFingerprint>>>& cables() const {
        return cables_;
    }

private:
    template <typename Entries> static auto* find(Entries& entries, const Link& link) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const auto& e) { return e.first == link; });
        return it == entries.end() ? nullptr : &*it;
    }

    std::vector<std::pair<Link, PeerFingerprint>> wifi_;
    std::vector<std::pair<Link, std::optional<PeerFingerprint>>> cables_;
};

}  // namespace vellox::link
