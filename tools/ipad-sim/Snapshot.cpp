/*
 * Writes a decoded picture to disk as a PNG. A picture in another format is first converted to
 * BGRA, then its pixels are repacked as tight RGB rows, and only then is the file opened and
 * handed to libpng. A conversion that fails therefore leaves a file already at that path
 * untouched. Each failure puts its reason in `why`.
 */
#include "tools/ipad-sim/Snapshot.h"

#include "DisplayCodec/PixelConverter.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace vellox::ipadsim {

namespace {

// The libpng part alone: libpng reports an error by a longjmp back to the setjmp here, so this
// frame holds nothing with a destructor for the jump to skip and reads nothing after it.
bool writeRows(png_structp png, png_infop info, FILE* file, const uint8_t* rgb, png_uint_32 width,
               png_uint_32 height) {
    // setjmp gives 0 when first called and something else when libpng jumps back, so an error in
    // the calls below ends here as false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Widened before multiplying, so the offset of a late row in a large picture does not wrap at
    // 32 bits.
    for (png_uint_32 y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<std::size_t>(y) * width * 3);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool writeSnapshot(const display::PixelBuffer& picture, const std::string& path, std::string& why) {
    // Owns the converted pixels that `bgra` may point to, so it has to live until they are copied.
    std::optional<display::PixelBuffer> converted;
    const display::PixelBuffer* bgra = &picture;
    if (picture.format != display::PixelFormat::bgra) {
        auto converter = display::PixelConverter::make();
        if (converter) converted = converter->convert(picture, display::PixelFormat::bgra);
        if (!converted) {
            why = "the picture could not be converted to RGB";
            return false;
        }
        bgra = &*converted;
    }
    const auto width = static_cast<std::size_t>(bgra->size.width);
    const auto height = static_cast<std::size_t>(bgra->size.height);
    // The whole picture as RGB rows first, so the libpng part only writes.
    std::vector<uint8_t> rgb(width * height * 3);
    const auto& plane = bgra->planes.front();
    for (std::size_t y = 0; y < height; ++y) {
        // Rows are found by the plane's own stride, which may be longer than width * 4.
        const uint8_t* source =
            plane.bytes.data() + y * static_cast<std::size_t>(plane.bytesPerRow);
        uint8_t* row = rgb.data() + y * width * 3;
        for (std::size_t x = 0; x < width; ++x) {
            // Swaps blue and red and drops the fourth byte: 10, 20, 30, 255 becomes 30, 20, 10.
            row[x * 3] = source[x * 4 + 2];
            row[x * 3 + 1] = source[x * 4 + 1];
            row[x * 3 + 2] = source[x * 4];
        }
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        why = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Null here covers both failures, as `info` is not made without `png`; destroying a null `png`
    // does nothing.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        why = "libpng could not start";
        return false;
    }
    const bool written =
        writeRows(png, info, file.get(), rgb.data(), static_cast<png_uint_32>(width),
                  static_cast<png_uint_32>(height));
    png_destroy_write_struct(&png, &info);
    if (!written) why = "libpng failed writing " + path;
    return written;
}

}  // namespace vellox::ipadsim
