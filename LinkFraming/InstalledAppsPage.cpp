/*
 * Reads and writes one page of the app list. encode writes a 16-byte header followed by
 * length-prefixed ids and names; decode walks the same layout with a moving offset and refuses the
 * page at the first field that breaks a rule. Duplicate ids and the sum of apps over several pages
 * are not checked here but in InstalledAppsCollector.
 */
#include "LinkFraming/InstalledAppsPage.h"

#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkBytes.h"
#include "LinkFraming/LinkText.h"
#include "LinkFraming/Revision.h"
#include "Platform/Unicode.h"

#include <algorithm>

namespace vellox::framing {

bool InstalledAppsPage::matches(std::span<const uint8_t> bytes) {
    return hasLinkMagic(bytes, magic);
}

std::optional<InstalledAppsPage> InstalledAppsPage::decode(std::span<const uint8_t> bytes) {
    // The lower bound makes the fixed-offset header reads valid, the last of which ends at byte
    // 15.
    if (bytes.size() < headerBytes || bytes.size() > maxMessageBytes) return std::nullopt;
    if (!hasLinkMagic(bytes, magic) || bytes[4] != version) return std::nullopt;
    const std::size_t n = bytes[5];
    InstalledAppsPage page;
    page.revision = bytes::readU32(bytes, 6);
    if (page.revision == noRevision) return std::nullopt;
    page.index = bytes::readU16(bytes, 10);
    page.count = bytes::readU16(bytes, 12);
    if (page.count < 1 || page.count > maxPages || page.index >= page.count) return std::nullopt;
    page.total = bytes::readU16(bytes, 14);
    // total counts the whole list, so it cannot be below this page's own share: 10 apps with a
    // total of 8 is refused.
    if (page.total > maxApps || page.total < n) return std::nullopt;
    if (n == 0) {
        // Only an empty list has an empty page, and it is its only page.
        if (page.total != 0 || page.count != 1 || bytes.size() != headerBytes) return std::nullopt;
        return page;
    }

    // Reads one length-prefixed text of 1...maxLength bytes that fits in the buffer.
    std::size_t at = headerBytes;
    // Moves the offset past the text only on success. The view points into the message buffer,
    // which is why the loop below copies id and name into strings.
    auto text = [&](std::size_t maxLength) -> std::optional<std::string_view> {
        if (at >= bytes.size()) return std::nullopt;
        const std::size_t length = bytes[at];
        // at is below the size here, so the subtraction cannot wrap. In a 40-byte message with the
        // length byte at offset 30, 9 bytes remain and a length of 10 is refused.
        if (length < 1 || length > maxLength || length > bytes.size() - at - 1) {
            return std::nullopt;
        }
        auto view = bytes::textView(bytes.subspan(at + 1, length));
        if (!platform::unicode::isValidUTF8(view)) return std::nullopt;
        at += 1 + length;
        return view;
    };
    page.apps.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto id = text(BundleIDFormat::maxBytes);
        if (!id || !BundleIDFormat::isValid(*id)) return std::nullopt;
        auto name = text(InstalledAppList::maxNameBytes);
        if (!name || !LinkText::isValid(*name)) return std::nullopt;
        page.apps.push_back({std::string(*id), std::string(*name)});
    }
    // The announced apps must use up the message exactly; leftover bytes mean the count and the
    // content disagree.
    if (at != bytes.size()) return std::nullopt;
    return page;
}

std::vector<uint8_t> InstalledAppsPage::encode() const {
    // The same n drives the size estimate, the count byte and the write loop, so the announced
    // count matches the apps written and fits in one byte.
    const std::size_t n = std::min(apps.size(), maxAppsPerPage);
    std::size_t size = headerBytes;
    for (std::size_t i = 0; i < n; ++i)
        size += 2 + apps[i].bundleID.size() + apps[i].name.size();
    std::vector<uint8_t> out;
    out.reserve(size);
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(n));
    bytes::appendU32(out, revision);
    bytes::appendU16(out, index);
    bytes::appendU16(out, count);
    bytes::appendU16(out, total);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>(apps[i].bundleID.size()));
        bytes::appendText(out, apps[i].bundleID);
        out.push_back(static_cast<uint8_t>(apps[i].name.size()));
        bytes::appendText(out, apps[i].name);
    }
    return out;
}

}  // namespace vellox::framing
