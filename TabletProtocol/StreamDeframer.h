#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "TabletProtocol/Frame.h"
#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

// Cuts a byte stream into frames. It holds at most one frame in progress, reads each header as
// soon as its 8 bytes are in (so a bad header fails before its payload arrives), and stops for
// good at the first bad header or frame: reading again takes a new deframer. A plain value: its
// owner serialises access.
class StreamDeframer {
public:
    struct Output {
        std::vector<Frame> frames;  // completed by this push, in stream order
        std::optional<WireError> failure;
    };

    StreamDeframer() { buffer_.reserve(WireProtocol::headerBytes); }

    // Once failed, every push drops its input and answers the same failure.
    Output push(std::span<const uint8_t> bytes);

    const std::optional<WireError>& failure() const { return failure_; }
    std::size_t bufferedByteCount() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
    std::optional<WireError> failure_;
};

}  // namespace vellox::protocol
