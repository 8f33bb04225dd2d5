/*
 * Encodes and decodes the two picker requests, told apart in memory by whether a bundle id is held
 * and in bytes by a kind byte. The decoder finishes through the same factories that callers use,
 * so a received id meets the same rule as a local one.
 */
#include "LinkFraming/AppPickerRequest.h"

#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkBytes.h"
#include "Platform/Unicode.h"

namespace vellox::framing {

namespace {
constexpr uint8_t installedAppsKind = 1;
constexpr uint8_t iconKind = 2;
}  // namespace

std::optional<AppPickerRequest> AppPickerRequest::icon(std::string bundleID) {
    if (!BundleIDFormat::isValid(bundleID)) return std::nullopt;
    return AppPickerRequest(std::move(bundleID));
}

std::vector<uint8_t> AppPickerRequest::encode() const {
    std::vector<uint8_t> out;
    out.reserve(minBytes + (iconBundleID_ ? iconBundleID_->size() : 0));
    appendLinkMagic(out, magic);
    out.push_back(version);
    if (!iconBundleID_) {
        out.push_back(installedAppsKind);
        out.push_back(0);
    } else {
        out.push_back(iconKind);
        out.push_back(static_cast<uint8_t>(iconBundleID_->size()));
        bytes::appendText(out, *iconBundleID_);
    }
    return out;
}

std::optional<AppPickerRequest> AppPickerRequest::decode(std::span<const uint8_t> data) {
    if (data.size() < minBytes || data.size() > maxBytes) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    // A 20-byte id needs exactly 27 bytes; shorter or longer messages are refused.
    if (data.size() != minBytes + data[6]) return std::nullopt;
    if (data[5] == installedAppsKind) {
        // The list request names no app, so a non-zero length is refused even when that many bytes
        // follow.
        if (data[6] != 0) return std::nullopt;
        return installedApps();
    }
    if (data[5] == iconKind) {
        if (data[6] == 0) return std::nullopt;
        auto text = bytes::textView(data.subspan(minBytes));
        if (!platform::unicode::isValidUTF8(text)) return std::nullopt;
        return icon(std::string(text));
    }
    return std::nullopt;
}

}  // namespace vellox::framing
