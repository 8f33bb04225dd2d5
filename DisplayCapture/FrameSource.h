#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "DisplayCore/CodecNegotiation.h"
#include "DisplayCore/PixelBuffer.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/ShareTarget.h"
#include "Platform/SerialQueue.h"

namespace vellox::display {

// Why a running source stopped by itself: it failed, the user ended the sharing through the
// desktop, or the desktop took the permission to capture back.
struct SourceStop {
    enum class Kind : uint8_t { failed, userStopped, revoked };

    Kind kind = Kind::failed;
    std::string text;  // failed only

    static SourceStop failed(std::string text) { return {Kind::failed, std::move(text)}; }
    static SourceStop userStopped() { return {Kind::userStopped, {}}; }
    static SourceStop revoked() { return {Kind::revoked, {}}; }

    bool operator==(const SourceStop& other) const {
        return kind == other.kind && (kind != Kind::failed || text == other.text);
    }
};

// One captured picture: the image, the monotonic instant it was taken, and whether it differs
// from the frame before.
struct CapturedFrame {
    SharedPixelBuffer image;
    uint64_t captureTime = 0;
    bool changed = false;
};

// The errors a capture raises when it cannot start; what() is the description.
class CaptureError : public std::runtime_error {
public:
    enum class Kind : uint8_t { targetGone, stream, notPermitted };

    // "<name> is no longer available"
    static CaptureError targetGone(const std::string& name);
    // "capture failed: <text>"
    static CaptureError stream(const std::string& text);
    // "screen sharing is not allowed"
    static CaptureError notPermitted();

    Kind kind() const { return kind_; }
    // The target's name or the stream text; empty for notPermitted.
    const std::string& detail() const { return detail_; }

private:
    CaptureError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

// A picture source of the streamer: the screen capture, the test pattern, or a test's own. Every
// operation is called on the owner's serial queue; frames are delivered on the queue given to
// start, so the owner touches a source and its frames from one queue only.
class FrameSource {
public:
    using FrameHandler = std::function<void(CapturedFrame)>;
    // May be called from any thread.
    using StopHandler = std::function<void(SourceStop)>;
    // Why a start failed (what start() throws), or nothing when the source started.
    using StartHandler = std::function<void(std::exception_ptr)>;

    virtual ~FrameSource() = default;

    // The size of the frames delivered now.
    virtual PixelSize outputSize() const = 0;
    // Starts delivering frames on `queue`. Throws (CaptureError or another std::exception) when
    // the source cannot start; a source is started at most once.
    virtual void start(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler onStop) = 0;
    // Starts as start() does, without holding `queue` while the source waits on the desktop:
    // `started` runs on `queue` once the source has started or could not. Until then the owner
    // calls nothing of it but stop(), and `started` still runs after that, with a failure. This
    // default starts at once: `started` runs before it returns.
    virtual void startWithoutWaiting(platform::SerialQueue& queue, FrameHandler onFrame,
                                     StopHandler onStop, StartHandler started);
    // Stops for good: once it returns no frame and no stop reaches the handlers. Never throws.
    virtual void stop() = 0;
    // Delivers frames of another size from the next one on; whether it took effect.
    virtual bool resize(PixelSize) { return false; }
    // The refresh rate of the captured display, frames per second.
    virtual int64_t displayRefreshRate() const { return 60; }
    // Delivers at most this many frames per second; whether it took effect.
    virtual bool setFrameRate(int64_t) { return false; }
};

// A source that can change the chroma of the pictures it delivers.
class ChromaSwitchable {
public:
    virtual ~ChromaSwitchable() = default;
    virtual ChromaFormat chroma() const = 0;
    // Whether the source now delivers the asked chroma.
    virtual bool setChroma(ChromaFormat chroma) = 0;
};

}  // namespace vellox::display
