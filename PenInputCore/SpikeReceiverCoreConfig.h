/*
 * Takes settings from the host side and says what follows from them. Switching input off or
 * changing displays can let go of held output, which comes back as a Release. Publishing a catalog
 * or a new front app returns the endpoints to tell, and sending is left to the caller. The lookups
 * at the end read the peer and mapping tables that the message handlers fill.
 */
#pragma once

// SpikeReceiverCore: configuration (input switch, displays, mapping, allowed apps and chords,
// front app and watchers).
// SpikeReceiverCore.h declares the class and includes this file.
#include "PenInputCore/SpikeReceiverCore.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vellox::probe {

template <typename ID>
auto SpikeReceiverCore<ID>::setInputEnabled(bool enabled) -> std::optional<Release> {
    inputEnabled_ = enabled;
    if (enabled) return std::nullopt;
    // Typing is stopped even when no output is held. releaseAll interrupts again, but the typing
    // owner is cleared by then, so nothing is counted or recorded twice.
    interruptTyping();
    if (!outputMayBeHeld()) return std::nullopt;
    return releaseAll();
}

template <typename ID>
auto SpikeReceiverCore<ID>::setDisplays(const DisplayRect& main,
                                        std::optional<mapping::MapRect> all)
    -> std::optional<Release> {
    // Resolved before anything is released, so displays that give no settings leave pen and held
    // output untouched. An empty return therefore means either that or that nothing was held.
    const std::optional<mapping::MappingSettings> settings = settingsForDisplays(main, all);
    if (!settings) return std::nullopt;
    std::optional<Release> release;
    if (outputMayBeHeld()) release = releaseAll();
    rebuildPen(main, *settings);
    return release;
}

template <typename ID>
std::vector<ID> SpikeReceiverCore<ID>::publishCatalog(uint32_t revision, uint64_t now) {
    catalogRevision_ = revision;
    std::vector<ID> selected;
    // Revision 0 means there is no catalog: it is stored, but nobody is selected.
    if (revision == 0) return selected;
    for (auto& [id, info] : peers_) {
        // Marking the peer at once keeps a repeat call from selecting it again. With revision 5
        // and two controlling peers that know 5 and 4, the second is returned; another call with 5
        // returns nobody. A peer that may not control keeps its old revision and can be selected
        // later.
        if (info.knownCatalogRevision != revision && arbiter_.mayControl(id, now)) {
            info.knownCatalogRevision = revision;
            selected.push_back(id);
        }
    }
    count(&Stats::catalogsSent, static_cast<int64_t>(selected.size()));
    return selected;
}

template <typename ID>
bool SpikeReceiverCore<ID>::allowCatalogRequest(const ID& from, uint64_t now) {
    if (catalogRevision_ == 0 || !lookup(peers_, from) || !arbiter_.mayControl(from, now) ||
        !catalogLimiter_.allow(now)) {
        return false;
    }
    count(&Stats::catalogsSent);
    return true;
}

template <typename ID>
std::vector<ID> SpikeReceiverCore<ID>::setFrontApp(std::optional<std::string> bundleID,
                                                   uint64_t now) {
    std::vector<ID> told;
    if (bundleID == frontApp_.bundleID()) return told;
    // Stored even when nobody is watching, because a later watch request is answered from it.
    frontApp_ = framing::FrontApp(std::move(bundleID));
    for (const ID& id : frontAppWatchers_) {
        if (arbiter_.mayControl(id, now)) told.push_back(id);
    }
    count(&Stats::frontAppReports, static_cast<int64_t>(told.size()));
    return told;
}

template <typename ID> std::vector<ID> SpikeReceiverCore<ID>::awayNoticeRecipients() {
    count(&Stats::awayNotices, static_cast<int64_t>(awayWatchers_.size()));
    return awayWatchers_;
}

template <typename ID>
std::optional<framing::PeerInfo> SpikeReceiverCore<ID>::controllerPeerInfo() const {
    if (!arbiter_.active()) return std::nullopt;
    return peerInfo(*arbiter_.active());
}

template <typename ID>
const framing::PeerInfo* SpikeReceiverCore<ID>::findControllerPeerInfo() const {
    // Points into peers_, so it must not be kept across changes to that table. controllerPeerInfo
    // gives a copy instead.
    if (!arbiter_.active()) return nullptr;
    return lookup(peers_, *arbiter_.active());
}

template <typename ID>
std::optional<framing::PeerInfo> SpikeReceiverCore<ID>::peerInfo(const ID& id) const {
    const framing::PeerInfo* info = lookup(peers_, id);
    return info ? std::optional(*info) : std::nullopt;
}

template <typename ID>
std::optional<framing::MappingConfig> SpikeReceiverCore<ID>::mappingConfig(const ID& id) const {
    const framing::MappingConfig* config = lookup(mappings_, id);
    return config ? std::optional(*config) : std::nullopt;
}

}  // namespace vellox::probe
