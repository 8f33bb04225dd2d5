#pragma once

#include <QImage>

#include <optional>
#include <string_view>

namespace vellox::companion {

// The QR image of a pairing invitation: the text's bytes as 8-bit data at error correction M,
// with a quiet zone of 4 modules, each module 8 × 8 pixels (black on white). Nothing when the
// text cannot be encoded (too long).
std::optional<QImage> makePairingQRImage(std::string_view text);

inline constexpr int pairingQRModulePixels = 8;
inline constexpr int pairingQRQuietModules = 4;

}  // namespace vellox::companion
