/*
 * Holds the control state shared between the owner's queue and the capture thread. begin() stores
 * the queue and handlers that deliver() and stopBySelf() later use, so it must come first; end()
 * clears the handlers for good. Size and chroma changes take effect at the next convert(), which
 * reads them under configLock.
 */
#include "DisplayCapture/CaptureState.h"

#include <algorithm>

#include "DisplayCodec/PixelConverter.h"

namespace vellox::display {

PixelSize evenSize(PixelSize size) {
    // Integer division drops the odd pixel: 1367 becomes 1366, while 1 or less is raised to 2.
    return {std::max<int64_t>(2, size.width / 2 * 2), std::max<int64_t>(2, size.height / 2 * 2)};
}

void CaptureState::begin(const std::function<bool()>& permitted, platform::SerialQueue& queue_,
                         FrameSource::FrameHandler onFrame_, FrameSource::StopHandler onStop) {
    // Both checks throw before anything is stored, so a refused permission leaves started false.
    if (permitted && !permitted()) throw CaptureError::notPermitted();
    if (cancelled || started) throw CaptureError::stream("stopped before it started");
    started = true;
    queue = &queue_;
    onFrame = std::move(onFrame_);
    std::lock_guard guard(relayLock);
    stopHandler = std::move(onStop);
}

void CaptureState::end() {
    cancelled = true;
    onFrame = nullptr;
    std::lock_guard guard(relayLock);
    stopHandler = nullptr;
}

void CaptureState::stopBySelf(SourceStop reason) {
    FrameSource::StopHandler handler;
    {
        std::lock_guard guard(relayLock);
        // The copy lets the handler run unlocked; one that calls end() would otherwise lock
        // relayLock twice and deadlock.
        handler = stopHandler;
    }
    if (handler) handler(std::move(reason));
}

void CaptureState::deliver(std::shared_ptr<const void> owner, CapturedFrame frame) {
    pacer.post(*queue, std::move(owner), [this, frame = std::move(frame)]() mutable {
        // end() may have run while this frame waited in the queue, so the check belongs here.
        if (cancelled || !onFrame) return;
        onFrame(std::move(frame));
    });
}

SharedPixelBuffer CaptureState::convert(PixelConverter& converter, const uint8_t* bgrx,
                                        int64_t bytesPerRow, PixelSize size) {
    PixelSize asked;
    ChromaFormat wanted;
    {
        std::lock_guard guard(configLock);
        asked = outputSize;
        wanted = chroma;
    }
    auto out = pacer.picture(pixelFormat(wanted), evenSize(asked));
    if (!out || !converter.convertBgrx(bgrx, bytesPerRow, size, *out)) return nullptr;
    return out;
}

PixelSize CaptureState::askedSize() const {
    std::lock_guard guard(configLock);
    return outputSize;
}

bool CaptureState::resize(PixelSize size) {
    if (size.width < 2 || size.height < 2 || cancelled || !running) return false;
    std::lock_guard guard(configLock);
    outputSize = evenSize(size);
    return true;
}

bool CaptureState::setFrameRate(int64_t framesPerSecond) {
    // With a display rate of 60, asking for 0 gives 1 and asking for 144 gives 60.
    const int64_t rate = std::min(displayRefreshRate, std::max<int64_t>(framesPerSecond, 1));
    const bool live = !cancelled && running;
    if (live) pacer.setFramesPerSecond(rate);
    return live;
}

ChromaFormat CaptureState::askedChroma() const {
    std::lock_guard guard(configLock);
    return chroma;
}

bool CaptureState::setChroma(ChromaFormat chroma_) {
    const bool live = !cancelled && running;
    std::lock_guard guard(configLock);
    if (live) chroma = chroma_;
    return live;
}

}  // namespace vellox::display
