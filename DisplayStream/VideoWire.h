#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "Platform/SerialQueue.h"

namespace vellox::display {

// How a video wire ended. Error numbers are errno values, -1 for a failure that carries none and
// -2 for a Wi-Fi stream whose bytes are not video-channel messages.
struct VideoWireEnd {
    enum class Kind : uint8_t { readFailed, writeFailed, closedByPeer };
    Kind kind = Kind::closedByPeer;
    int32_t error = 0;

    static VideoWireEnd readFailed(int32_t error) { return {Kind::readFailed, error}; }
    static VideoWireEnd writeFailed(int32_t error) { return {Kind::writeFailed, error}; }
    static VideoWireEnd closedByPeer() { return {Kind::closedByPeer, 0}; }

    bool operator==(const VideoWireEnd&) const = default;
};

// The byte pipe under one video-channel connection. It hands on received bytes, takes bytes
// without ever blocking, says when it can take more, and reports how it ended. Callbacks run on
// the queue given to start.
class VideoWire {
public:
    using OnBytes = std::function<void(std::span<const uint8_t>)>;
    using OnEnd = std::function<void(VideoWireEnd)>;
    using OnWritable = std::function<void()>;

    virtual ~VideoWire() = default;

    virtual void start(platform::SerialQueue& queue, OnBytes onBytes, OnEnd onEnd,
                       OnWritable onWritable) = 0;
    // How many bytes were taken: 0 when none can be taken now (onWritable follows once the wire
    // can take more), nothing when the wire is closed or failed.
    virtual std::optional<std::size_t> write(std::span<const uint8_t> bytes) = 0;
    // The caller no longer needs onWritable.
    virtual void pauseWritable() = 0;
    // No callback follows.
    virtual void close() = 0;
};

}  // namespace vellox::display
