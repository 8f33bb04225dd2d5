#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DisplayCore/CodecNegotiation.h"
#include "DisplayCore/PixelSize.h"

namespace vellox::display {

// How the samples of a picture are laid out.
enum class PixelFormat : uint8_t {
    bgra,       // one plane, 8-bit blue, green, red, alpha per pixel (the screen's own form)
    nv12,       // 4:2:0 8-bit: a luma plane, then one plane of interleaved Cb/Cr at half size
    yuv444p10,  // 4:4:4 10-bit: Y, Cb, Cr planes of 16-bit little-endian samples
};

// "BGRA", "NV12", "YUV444P10".
const char* label(PixelFormat format);

struct PixelPlane {
    std::vector<uint8_t> bytes;
    int64_t bytesPerRow = 0;
    bool operator==(const PixelPlane&) const = default;
};

// One picture in memory. The YUV forms carry their colour description: BT.709 matrix, primaries
// and transfer, video range for NV12, full range for 4:4:4 10-bit, as the encoders expect them.
struct PixelBuffer {
    PixelFormat format = PixelFormat::bgra;
    PixelSize size;
    std::vector<PixelPlane> planes;
    bool bt709 = false;
    bool fullRange = false;

    // A zeroed buffer with tightly packed rows (rows of 64-byte multiples for speed), the colour
    // description of the format. Nothing for a side below 1, above 16,384, or (NV12) odd.
    static std::optional<PixelBuffer> make(PixelFormat format, PixelSize size);

    // Sub-sampled chroma planes of NV12 have (height + 1) / 2 rows.
    int64_t planeRows(std::size_t plane) const;
    uint8_t* row(std::size_t plane, int64_t y) {
        return planes[plane].bytes.data() + y * planes[plane].bytesPerRow;
    }
    const uint8_t* row(std::size_t plane, int64_t y) const {
        return planes[plane].bytes.data() + y * planes[plane].bytesPerRow;
    }

    bool operator==(const PixelBuffer&) const = default;
};

// The layout pictures of a chroma travel in: 4:4:4 10-bit full range for 4:4:4, NV12 video range
// for anything else.
PixelFormat pixelFormat(ChromaFormat chroma);

// Captured and decoded pictures travel shared and unchanged between queues, as a pixel buffer
// would: whoever holds one may read it from any thread, nobody writes it.
using SharedPixelBuffer = std::shared_ptr<const PixelBuffer>;

}  // namespace vellox::display
