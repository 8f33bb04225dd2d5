#pragma once

#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LinkWireError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::link {

// Cuts the control stream's chunks into records. It holds at most one record's bytes (260) and
// checks each header as soon as its fourth byte arrives, so a bad type or length fails before its
// payload is waited for. The first error is final: every later push returns it again and nothing
// else. One deframer lives as long as its session's control stream.
class ControlDeframer {
public:
    static constexpr std::size_t maxBufferBytes =
        ControlRecord::headerLength + ControlRecord::maxPayload;

    struct Output {
        std::vector<ControlRecord> records;  // in stream order
        std::optional<LinkWireError> failure;
        bool operator==(const Output&) const = default;
    };

    // The records completed by this chunk; on an error, those completed before it in the same
    // chunk together with the error (the rest of the chunk is dropped).
    Output push(std::span<const uint8_t> chunk);

    const std::optional<LinkWireError>& failure() const { return failure_; }
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
    std::optional<LinkWireError> failure_;
};

}  // namespace vellox::link
