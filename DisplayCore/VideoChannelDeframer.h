#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DisplayCore/VideoChannelCodec.h"

namespace vellox::display {

// Cuts one direction of the video channel into messages as bytes arrive, however they are split.
// The first error latches: the connection that owns it closes, and every later feed returns
// nothing. A kind the local side itself sends is refused as soon as its header is complete.
class VideoChannelDeframer {
public:
    explicit VideoChannelDeframer(VideoPeer local) : local_(local) {}

    // Every message completed by these bytes, in order; messages completed before an error in the
    // same call are still returned.
    std::vector<VideoMessage> feed(std::span<const uint8_t> bytes);

    VideoPeer local() const { return local_; }
    const std::optional<VideoChannelError>& failure() const { return failure_; }
    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    VideoPeer local_;
    std::optional<VideoChannelError> failure_;
    std::vector<uint8_t> buffer_;
    std::optional<VideoChannelCodec::Header> pending_;
};

// The same cut into whole messages, without a sender check and without reading payloads: each
// message comes out as its raw bytes, header included. Used for the Wi-Fi stream, whose messages
// are handed whole to a streamer connection.
class VideoMessageSplitter {
public:
    std::vector<std::vector<uint8_t>> feed(std::span<const uint8_t> bytes);

    const std::optional<VideoChannelError>& failure() const { return failure_; }
    std::size_t bufferedBytes() const { return buffer_.size(); }

private:
    std::optional<VideoChannelError> failure_;
    std::vector<uint8_t> buffer_;
    std::optional<uint32_t> length_;
};

}  // namespace vellox::display
