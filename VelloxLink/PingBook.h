#pragma once

#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LinkMetrics.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellox::link {

// The pings one side of a Wi-Fi link has sent and not yet seen answered: at most four, oldest
// first. A pong counts as a round trip only when both its id and its echoed send time match.
struct PingBook {
    static constexpr std::size_t maxOutstanding = 4;

    struct Entry {
        uint32_t id = 0;
        uint64_t sentAt = 0;
        bool operator==(const Entry&) const = default;
    };

    uint32_t nextID = 1;  // wraps to 0 after the largest id
    std::vector<Entry> outstanding;

    // The next ping, sent at now; a fifth outstanding ping pushes out the oldest.
    ControlRecord::Ping makePing(uint64_t now);
    // The position of the oldest entry matching id and send time.
    std::optional<std::size_t> find(uint32_t id, uint64_t sentAt) const;
    void remove(std::size_t at);

    bool operator==(const PingBook&) const = default;
};

// The check after a network change: the link must answer a ping sent since openedAt before the
// deadline. Both are absent while no probe is open.
struct PathProbe {
    std::optional<uint64_t> openedAt;
    std::optional<uint64_t> deadline;

    bool isOpen() const { return openedAt.has_value(); }
    bool operator==(const PathProbe&) const = default;
};

// A pong on an established link, the same on both sides: a matching ping gives a round trip and
// may answer an open path probe; anything else counts as unmatched.
void takePong(const ControlRecord::Pong& pong, uint64_t now, PingBook& pings, PathProbe& probe,
              LinkMetrics& metrics);

}  // namespace vellox::link
