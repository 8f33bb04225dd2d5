/*
 * Stands in for a screen capture, with frames, start results and answers supplied by its caller.
 * Frames go through the queue given to start and reach the frame handler there, so start must
 * succeed before a delivery has any effect. A stop is final: it drops the handlers, and later
 * deliveries, starts and changes are refused. The stop handler alone is guarded by a mutex.
 */
#include "DisplayCapture/MemoryFrameSource.h"

#include <utility>

namespace vellox::display {

MemoryFrameSource::MemoryFrameSource(PixelSize size, int64_t refreshRate, ChromaFormat chroma)
    : size(size), refreshRate(refreshRate), chroma_(chroma) {}

void MemoryFrameSource::deliver(CapturedFrame frame) {
    if (!started_ || stopped_ || queue == nullptr) return;
    // The posted task may outlive this object, so it tests the weak pointer before touching a
    // member. It then tests the stop again, since stop() can run between the post and the task.
    std::weak_ptr<bool> weak = alive;
    queue->post([this, weak, frame = std::move(frame)]() mutable {
        if (weak.expired() || stopped_ || !onFrame) return;
        onFrame(std::move(frame));
    });
}

void MemoryFrameSource::deliverPicture(uint64_t captureTime, bool changed) {
    auto picture = PixelBuffer::make(pixelFormat(chroma_), size);
    if (!picture) return;
    deliver({std::make_shared<const PixelBuffer>(std::move(*picture)), captureTime, changed});
}

void MemoryFrameSource::stopBySelf(SourceStop reason) {
    // Called on a copy outside the lock, because a handler that calls stop() takes the same
    // non-recursive mutex.
    StopHandler handler;
    {
        std::lock_guard lock(stopLock);
        handler = onStop;
    }
    if (handler) handler(std::move(reason));
}

void MemoryFrameSource::start(platform::SerialQueue& startQueue, FrameHandler frameHandler,
                              StopHandler stopHandler) {
    // A prepared failure takes precedence over an earlier stop.
    if (startError) std::rethrow_exception(startError);
    if (stopped_) throw CaptureError::stream("stopped before it started");
    queue = &startQueue;
    onFrame = std::move(frameHandler);
    {
        std::lock_guard lock(stopLock);
        onStop = std::move(stopHandler);
    }
    started_ = true;
}

void MemoryFrameSource::startWithoutWaiting(platform::SerialQueue& startQueue,
                                            FrameHandler frameHandler, StopHandler stopHandler,
                                            StartHandler started) {
    if (!startHeld) {
        FrameSource::startWithoutWaiting(startQueue, std::move(frameHandler),
                                         std::move(stopHandler), std::move(started));
        return;
    }
    // Nothing starts yet: the closure keeps the handlers and a reference to the queue, which must
    // live until finishStart.
    heldStart = [this, &startQueue, frameHandler = std::move(frameHandler),
                 stopHandler = std::move(stopHandler), started = std::move(started)]() mutable {
        std::exception_ptr failure;
        try {
            start(startQueue, std::move(frameHandler), std::move(stopHandler));
        } catch (...) {
            failure = std::current_exception();
        }
        // The outcome is posted, so `started` does not run inside finishStart; a null pointer
        // means success.
        startQueue.post([started = std::move(started), failure] { started(failure); });
    };
}

void MemoryFrameSource::finishStart(std::exception_ptr error) {
    if (!heldStart) return;
    // Kept as the start error, so start() throws it and the closure reports it like any other
    // failure.
    if (error) startError = std::move(error);
    // A stop meanwhile fails the start, as a capture's does.
    auto finish = std::exchange(heldStart, nullptr);
    finish();
}

void MemoryFrameSource::stop() {
    stopped_ = true;
    onFrame = nullptr;
    std::lock_guard lock(stopLock);
    onStop = nullptr;
}

bool MemoryFrameSource::resize(PixelSize newSize) {
    // Recorded before the checks, so a refused request such as 1 × 1080 is listed too.
    resizes_.push_back(newSize);
    if (stopped_ || !resizeAnswer || newSize.width < 2 || newSize.height < 2) return false;
    size = newSize;
    return true;
}

bool MemoryFrameSource::setFrameRate(int64_t rate) {
    frameRates_.push_back(rate);
    if (stopped_ || !frameRateAnswer) return false;
    frameRate_ = rate;
    return true;
}

bool MemoryFrameSource::setChroma(ChromaFormat chroma) {
    if (stopped_ || !chromaAnswer) return false;
    chroma_ = chroma;
    return true;
}

}  // namespace vellox::display
