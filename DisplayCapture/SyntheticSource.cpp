/*
 * Produces a moving test picture on a repeating timer of the queue handed to start. Each tick
 * advances the frame number, draws the pattern for it in BGRA, converts that to the chroma's pixel
 * form and passes it to the frame handler. The pattern depends on size and number alone. Stopping
 * is final: the flag is never cleared, so a later start does nothing and a later resize is
 * refused.
 */
#include "DisplayCapture/SyntheticSource.h"

#include "DisplayCodec/BgraCanvas.h"
#include "DisplayCodec/PixelConverter.h"

namespace vellox::display {

namespace {
constexpr uint64_t intervalNanos = 16'666'667;
}

struct SyntheticSource::Conversion {
    std::unique_ptr<PixelConverter> converter = PixelConverter::make();
};

SyntheticSource::SyntheticSource(PixelSize size, ChromaFormat chroma)
    : size(size), chroma(chroma), conversion(std::make_unique<Conversion>()) {}

SyntheticSource::~SyntheticSource() {
    stop();
}

PixelBuffer SyntheticSource::draw(PixelSize size, uint64_t frame) {
    auto picture = PixelBuffer::make(PixelFormat::bgra, size);
    if (!picture) return {};
    BgraCanvas canvas(*picture);
    const auto W = static_cast<double>(size.width);
    const auto H = static_cast<double>(size.height);
    canvas.fill({0.08, 0.09, 0.14});
    // The upright bar crosses in 120 frames, the level one in 180: at width 1920, frame 30 puts
    // the first at x = 480.
    canvas.fillRect(static_cast<double>(frame % 120) / 120.0 * W, 0, W / 60, H, {0.55, 0.59, 1.0});
    canvas.fillRect(0, static_cast<double>(frame % 180) / 180.0 * H, W, H / 60, {1.0, 0.8, 0.3});
    const double cell = W / 20;
    for (int i = 0; i < 16; ++i) {
        // Bit i of the number lights square i, so frame 5 lights squares 0 and 2.
        const double grey = (frame >> i) & 1 ? 1.0 : 0.25;
        canvas.fillRect(cell * (i + 2), cell * 0.5, cell * 0.8, cell * 0.8, {grey, grey, grey});
    }
    return std::move(*picture);
}

SharedPixelBuffer SyntheticSource::nextPicture() {
    if (!conversion->converter) return nullptr;
    frame += 1;
    const PixelBuffer bgra = draw(size, frame);
    auto converted = conversion->converter->convert(bgra, pixelFormat(chroma));
    if (!converted) return nullptr;
    return std::make_shared<const PixelBuffer>(std::move(*converted));
}

void SyntheticSource::start(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler) {
    if (stopped || timer) return;
    timer =
        queue.repeating(queue.now(), intervalNanos, [this, &queue, onFrame = std::move(onFrame)] {
            if (stopped) return;
            if (SharedPixelBuffer picture = nextPicture())
                onFrame({std::move(picture), queue.now(), true});
        });
}

void SyntheticSource::stop() {
    stopped = true;
    if (timer) timer->cancel();
    timer.reset();
}

bool SyntheticSource::resize(PixelSize newSize) {
    if (stopped || newSize.width < 2 || newSize.height < 2) return false;
    // A trial picture is made first, so a failed resize leaves the old size.
    if (!PixelBuffer::make(pixelFormat(chroma), newSize)) return false;
    size = newSize;
    return true;
}

}  // namespace vellox::display
