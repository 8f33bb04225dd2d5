#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/CaptureChange.h"
#include "DisplayCore/PixelSize.h"

namespace vellox::display {

// The newest picture of a PipeWire video stream, as the capture takes it: BGRx rows of
// width × 4 bytes, the instant it was made, and the pointer the desktop described beside it.
struct PipeWirePicture {
    uint64_t serial = 0;  // counts pictures; 0 before the first
    uint64_t captureTime = 0;
    PixelSize size;
    std::vector<uint8_t> pixels;

    // The pointer in picture pixels, its image (premultiplied BGRA rows of width × 4 bytes) and
    // the image's hot spot; no position when the desktop says the pointer is elsewhere.
    std::optional<ScreenPoint> pointer;
    PixelSize pointerSize;
    ScreenPoint hotSpot;
    std::vector<uint8_t> pointerImage;
};

// The one picture size and frame rate a stream offers, where the consumer sets the size (a
// virtual screen takes the size its stream agrees on).
struct PipeWireVideoOffer {
    PixelSize size;
    int64_t framesPerSecond = 60;
    bool operator==(const PipeWireVideoOffer&) const = default;
};

// Receives the pictures of one PipeWire node over a connection the screen-cast portal opened:
// negotiates raw BGRx, RGBx, BGRA or RGBA in shared memory (any size the producer has, or only
// the offered one), keeps the newest picture (converted to BGRx) and the pointer metadata, and
// notes when the stream fails or is removed.
//
// PipeWire calls it on a thread loop of its own; every public call may come from any thread.
class PipeWireVideoStream {
public:
    // Takes `fd` (closed on failure too). Throws CaptureError stream when PipeWire cannot be
    // used or the stream cannot be connected.
    static std::unique_ptr<PipeWireVideoStream>
    open(int fd, uint32_t nodeID, std::optional<PipeWireVideoOffer> offer = std::nullopt);
    ~PipeWireVideoStream();
    PipeWireVideoStream(const PipeWireVideoStream&) = delete;
    PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

    // Waits until a picture format is agreed, at most `timeoutNanos` and not after `cancelled`
    // turned true; the picture size, or nothing.
    std::optional<PixelSize> waitForFormat(uint64_t timeoutNanos,
                                           const std::atomic<bool>& cancelled);
    // Waits until `wanted` is the agreed size, at most `timeoutNanos`; whether it is.
    bool waitForSize(PixelSize wanted, uint64_t timeoutNanos);
    // The size agreed now, or nothing before the first agreement.
    std::optional<PixelSize> size() const;
    // Offers another size in place of the offered one: the stream negotiates its format again.
    // False when the stream was opened without an offer or has ended.
    bool offerSize(PixelSize size);
    // Copies the newest picture into `into` when it is newer than `into`, and the pointer when
    // it moved; whether anything was copied.
    bool take(PipeWirePicture& into);
    // Why the stream ended, once it did.
    std::optional<std::string> failure() const;
    // Disconnects; no callback runs once it returns.
    void close();

    struct Impl;

private:
    explicit PipeWireVideoStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

// Reads a buffer's pointer metadata (a cursor header, perhaps followed by its bitmap header and
// pixels at the offsets the producer gives) from the `regionSize` bytes at `region` into `into`:
// the position, and the image only when its header and every row lie inside the region (anything
// else keeps the image before it). False when the region holds no valid pointer.
bool readPointerMeta(const uint8_t* region, size_t regionSize, PipeWirePicture& into);

// Draws a premultiplied BGRA image onto BGRx rows with its top-left corner at (x, y), clipped to
// the picture.
void drawPointer(uint8_t* pixels, int64_t bytesPerRow, PixelSize size, int64_t x, int64_t y,
                 const uint8_t* image, PixelSize imageSize);

}  // namespace vellox::display
