#pragma once

#include "LinkFraming/AppIcon.h"
#include "LinkFraming/ChunkedTransfer.h"

#include <cstdint>
#include <span>
#include <variant>

namespace vellox::framing {

// The iPad's side of an icon transfer: collects the chunks of one icon body, in any order, and
// yields the icon once every chunk is in and the body matches its announced length and revision.
// Holds at most one icon in progress; a chunk of another icon discards what was held.
class AppIconReassembler {
public:
    struct Incomplete {
        int64_t received = 0;
        int64_t of = 0;
        bool operator==(const Incomplete&) const = default;
    };
    struct Complete {
        AppIcon icon;
        bool operator==(const Complete&) const = default;
    };
    struct Rejected {
        bool operator==(const Rejected&) const = default;
    };
    using Outcome = std::variant<Incomplete, Complete, Rejected>;

    // An unreadable chunk is rejected and changes nothing. A run that carries more data than
    // announced, or whose joined body fails its checks, is rejected and dropped whole.
    Outcome push(std::span<const uint8_t> message);
    void reset() { collector_.reset(); }

    uint32_t revision() const { return collector_.revision(); }
    int64_t totalLength() const { return collector_.totalLength(); }
    int64_t count() const { return collector_.count(); }
    const std::map<uint16_t, std::vector<uint8_t>>& parts() const { return collector_.parts(); }
    int64_t bytes() const { return collector_.bytes(); }

private:
    chunked::Collector collector_;
};

}  // namespace vellox::framing
