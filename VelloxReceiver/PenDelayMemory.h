#pragma once

#include "VelloxLink/PenDelayWindow.h"

#include <optional>
#include <utility>

namespace vellox::receiver {

// The last pen delay summary of one peer, so the figures stay shown (marked as earlier) while the
// current window has none. A plain value on the receiver queue.
template <typename Peer> struct PenDelayMemory {
    using Summary = link::PenDelayWindow::Summary;

    std::optional<Peer> peer;
    std::optional<Summary> last;

    // The summary to show and whether it is an earlier one; nothing when there is none. A new
    // peer (or none after one) starts over.
    std::optional<std::pair<Summary, bool>> remember(std::optional<Summary> summary,
                                                     std::optional<Peer> of) {
        if (peer != of) {
            peer = std::move(of);
            last.reset();
        }
        if (summary) {
            last = summary;
            return std::pair{*summary, false};
        }
        if (last) return std::pair{*last, true};
        return std::nullopt;
    }

    void reset() {
        peer.reset();
        last.reset();
    }

    bool operator==(const PenDelayMemory&) const = default;
};

}  // namespace vellox::receiver
