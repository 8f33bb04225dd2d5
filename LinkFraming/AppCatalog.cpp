/*
 * Turns a list of apps into bytes and back. The layout is a version byte and a count byte, then
 * for each app its bundle id and name, each behind a one-byte length, and its icon behind a
 * two-byte length. Both directions apply the same rules to ids, names and icons, so what encode
 * produces is meant to pass decode. Encoding answers a broken rule with no value, while decoding
 * throws an error that names the rule, and for a bad app also its position.
 */
#include "LinkFraming/AppCatalog.h"

#include "LinkFraming/AppIcon.h"
#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkBytes.h"
#include "LinkFraming/LinkText.h"
#include "LinkFraming/Revision.h"
#include "Platform/Unicode.h"

#include <algorithm>

namespace vellox::framing {

namespace {

// Pins the upper limit that decode puts on its input, so a change to it stops the build here.
static_assert(AppCatalog::maxEncodedBytes == 199746);

// The icon check is left to AppIcon, so the limits on both sides have to agree; otherwise an icon
// could pass one and fail the other.
static_assert(AppCatalog::maxIconBytes == AppIcon::maxPNGBytes);
static_assert(AppCatalog::maxIconSide == AppIcon::maxSide);

// A catalog icon follows the rules of a sent icon; lengths are tested before this is asked.
bool isAcceptableIcon(std::span<const uint8_t> png) {
    return AppIcon::isAcceptablePNG(png);
}

// Looks only at apps in front of `position`, which must be a valid index. With ids a, b, a the
// first a passes and position 2 is the duplicate.
bool hasEarlierApp(const std::vector<AppCatalog::App>& apps, std::size_t position) {
    return std::any_of(
        apps.begin(), apps.begin() + static_cast<std::ptrdiff_t>(position),
        [&](const AppCatalog::App& app) { return app.bundleID == apps[position].bundleID; });
}

// Reads forward through the bytes; every read is bounds-checked and throws `truncated`.
class Reader {
public:
    // Keeps a view, not a copy: the buffer must outlive the reader and the pieces it hands out.
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // Can't wrap, because the position moves only after `need` has found enough bytes.
    std::size_t remaining() const { return bytes_.size() - at_; }

    uint8_t u8() {
        need(1);
        return bytes_[at_++];
    }
    uint16_t u16() {
        need(2);
        uint16_t value = bytes::readU16(bytes_, at_);
        at_ += 2;
        return value;
    }
    std::span<const uint8_t> take(std::size_t count) {
        // A count of 0 passes even at the very end and gives an empty piece, which is how a
        // missing icon is read.
        need(count);
        auto piece = bytes_.subspan(at_, count);
        at_ += count;
        return piece;
    }

private:
    void need(std::size_t count) const {
        // Compares with what is left instead of adding to the position, so a large count can't
        // overflow.
        if (remaining() < count)
            throw AppCatalog::DecodeError(AppCatalog::DecodeError::Kind::truncated);
    }

    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

const char* AppCatalog::DecodeError::what() const noexcept {
    switch (kind_) {
    case Kind::tooLarge: return "The app catalog is too large.";
    case Kind::unknownVersion: return "The app catalog has an unknown version.";
    case Kind::tooManyApps: return "The app catalog lists too many apps.";
    case Kind::badBundleID: return "An app in the catalog has an invalid bundle id.";
    case Kind::duplicateBundleID: return "Two apps in the catalog have the same bundle id.";
    case Kind::badName: return "An app in the catalog has an invalid name.";
    case Kind::iconTooLarge: return "An app icon in the catalog is too large.";
    case Kind::badIcon: return "An app icon in the catalog is not a usable PNG.";
    case Kind::empty: return "The app catalog is empty.";
    case Kind::truncated: return "The app catalog ends inside an app.";
    case Kind::trailingBytes: return "The app catalog has bytes after its last app.";
    }
    // Reached only for a value outside the listed kinds; the switch has no default, so compilers
    // can warn when a new kind lacks a text.
    return "The app catalog cannot be read.";
}

// Checks every app before writing the first byte, so there is never a partial result.
std::optional<std::vector<uint8_t>> AppCatalog::encode() const {
    if (apps.size() > maxApps) return std::nullopt;
    // The version and count bytes.
    std::size_t size = 2;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const App& app = apps[i];
        if (!BundleIDFormat::isValid(app.bundleID) || hasEarlierApp(apps, i)) return std::nullopt;
        // An empty name is refused here because decode refuses a length of 0.
        if (app.name.empty() || app.name.size() > maxNameBytes || !LinkText::isValid(app.name)) {
            return std::nullopt;
        }
        if (app.iconPNG.size() > maxIconBytes) return std::nullopt;
        // An empty icon means the app has none, which is allowed.
        if (!app.iconPNG.empty() && !isAcceptableIcon(app.iconPNG)) return std::nullopt;
        // The 4 is one length byte each for id and name and two for the icon. An id of 11 bytes
        // and a name of 4 without an icon take 19.
        size += 4 + app.bundleID.size() + app.name.size() + app.iconPNG.size();
    }

    std::vector<uint8_t> out;
    out.reserve(size);
    out.push_back(formatVersion);
    // The check against maxApps above has to keep this count within one byte.
    out.push_back(static_cast<uint8_t>(apps.size()));
    for (const App& app : apps) {
        out.push_back(static_cast<uint8_t>(app.bundleID.size()));
        bytes::appendText(out, app.bundleID);
        out.push_back(static_cast<uint8_t>(app.name.size()));
        bytes::appendText(out, app.name);
        bytes::appendU16(out, static_cast<uint16_t>(app.iconPNG.size()));
        out.insert(out.end(), app.iconPNG.begin(), app.iconPNG.end());
    }
    return out;
}

AppCatalog AppCatalog::decode(std::span<const uint8_t> bytes) {
    using Kind = DecodeError::Kind;
    // Both header bytes are required, but a count of 0 after a known version is a valid catalog
    // without apps.
    if (bytes.size() < 2) throw DecodeError(Kind::empty);
    // Tested before any parsing, so oversized input costs no work.
    if (bytes.size() > maxEncodedBytes) throw DecodeError(Kind::tooLarge, bytes.size());
    if (bytes[0] != formatVersion) throw DecodeError(Kind::unknownVersion, bytes[0]);
    const std::size_t count = bytes[1];
    if (count > maxApps) throw DecodeError(Kind::tooManyApps, count);

    AppCatalog catalog;
    catalog.apps.reserve(count);
    Reader reader(bytes.subspan(2));
    for (std::size_t i = 0; i < count; ++i) {
        App app;
        const std::size_t idLength = reader.u8();
        const auto id = bytes::textView(reader.take(idLength));
        // UTF-8 is tested before the format check, which therefore sees only well-formed text.
        if (idLength == 0 || !platform::unicode::isValidUTF8(id) || !BundleIDFormat::isValid(id)) {
            throw DecodeError(Kind::badBundleID, i);
        }
        app.bundleID = std::string(id);
        // Added before it is complete, because the duplicate check looks the app up by its index.
        // From here on `app` is moved from, and the name and icon go in through back().
        catalog.apps.push_back(std::move(app));
        if (hasEarlierApp(catalog.apps, i)) throw DecodeError(Kind::duplicateBundleID, i);

        // Lengths are refused before their bytes are read, so a bad length is never reported
        // as a short buffer.
        const std::size_t nameLength = reader.u8();
        if (nameLength == 0 || nameLength > maxNameBytes) throw DecodeError(Kind::badName, i);
        const auto name = bytes::textView(reader.take(nameLength));
        if (!platform::unicode::isValidUTF8(name) || !LinkText::isValid(name)) {
            throw DecodeError(Kind::badName, i);
        }
        catalog.apps.back().name = std::string(name);

        const std::size_t iconLength = reader.u16();
        if (iconLength > maxIconBytes) throw DecodeError(Kind::iconTooLarge, i);
        const auto icon = reader.take(iconLength);
        if (!icon.empty() && !isAcceptableIcon(icon)) throw DecodeError(Kind::badIcon, i);
        // Copied out of the input, so the catalog doesn't depend on the caller's buffer.
        catalog.apps.back().iconPNG.assign(icon.begin(), icon.end());
    }
    // The count must account for every byte: a count of 0 followed by one more byte is refused.
    if (reader.remaining() != 0) throw DecodeError(Kind::trailingBytes);
    return catalog;
}

// Turns only decode errors into no value; others, such as running out of memory, still reach the
// caller.
std::optional<AppCatalog> AppCatalog::decodeOrNil(std::span<const uint8_t> bytes) {
    try {
        return decode(bytes);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

// Takes the encoded bytes, not the app list, so a catalog has to be encoded before its revision
// can be had.
uint32_t AppCatalog::revision(std::span<const uint8_t> encoded) {
    return framing::revision(encoded);
}

}  // namespace vellox::framing
