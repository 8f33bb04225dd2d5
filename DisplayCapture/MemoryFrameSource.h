#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

// A frame source driven by a test: it delivers the frames the test hands it, fails its start when
// told to, and records what its owner asked of it. Lives on the owner's queue, like every source.
class MemoryFrameSource final : public FrameSource, public ChromaSwitchable {
public:
    explicit MemoryFrameSource(PixelSize size, int64_t refreshRate = 60,
                               ChromaFormat chroma = ChromaFormat::yuv420);

    // Setup, before start.
    void failStartWith(std::exception_ptr error) { startError = std::move(error); }
    void answerResize(bool ok) { resizeAnswer = ok; }
    void answerFrameRate(bool ok) { frameRateAnswer = ok; }
    void answerChroma(bool ok) { chromaAnswer = ok; }
    // Its start without waiting ends only when the test calls finishStart, as a capture's does
    // once a stalled desktop answers.
    void holdStart() { startHeld = true; }
    // Ends a held start: started, or failed with `error` (or with the start's own failure).
    void finishStart(std::exception_ptr error = nullptr);
    bool startPending() const { return heldStart != nullptr; }

    // Posts the frame to the start queue; dropped unless started and not stopped.
    void deliver(CapturedFrame frame);
    // A changed frame of the current size and chroma, with a zeroed picture.
    void deliverPicture(uint64_t captureTime, bool changed = true);
    // Reports a stop as the platform would, from the calling thread.
    void stopBySelf(SourceStop reason);

    PixelSize outputSize() const override { return size; }
    void start(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler onStop) override;
    void startWithoutWaiting(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler onStop,
                             StartHandler started) override;
    void stop() override;
    bool resize(PixelSize newSize) override;
    int64_t displayRefreshRate() const override { return refreshRate; }
    bool setFrameRate(int64_t rate) override;
    ChromaFormat chroma() const override { return chroma_; }
    bool setChroma(ChromaFormat chroma) override;

    bool started() const { return started_; }
    bool stopped() const { return stopped_; }
    const std::vector<PixelSize>& resizes() const { return resizes_; }
    const std::vector<int64_t>& frameRates() const { return frameRates_; }
    std::optional<int64_t> frameRate() const { return frameRate_; }

private:
    PixelSize size;
    int64_t refreshRate;
    ChromaFormat chroma_;
    std::exception_ptr startError;
    bool startHeld = false;
    // A held start: what its end needs.
    std::function<void()> heldStart;
    bool resizeAnswer = true;
    bool frameRateAnswer = true;
    bool chromaAnswer = true;
    platform::SerialQueue* queue = nullptr;
    FrameHandler onFrame;
    bool started_ = false;
    bool stopped_ = false;
    std::vector<PixelSize> resizes_;
    std::vector<int64_t> frameRates_;
    std::optional<int64_t> frameRate_;
    // The stop handler may be used from another thread.
    std::mutex stopLock;
    StopHandler onStop;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace vellox::display
