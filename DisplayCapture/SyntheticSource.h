#pragma once

#include <cstdint>
#include <memory>

#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

// A moving test pattern 60 times a second, needing no screen and no permission: frames are
// deterministic and cheap, for loopback and benchmark set-ups. Pictures are drawn in BGRA and
// delivered in the chroma's pixel form (NV12 for 4:2:0). Lives on its owner's queue; its timer
// runs on the queue given to start.
class SyntheticSource final : public FrameSource {
public:
    explicit SyntheticSource(PixelSize size, ChromaFormat chroma = ChromaFormat::yuv420);
    ~SyntheticSource() override;

    PixelSize outputSize() const override { return size; }
    // Never fails and never reports a stop; a second start while running does nothing.
    void start(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler onStop) override;
    void stop() override;
    // False after stop or for a side below 2; frames of the new size follow from the next tick.
    bool resize(PixelSize newSize) override;

    // Draws the pattern for frame number `frame` (the first delivered frame is 1) in BGRA.
    static PixelBuffer draw(PixelSize size, uint64_t frame);
    // The frames drawn so far.
    uint64_t frameCount() const { return frame; }

private:
    SharedPixelBuffer nextPicture();

    PixelSize size;
    ChromaFormat chroma;
    bool stopped = false;
    uint64_t frame = 0;
    std::unique_ptr<platform::QueueSource> timer;
    struct Conversion;
    std::unique_ptr<Conversion> conversion;
};

}  // namespace vellox::display
