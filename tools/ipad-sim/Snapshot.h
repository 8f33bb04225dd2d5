#pragma once

#include "DisplayCore/PixelBuffer.h"

#include <string>

namespace vellox::ipadsim {

// Writes a decoded picture as an 8-bit RGB PNG file; false, and why, when it cannot.
bool writeSnapshot(const display::PixelBuffer& picture, const std::string& path, std::string& why);

}  // namespace vellox::ipadsim
