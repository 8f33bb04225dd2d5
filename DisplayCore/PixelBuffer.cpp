/*
 * Creates zeroed pixel buffers and picks the format for a chroma. make checks the sides, then adds
 * the planes in the order in which row and planeRows number them.
 */
#include "DisplayCore/PixelBuffer.h"

namespace vellox::display {

namespace {

// Keeps the size products small: the largest plane, BGRA at full size, takes 1 GiB.
constexpr int64_t maxSide = 16384;

int64_t padded(int64_t bytes) {
    // Rounds up to a multiple of 64: 5464 bytes become 5504. Rows must therefore be stepped by
    // bytesPerRow, not by width.
    return (bytes + 63) / 64 * 64;
}

}  // namespace

const char* label(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra: return "BGRA";
    case PixelFormat::nv12: return "NV12";
    case PixelFormat::yuv444p10: return "YUV444P10";
    }
    return "?";
}

PixelFormat pixelFormat(ChromaFormat chroma) {
    return chroma == ChromaFormat::yuv444 ? PixelFormat::yuv444p10 : PixelFormat::nv12;
}

std::optional<PixelBuffer> PixelBuffer::make(PixelFormat format, PixelSize size) {
    if (size.width < 1 || size.height < 1 || size.width > maxSide || size.height > maxSide)
        return std::nullopt;
    PixelBuffer buffer;
    buffer.format = format;
    buffer.size = size;
    auto addPlane = [&](int64_t rowBytes, int64_t rows) {
        PixelPlane plane;
        plane.bytesPerRow = padded(rowBytes);
        plane.bytes.assign(static_cast<std::size_t>(plane.bytesPerRow * rows), 0);
        buffer.planes.push_back(std::move(plane));
    };
    switch (format) {
    case PixelFormat::bgra: addPlane(size.width * 4, size.height); break;
    case PixelFormat::nv12:
        if (size.width % 2 != 0 || size.height % 2 != 0) return std::nullopt;
        addPlane(size.width, size.height);
        // A row of width bytes holds width / 2 pairs of Cb and Cr, hence the even sides.
        addPlane(size.width, size.height / 2);
        buffer.bt709 = true;
        break;
    case PixelFormat::yuv444p10:
        for (int i = 0; i < 3; ++i)
            addPlane(size.width * 2, size.height);
        buffer.bt709 = true;
        buffer.fullRange = true;
        break;
    }
    return buffer;
}

int64_t PixelBuffer::planeRows(std::size_t plane) const {
    // Rounding up matters only for a buffer filled by hand, as make refuses odd NV12 heights.
    if (format == PixelFormat::nv12 && plane == 1) return (size.height + 1) / 2;
    return size.height;
}

}  // namespace vellox::display
