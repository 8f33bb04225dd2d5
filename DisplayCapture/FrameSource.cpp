/*
 * Builds capture errors with their message text and gives sources a default start that turns a
 * throw from start() into an argument for the callback.
 */
#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

CaptureError CaptureError::targetGone(const std::string& name) {
    return CaptureError(Kind::targetGone, name, name + " is no longer available");
}

CaptureError CaptureError::stream(const std::string& text) {
    return CaptureError(Kind::stream, text, "capture failed: " + text);
}

CaptureError CaptureError::notPermitted() {
    return CaptureError(Kind::notPermitted, {}, "screen sharing is not allowed");
}

void FrameSource::startWithoutWaiting(platform::SerialQueue& queue, FrameHandler onFrame,
                                      StopHandler onStop, StartHandler started) {
    std::exception_ptr failure;
    try {
        start(queue, std::move(onFrame), std::move(onStop));
    } catch (...) {
        failure = std::current_exception();
    }
    // Called outside the try, so an exception from the callback is not taken for a failed start;
    // null means success.
    started(failure);
}

}  // namespace vellox::display
