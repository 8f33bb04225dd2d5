/*
 * Decides which refused handshakes are told at once and which are only counted, with one map entry
 * per address. Refusals open an entry or add to its count; collecting the due counts hands them
 * over and drops entries that stayed quiet for a whole interval.
 */
#include "VelloxQUIC/HandshakeRefusals.h"

namespace vellox::quic {

bool HandshakeRefusals::counting() const {
    for (const auto& [address, entry] : entries_) {
        if (entry.counted > 0) return true;
    }
    return false;
}

bool HandshakeRefusals::note(const std::string& address, uint64_t now) {
    auto found = entries_.find(address);
    if (found == entries_.end()) {
        // Room is made from senders that have nothing left to tell; past the bound the others
        // share the one entry without an address (which is always let in).
        for (auto it = entries_.begin(); entries_.size() >= maxAddresses && it != entries_.end();) {
            it = it->second.counted == 0 && over(it->second, now) ? entries_.erase(it)
                                                                  : std::next(it);
        }
        // This recurses once at most, as the empty address skips the test. The shared entry comes
        // on top of the bound, so the map can reach 65.
        if (!address.empty() && entries_.size() >= maxAddresses) return note(std::string(), now);
        entries_.emplace(address, Entry{now, 0});
        return true;
    }
    Entry& entry = found->second;
    // With a count still waiting, a late refusal joins it, so that the count is not lost.
    if (over(entry, now) && entry.counted == 0) {
        entry.toldAt = now;
        return true;
    }
    ++entry.counted;
    return false;
}

std::vector<HandshakeRefusals::Count> HandshakeRefusals::due(uint64_t now) {
    std::vector<Count> counts;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        if (!over(entry, now)) {
            ++it;
            continue;
        }
        if (entry.counted == 0) {
            it = entries_.erase(it);
            continue;
        }
        counts.push_back({it->first, entry.counted});
        // The entry stays, so refusals in the next interval are counted rather than told at once.
        entry.counted = 0;
        entry.toldAt = now;
        ++it;
    }
    return counts;
}

}  // namespace vellox::quic
