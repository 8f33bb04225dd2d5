#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "DisplayCapture/CapturePacer.h"
#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

class PixelConverter;

// What the X11 and the portal captures keep alike around their own way of taking pictures: the
// owner's queue, frame handler and stop relay, the output size and chroma the owner asks for, the
// cadence, and the frame-source calls that touch only these. A capture's implementation derives
// from it and adds its pictures.
//
// The owner's calls come from its queue; the capture thread reads the asked size and chroma under
// the lock, and the stop handler is taken under the relay's lock and called outside it.
struct CaptureState {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};
    bool started = false;
    platform::SerialQueue* queue = nullptr;
    FrameSource::FrameHandler onFrame;  // the owner's queue only

    std::mutex relayLock;
    FrameSource::StopHandler stopHandler;

    int64_t displayRefreshRate = 60;

    mutable std::mutex configLock;
    PixelSize outputSize;
    ChromaFormat chroma = ChromaFormat::yuv420;

    CapturePacer pacer;

    // The start's common checks and hand-over of the owner's queue and handlers. Throws
    // CaptureError notPermitted when `permitted` says no, stream when stopped or started before.
    void begin(const std::function<bool()>& permitted, platform::SerialQueue& queue,
               FrameSource::FrameHandler onFrame, FrameSource::StopHandler onStop);
    // Stop's common part: nothing more reaches the owner.
    void end();
    // Tells the owner that the source stopped by itself.
    void stopBySelf(SourceStop reason);
    // Posts a frame to the owner's queue; `owner` keeps the capture alive until it is there.
    void deliver(std::shared_ptr<const void> owner, CapturedFrame frame);
    // BGRx rows converted into a picture of the asked size and chroma; none when that fails.
    SharedPixelBuffer convert(PixelConverter& converter, const uint8_t* bgrx, int64_t bytesPerRow,
                              PixelSize size);

    // The frame-source calls on the asked size, frame rate and chroma.
    PixelSize askedSize() const;
    bool resize(PixelSize size);
    bool setFrameRate(int64_t framesPerSecond);
    ChromaFormat askedChroma() const;
    bool setChroma(ChromaFormat chroma);
};

// Both sides even and at least 2, as the encoders want them.
PixelSize evenSize(PixelSize size);

}  // namespace vellox::display
