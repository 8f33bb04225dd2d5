/*
 * Turns the question for sources and its paged answer into bytes and back. For sending, paginate
 * splits one list into pages that share its list id, and encode writes each page. For receiving,
 * decode reads the entries one after another and hands the result to make, so a received page
 * passes the same limits as one built locally. Malformed input gives nothing, not a partial page.
 */
#include "DisplayCore/DisplaySourcesPage.h"

#include <algorithm>

#include "LinkFraming/LinkBytes.h"

namespace vellox::display {

std::vector<uint8_t> DisplaySourcesRequest::encode() const {
    std::vector<uint8_t> out;
    framing::appendLinkMagic(out, magic);
    out.push_back(version);
    // The reserved bytes, zero.
    out.resize(byteCount, 0);
    return out;
}

std::optional<DisplaySourcesRequest> DisplaySourcesRequest::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() != byteCount || !framing::hasLinkHeader(bytes, magic, version))
        return std::nullopt;
    if (bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 0) return std::nullopt;
    return DisplaySourcesRequest{};
}

std::optional<DisplaySourcesPage>
DisplaySourcesPage::make(uint32_t listID, int index, int count,
                         std::vector<DisplaySourceEntry> entries) {
    if (count < 1 || count > maxPages || index < 0 || index >= count) return std::nullopt;
    if (entries.size() > maxEntries) return std::nullopt;
    std::size_t size = headerBytes;
    for (const auto& entry : entries)
        size += entry.encodedSize();
    // The size counts the 12 header bytes too, which leaves 244 for the entries.
    if (size > maxBytes) return std::nullopt;
    return DisplaySourcesPage(listID, index, count, std::move(entries));
}

std::vector<DisplaySourcesPage>
DisplaySourcesPage::paginate(uint32_t listID, std::span<const DisplaySourceEntry> entries) {
    entries = entries.first(std::min(entries.size(), maxListEntries));
    std::vector<std::vector<DisplaySourceEntry>> groups(1);
    std::size_t running = headerBytes;
    for (const auto& entry : entries) {
        const std::size_t size = entry.encodedSize();
        // A page closes at whichever limit comes first. With entries of 70 bytes, three bring the
        // page to 222; a fourth would make 292, over 256, so it opens the next page although only
        // three entries are in.
        if (groups.back().size() >= maxEntries || running + size > maxBytes) {
            groups.emplace_back();
            running = headerBytes;
        }
        groups.back().push_back(entry);
        running += size;
    }
    // Cut before the count is taken, so that every page carries the number of pages really
    // returned. Entries on the cut pages are dropped silently: 24 entries that fit two to a page
    // need 12 pages, and only the first 16 entries remain.
    if (groups.size() > static_cast<std::size_t>(maxPages)) groups.resize(maxPages);
    const int count = static_cast<int>(groups.size());
    std::vector<DisplaySourcesPage> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(DisplaySourcesPage(listID, i, count, std::move(groups[i])));
    return pages;
}

std::vector<uint8_t> DisplaySourcesPage::encode() const {
    std::vector<uint8_t> out;
    framing::appendLinkMagic(out, magic);
    out.push_back(version);
    // The one-byte casts lose nothing, because make and paginate keep the index below 8, the count
    // at most 8 and the entries at most 4.
    out.push_back(static_cast<uint8_t>(index_));
    out.push_back(static_cast<uint8_t>(count_));
    out.push_back(static_cast<uint8_t>(entries_.size()));
    framing::bytes::appendU32(out, listID_);
    for (const auto& entry : entries_)
        entry.append(out);
    return out;
}

std::optional<DisplaySourcesPage> DisplaySourcesPage::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() < headerBytes || bytes.size() > maxBytes ||
        !framing::hasLinkHeader(bytes, magic, version))
        return std::nullopt;
    const std::size_t entryCount = bytes[7];
    if (entryCount > maxEntries) return std::nullopt;
    std::vector<DisplaySourceEntry> entries;
    std::size_t at = headerBytes;
    for (std::size_t i = 0; i < entryCount; ++i) {
        auto read = DisplaySourceEntry::read(bytes, at);
        if (!read) return std::nullopt;
        entries.push_back(std::move(read->first));
        at = read->second;
    }
    // The entries must end exactly where the bytes end; trailing bytes refuse the page.
    if (at != bytes.size()) return std::nullopt;
    // make refuses a count of 0 or above 8 and an index not below the count, so these bytes need
    // no check of their own here.
    return make(framing::bytes::readU32(bytes, 8), bytes[5], bytes[6], std::move(entries));
}

}  // namespace vellox::display
