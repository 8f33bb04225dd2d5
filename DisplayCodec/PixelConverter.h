#pragma once

#include <memory>
#include <optional>

#include "DisplayCore/PixelBuffer.h"

namespace vellox::display {

// Copies a picture into another pixel format, and to another size when asked, with BT.709
// colours: NV12 in video range, 4:4:4 10-bit in full range, BGRA as the screen shows it. Keeps its
// conversion tables between calls for the last sizes and formats; used by one thread at a time.
class PixelConverter {
public:
    // Nothing when the conversion library cannot be set up.
    static std::unique_ptr<PixelConverter> make();
    ~PixelConverter();
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;

    // A new picture of the source's size; nothing when this conversion is not possible.
    std::optional<PixelBuffer> convert(const PixelBuffer& source, PixelFormat format);
    // The same, scaled to `size` (even sides for NV12).
    std::optional<PixelBuffer> convert(const PixelBuffer& source, PixelFormat format,
                                       PixelSize size);
    // Into a picture the caller owns (its format and size say what to make); false on failure.
    bool convert(const PixelBuffer& source, PixelBuffer& into);
    // From 32-bit BGRX pixels the caller keeps (the fourth byte is ignored), as a screen grab
    // gives them.
    bool convertBgrx(const uint8_t* pixels, int64_t bytesPerRow, PixelSize size, PixelBuffer& into);

private:
    struct Impl;
    explicit PixelConverter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

}  // namespace vellox::display
