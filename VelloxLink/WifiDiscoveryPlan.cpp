/*
 * Two waits govern how discovery widens and when a hint appears. Each keeps one optional start
 * time, set when its wait begins, left alone while it lasts and cleared when the condition ends.
 * The const queries only compare that start with now, so the updating call has to come before
 * nextCheck.
 */
#include "VelloxLink/WifiDiscoveryPlan.h"

namespace vellox::link {

namespace {

// True once now is at least span after since.
bool hasWaited(uint64_t since, uint64_t now, uint64_t span) {
    // Without the first comparison, a now earlier than since would wrap the unsigned difference
    // and end the wait at once.
    return now >= since && now - since >= span;
}

// A wait begun at 1 s with a 4 s span gives 5 s until now reaches 5 s, then nothing.
std::optional<uint64_t> endOfWait(std::optional<uint64_t> since, uint64_t now, uint64_t span) {
    if (!since) return std::nullopt;
    const uint64_t end = *since + span;
    if (end > now) return end;
    return std::nullopt;
}

}  // namespace

bool WifiDiscoveryPlan::includesPeerToPeer(const std::optional<NetworkPath>& localPath,
                                           std::optional<WifiPathChooser::Path> linkPath,
                                           bool userAskedForPeerToPeer, uint64_t now) {
    if (userAskedForPeerToPeer || linkPath) {
        searchingSince.reset();
        return userAskedForPeerToPeer || linkPath == WifiPathChooser::Path::peerToPeer;
    }
    // An unknown localPath is not taken as missing a shared network; it goes through the timed
    // search below.
    if (localPath && (localPath->status() != NetworkPath::Status::satisfied ||
                      localPath->interfaces().empty() || !localPath->hasSharedNetwork())) {
        searchingSince.reset();
        return true;
    }
    if (!searchingSince) searchingSince = now;
    return hasWaited(*searchingSince, now, sharedOnlyNanos);
}

std::optional<uint64_t> WifiDiscoveryPlan::nextCheck(uint64_t now) const {
    return endOfWait(searchingSince, now, sharedOnlyNanos);
}

void DiscoveryWatch::update(std::size_t macsFound, uint64_t now) {
    if (macsFound > 0) {
        emptySince.reset();
    } else if (!emptySince) {
        emptySince = now;
    }
}

std::optional<DiscoveryWatch::Hint> DiscoveryWatch::hint(uint64_t now, bool offline) const {
    if (offline) return Hint::offline;
    if (emptySince && hasWaited(*emptySince, now, nothingFoundNanos)) return Hint::nothingFound;
    return std::nullopt;
}

std::optional<uint64_t> DiscoveryWatch::nextCheck(uint64_t now) const {
    return endOfWait(emptySince, now, nothingFoundNanos);
}

}  // namespace vellox::link
