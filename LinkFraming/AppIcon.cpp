/*
 * Writes and reads the byte form of an app icon, with one PNG check shared by both directions. The
 * writer validates the bundle id and the image before it produces a byte, so a refused icon leaves
 * no partial output. The reader walks the same layout front to back, testing each length before
 * using it, and copies the id and image out only after the last check.
 */
#include "LinkFraming/AppIcon.h"

#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkBytes.h"
#include "LinkFraming/PNGHeader.h"
#include "Platform/Unicode.h"

namespace vellox::framing {

bool AppIcon::isAcceptablePNG(std::span<const uint8_t> png) {
    if (png.empty() || png.size() > maxPNGBytes) return false;
    auto header = PNGHeader::read(png);
    return header && header->width >= 1 && header->width <= maxSide && header->height >= 1 &&
           header->height <= maxSide;
}

std::optional<std::vector<uint8_t>> AppIcon::body(std::string_view bundleID,
                                                  std::span<const uint8_t> png) {
    if (!BundleIDFormat::isValid(bundleID)) return std::nullopt;
    if (!isAcceptablePNG(png)) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(4 + bundleID.size() + png.size());
    out.push_back(bodyVersion);
    // Validity caps the id at 128 bytes and the PNG at 12288, so neither length is cut by its
    // narrowing cast.
    out.push_back(static_cast<uint8_t>(bundleID.size()));
    bytes::appendText(out, bundleID);
    bytes::appendU16(out, static_cast<uint16_t>(png.size()));
    out.insert(out.end(), png.begin(), png.end());
    return out;
}

std::optional<AppIcon> AppIcon::fromBody(std::span<const uint8_t> body) {
    if (body.size() < minBodyBytes || body.size() > maxBodyBytes) return std::nullopt;
    if (body[0] != bodyVersion) return std::nullopt;
    const std::size_t idLength = body[1];
    if (idLength < 1 || idLength > BundleIDFormat::maxBytes) return std::nullopt;
    // The 4 covers the version, the id length and the two PNG-length bytes. Without this check the
    // reads below could run past the end: a 20-byte id puts the PNG length at offset 22 and the
    // PNG at 24.
    if (body.size() < idLength + 4) return std::nullopt;
    const std::string_view bundleID = bytes::textView(body.subspan(2, idLength));
    if (!platform::unicode::isValidUTF8(bundleID) || !BundleIDFormat::isValid(bundleID)) {
        return std::nullopt;
    }
    const std::size_t pngLength = bytes::readU16(body, idLength + 2);
    if (pngLength < 1 || pngLength > maxPNGBytes) return std::nullopt;
    if (body.size() != idLength + pngLength + 4) return std::nullopt;
    const auto png = body.subspan(idLength + 4);
    if (!isAcceptablePNG(png)) return std::nullopt;
    return AppIcon{std::string(bundleID), std::vector<uint8_t>(png.begin(), png.end())};
}

}  // namespace vellox::framing
