#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DisplayCore/DisplaySourceEntry.h"
#include "LinkFraming/LinkMagic.h"

namespace vellox::display {

// The iPad's question "what could you show?", 8 bytes with no fields.
struct DisplaySourcesRequest {
    static constexpr uint32_t magic = framing::LinkMagics::displaySourcesRequest;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t byteCount = 8;

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) {
        return framing::hasLinkMagic(bytes, magic);
    }
    // Only exactly 8 bytes with the magic, version 1 and zero reserved bytes.
    static std::optional<DisplaySourcesRequest> decode(std::span<const uint8_t> bytes);

    bool operator==(const DisplaySourcesRequest&) const = default;
};

// One page of the Mac's answer: up to 4 entries in at most 256 bytes; a list has 1 to 8 pages
// that share its list id.
class DisplaySourcesPage {
public:
    static constexpr uint32_t magic = framing::LinkMagics::displaySourcesPage;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t headerBytes = 12;
    static constexpr std::size_t maxBytes = 256;
    static constexpr std::size_t maxEntries = 4;
    static constexpr int maxPages = 8;
    static constexpr std::size_t maxListEntries = 24;

    // Nothing unless count is 1...8, index below it, at most 4 entries and 256 bytes encoded.
    static std::optional<DisplaySourcesPage> make(uint32_t listID, int index, int count,
                                                  std::vector<DisplaySourceEntry> entries);
    // The pages of one list: the first 24 entries packed in order, at most 8 pages; an empty list
    // gives one empty page.
    static std::vector<DisplaySourcesPage> paginate(uint32_t listID,
                                                    std::span<const DisplaySourceEntry> entries);

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) {
        return framing::hasLinkMagic(bytes, magic);
    }
    static std::optional<DisplaySourcesPage> decode(std::span<const uint8_t> bytes);

    uint32_t listID() const { return listID_; }
    int index() const { return index_; }
    int count() const { return count_; }
    const std::vector<DisplaySourceEntry>& entries() const { return entries_; }

    bool operator==(const DisplaySourcesPage&) const = default;

private:
    DisplaySourcesPage(uint32_t listID, int index, int count,
                       std::vector<DisplaySourceEntry> entries)
        : listID_(listID), index_(index), count_(count), entries_(std::move(entries)) {}

    uint32_t listID_;
    int index_;
    int count_;
    std::vector<DisplaySourceEntry> entries_;
};

}  // namespace vellox::display
