#pragma once

#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/ChunkedTransfer.h"

#include <cstdint>
#include <span>
#include <variant>

namespace vellox::framing {

// The iPad's side of a catalog transfer: collects the chunks of one encoded catalog, in any
// order, and yields the catalog once every chunk is in, the bytes match their announced length
// and revision, and they decode. Holds at most one catalog in progress.
class CatalogReassembler {
public:
    struct Incomplete {
        int64_t received = 0;
        int64_t of = 0;
        bool operator==(const Incomplete&) const = default;
    };
    struct Complete {
        AppCatalog catalog;
        uint32_t revision = 0;
        bool operator==(const Complete&) const = default;
    };
    struct Rejected {
        bool operator==(const Rejected&) const = default;
    };
    using Outcome = std::variant<Incomplete, Complete, Rejected>;

    // An unreadable chunk is rejected and changes nothing. A run that carries more data than
    // announced, or whose joined bytes fail their checks or do not decode, is rejected and
    // dropped whole.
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
