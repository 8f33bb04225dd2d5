#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellox::framing::testing {

// A PNG start (signature and IHDR naming the size) padded with filler to `totalBytes`. Only the
// header is ever read, so this stands in for a real image of any length of at least 33 bytes.
inline std::vector<uint8_t> fakePNG(uint32_t width, uint32_t height, std::size_t totalBytes = 64) {
    std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                0,    0,    0,    13,   'I',  'H',  'D',  'R'};
    for (uint32_t side : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<uint8_t>(side >> shift));
    }
    png.insert(png.end(), {8, 6, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});  // depth, type, ..., CRC
    for (std::size_t i = png.size(); i < totalBytes; ++i)
        png.push_back(static_cast<uint8_t>(i * 7));
    png.resize(totalBytes);
    return png;
}

}  // namespace vellox::framing::testing
