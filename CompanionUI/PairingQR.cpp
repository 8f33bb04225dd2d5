/*
 * Encodes text with libqrencode and paints each dark module as a black square on a white grayscale
 * image.
 */
#include "CompanionUI/PairingQR.h"

#include <qrencode.h>

#include <memory>

namespace vellox::companion {

std::optional<QImage> makePairingQRImage(std::string_view text) {
    if (text.empty() || text.size() > 4096) return std::nullopt;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;

    // A code 21 modules wide gives 21 + 2 × 4 = 29 modules, so an image of 29 × 8 = 232 pixels a
    // side.
    const int modules = code->width + 2 * pairingQRQuietModules;
    const int scale = pairingQRModulePixels;
    QImage image(modules * scale, modules * scale, QImage::Format_Grayscale8);
    // A new QImage has undefined pixels; this white also forms the quiet zone, which the loops
    // never touch.
    image.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // libqrencode keeps the colour in the lowest bit, 1 for dark; the other bits must not
            // count.
            if (!(code->data[y * code->width + x] & 1)) continue;
            int left = (x + pairingQRQuietModules) * scale;
            int top = (y + pairingQRQuietModules) * scale;
            for (int row = top; row < top + scale; ++row) {
                uchar* line = image.scanLine(row);
                std::fill(line + left, line + left + scale, uchar{0});
            }
        }
    }
    return image;
}

}  // namespace vellox::companion
