#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "VelloxDiagnostics/LatencyHistogram.h"

namespace vellox::diagnostics {

// The receiver's timing record: how long pen packets take from arrival (or playout) to the end
// of their processing, and how often and how quickly a controlling iPad came back after its link
// was lost. Kept by the receiver on its queue; the status carries copies.
struct ReceiverTiming {
    static constexpr std::size_t maxReconnectTimes = 256;

    LatencyHistogram receiveToPost;
    int64_t reconnects = 0;
    // Milliseconds from each loss to the return, oldest first.
    std::vector<uint32_t> reconnectMillis;
    // When the controlling iPad was lost; nothing while one is present or none was lost.
    std::optional<uint64_t> lostAt;
    bool hadController = false;

    // A pen or scroll session started for a new controller.
    void recordReconnect(uint64_t now);
    // The controlling iPad's link closed and no controller remains. The first loss before a
    // return is the one that counts, and a loss before any controller was seen is no loss.
    void controllerLost(uint64_t at);
    void clearLost() { lostAt.reset(); }

    bool operator==(const ReceiverTiming&) const = default;
};

}  // namespace vellox::diagnostics
