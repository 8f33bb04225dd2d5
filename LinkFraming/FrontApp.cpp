/*
 * Encodes and decodes three small link messages: the watch switch, the front app's bundle id and
 * the peer's description. Each decoder demands an exact total length, so trailing bytes are
 * refused. Optional texts travel behind a length byte in which 0 means none. FrontApp tests its id
 * both when built and when decoded, while PeerInfo tests its texts only when reading.
 */
#include "LinkFraming/FrontApp.h"

#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkBytes.h"
#include "LinkFraming/LinkText.h"
#include "Platform/Unicode.h"

namespace vellox::framing {

std::vector<uint8_t> FrontAppWatch::encode() const {
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(on ? 1 : 0);
    return out;
}

std::optional<FrontAppWatch> FrontAppWatch::decode(std::span<const uint8_t> data) {
    if (data.size() != byteCount) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    // Only 0 and 1 are accepted; a value such as 2 is refused rather than read as on.
    if (data[5] > 1) return std::nullopt;
    return FrontAppWatch{data[5] == 1};
}

FrontApp::FrontApp(std::optional<std::string> bundleID) {
    // An invalid id is dropped without a signal. checked tests the id before calling this
    // constructor, so its callers can tell a bad id from no app.
    if (bundleID && BundleIDFormat::isValid(*bundleID)) bundleID_ = std::move(bundleID);
}

std::optional<FrontApp> FrontApp::checked(std::string bundleID) {
    if (!BundleIDFormat::isValid(bundleID)) return std::nullopt;
    return FrontApp(std::move(bundleID));
}

std::vector<uint8_t> FrontApp::encode() const {
    std::vector<uint8_t> out;
    out.reserve(minBytes + (bundleID_ ? bundleID_->size() : 0));
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(bundleID_ ? bundleID_->size() : 0));
    if (bundleID_) bytes::appendText(out, *bundleID_);
    return out;
}

std::optional<FrontApp> FrontApp::decode(std::span<const uint8_t> data) {
    if (data.size() < minBytes || data.size() > maxBytes) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    // The length byte must account for everything after the header: with a value of 20 the message
    // has to be 6 + 20 = 26 bytes.
    if (data.size() != minBytes + data[5]) return std::nullopt;
    // Length 0 is how encode writes "no app", so it is a good message and is answered before the
    // id checks.
    if (data[5] == 0) return FrontApp();
    auto text = bytes::textView(data.subspan(minBytes));
    if (!platform::unicode::isValidUTF8(text)) return std::nullopt;
    return checked(std::string(text));
}

std::vector<uint8_t> PeerInfo::encode() const {
    // Clipping happens before the sizes are taken, so the length bytes written below describe the
    // clipped text. A missing text and an empty one both become length 0, so an empty string reads
    // back as none.
    std::string labelBytes = label ? LinkText::clip(*label, maxLabelBytes) : std::string();
    std::string presetBytes = preset ? LinkText::clip(*preset, maxPresetBytes) : std::string();
    std::vector<uint8_t> out;
    out.reserve(minBytes + labelBytes.size() + presetBytes.size());
    appendLinkMagic(out, magic);
    out.push_back(version);
    // decode refuses the message unless this byte is 0.
    out.push_back(0);
    bytes::appendU32(out, knownCatalogRevision);
    out.push_back(static_cast<uint8_t>(labelBytes.size()));
    bytes::appendText(out, labelBytes);
    out.push_back(static_cast<uint8_t>(presetBytes.size()));
    bytes::appendText(out, presetBytes);
    return out;
}

namespace {

// A text field of PeerInfo: length 0 is "none", anything else must be a valid label.
std::optional<std::optional<std::string>> readLabel(std::span<const uint8_t> field) {
    // The outer optional says whether the field was acceptable, the inner one whether it holds
    // text. An empty field is therefore a success that contains nothing, while nullopt makes
    // decode refuse the whole message.
    if (field.empty()) return std::optional<std::string>();
    auto text = bytes::textView(field);
    if (!platform::unicode::isValidUTF8(text) || !LinkText::isValid(text)) return std::nullopt;
    return std::optional<std::string>(std::string(text));
}

}  // namespace

std::optional<PeerInfo> PeerInfo::decode(std::span<const uint8_t> data) {
    if (data.size() < minBytes || data.size() > maxBytes) return std::nullopt;
    if (!hasLinkHeader(data, magic, version) || data[5] != 0) return std::nullopt;
    std::size_t labelLength = data[10];
    // minBytes already includes both length bytes, so this also proves that the preset's length
    // byte can be read. For a 5-byte label at least 17 bytes are needed; the preset length is at
    // offset 16 and its text starts at 17.
    if (labelLength > maxLabelBytes || data.size() < minBytes + labelLength) return std::nullopt;
    std::size_t presetLength = data[11 + labelLength];
    if (presetLength > maxPresetBytes || data.size() != minBytes + labelLength + presetLength) {
        return std::nullopt;
    }
    auto label = readLabel(data.subspan(11, labelLength));
    if (!label) return std::nullopt;
    auto preset = readLabel(data.subspan(12 + labelLength, presetLength));
    if (!preset) return std::nullopt;
    return PeerInfo{std::move(*label), std::move(*preset), bytes::readU32(data, 6)};
}

}  // namespace vellox::framing
