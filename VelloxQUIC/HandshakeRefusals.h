#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellox::quic {

// How often refused TLS handshakes are told, so that any host on the network cannot flood the
// log: the first refusal from an address is told at once; the ones that follow within a minute
// are only counted, and the count is told once that minute is over. Bounded: past maxAddresses
// senders, the others share one entry under the empty address. A plain value; each step takes
// now (monotonic nanoseconds).
class HandshakeRefusals {
public:
    static constexpr uint64_t intervalNanos = 60'000'000'000;
    static constexpr std::size_t maxAddresses = 64;

    struct Count {
        std::string address;  // empty: the senders past maxAddresses
        uint32_t refused = 0;

        bool operator==(const Count&) const = default;
    };

    // True when this refusal is to be told now; false when it was only counted.
    bool note(const std::string& address, uint64_t now);
    // The counts whose minute is over, oldest address first in name order; each is told once and
    // its address starts a new minute with the next refusal.
    std::vector<Count> due(uint64_t now);
    // Whether some refusals are counted and not told yet: their minute must be watched.
    bool counting() const;

private:
    struct Entry {
        uint64_t toldAt = 0;
        uint32_t counted = 0;  // refused since toldAt and not told yet
    };

    static bool over(const Entry& entry, uint64_t now) {
        return now >= entry.toldAt && now - entry.toldAt >= intervalNanos;
    }

    std::map<std::string, Entry> entries_;
};

}  // namespace vellox::quic
