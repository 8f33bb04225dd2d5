#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "DisplayCore/FrameTimeline.h"
#include "DisplayCore/VideoMessage.h"

namespace vellox::display {

// One encoded frame glued back together from its slices, with its pipeline instants so far.
struct AssembledFrame {
    uint32_t frameID = 0;
    bool isKeyframe = false;
    std::vector<uint8_t> data;
    FrameTimeline timeline;

    bool operator==(const AssembledFrame&) const = default;
};

// Glues the video slices of one frame back into the encoded frame on the iPad. Slices must arrive
// complete and in order: any gap or mismatch drops the frame, and the next slice 0 starts over.
// Holds at most one partial frame.
class FrameReassembler {
public:
    struct Partial {
        uint32_t frameID = 0;
        bool isKeyframe = false;
        uint16_t expectedSlices = 0;
        int64_t frameBytes = 0;
        uint16_t nextSlice = 0;
        std::vector<uint8_t> data;  // room reserved for frameBytes up front
        FrameTimeline timeline;

        bool operator==(const Partial&) const = default;
    };

    struct Complete {
        AssembledFrame frame;
        bool operator==(const Complete&) const = default;
    };
    struct Dropped {
        uint32_t frameID = 0;
        bool operator==(const Dropped&) const = default;
    };
    struct Incomplete {
        bool operator==(const Incomplete&) const = default;
    };
    using Outcome = std::variant<Complete, Dropped, Incomplete>;

    // now: iPad monotonic nanoseconds, recorded as the frame's arrival when it completes.
    Outcome add(const VideoSlice& slice, uint64_t now);

    // The size of the partial frame's data so far, or nothing when no frame is being assembled.
    std::optional<int64_t> bytesPending() const;

    const std::optional<Partial>& partial() const { return partial_; }
    int64_t abandoned() const { return abandoned_; }
    int64_t malformed() const { return malformed_; }

private:
    std::optional<Partial> partial_;
    int64_t abandoned_ = 0;
    int64_t malformed_ = 0;
};

}  // namespace vellox::display
