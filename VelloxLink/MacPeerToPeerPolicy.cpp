/*
 * Each update first works out the wanted state from the sessions, then applies the minimum spacing
 * between changes. offersPeerToPeer flips only on the path that returns a value, so the caller has
 * to act on that value. A held-back change is not stored as a decision: nextCheck gives the time
 * to call update again, and that call decides anew from fresh sessions.
 */
#include "VelloxLink/MacPeerToPeerPolicy.h"

#include <algorithm>
#include <vector>

namespace vellox::link {

std::optional<bool> MacPeerToPeerPolicy::update(std::span<const Session> sessions, uint64_t now) {
    using Path = WifiPathChooser::Path;
    bool wanted = false;
    const bool peerToPeer = std::any_of(sessions.begin(), sessions.end(), [](const Session& s) {
        return s.wantsPeerToPeer || s.path == Path::peerToPeer;
    });
    const bool shared = std::any_of(sessions.begin(), sessions.end(), [](const Session& s) {
        return s.path == Path::infrastructure;
    });
    if (peerToPeer) {
        sharedEndedAt.reset();
        if (offersPeerToPeer) {
            deferredUntil.reset();
            return std::nullopt;
        }
        wanted = true;
    } else if (shared) {
        sharedEndedAt.reset();
        if (!offersPeerToPeer) {
            deferredUntil.reset();
            return std::nullopt;
        }
        wanted = false;
    } else {
        // No iPad, or none whose path is known yet.
        if (offersPeerToPeer) {
            sharedEndedAt.reset();
            deferredUntil.reset();
            return std::nullopt;
        }
        if (!sharedEndedAt) sharedEndedAt = now;
        // The first test guards the unsigned subtraction: with now below the start it would wrap
        // to a huge number and end the wait at once.
        if (now < *sharedEndedAt || now - *sharedEndedAt < sharedQuietNanos) {
            deferredUntil.reset();
            return std::nullopt;
        }
        sharedEndedAt.reset();
        wanted = true;
    }

    if (changedAt && now >= *changedAt && now - *changedAt < changeSpacingNanos) {
        // For example, after a change at 5.0 s, a change wanted at 5.4 s is held back until 6.0 s.
        // offersPeerToPeer keeps its old value meanwhile.
        deferredUntil = *changedAt + changeSpacingNanos;
        return std::nullopt;
    }
    deferredUntil.reset();
    changedAt = now;
    offersPeerToPeer = wanted;
    return wanted;
}

std::optional<bool>
MacPeerToPeerPolicy::update(std::span<const std::optional<WifiPathChooser::Path>> paths,
                            uint64_t now) {
    std::vector<Session> sessions;
    sessions.reserve(paths.size());
    for (const auto& path : paths)
        sessions.push_back({path, false});
    return update(std::span<const Session>(sessions), now);
}

std::optional<uint64_t> MacPeerToPeerPolicy::nextCheck() const {
    // update leaves at most one of the two times set; should both be set, the earlier one wins.
    if (!sharedEndedAt) return deferredUntil;
    const uint64_t quietEnds = *sharedEndedAt + sharedQuietNanos;
    if (deferredUntil && *deferredUntil < quietEnds) return deferredUntil;
    return quietEnds;
}

}  // namespace vellox::link
