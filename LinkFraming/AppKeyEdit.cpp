/*
 * Builds, transmits and applies single edits to an ordered list of bundle ids. The factories and
 * the decoder all go through one checking function, so an edit made here or read from bytes obeys
 * the same id and index rules. Applying an edit leaves the given list untouched and returns a
 * changed copy, while the satisfied check tests a list for the edit's effect with the same index
 * clamping.
 */
#include "LinkFraming/AppKeyEdit.h"

#include <algorithm>

#include "LinkFraming/BundleIDFormat.h"
#include "LinkFraming/LinkBytes.h"
#include "Platform/Unicode.h"

namespace vellox::framing {

std::optional<AppKeyEdit> AppKeyEdit::make(Op op, std::string bundleID, int64_t index) {
    if (!BundleIDFormat::isValid(bundleID)) return std::nullopt;
    switch (op) {
    case Op::add:
    case Op::remove:
        if (index != 0) return std::nullopt;
        break;
    case Op::move:
        if (index < 0 || index > maxIndex) return std::nullopt;
        break;
    // An enum with a fixed underlying type can hold values that have no enumerator, so a cast-in
    // op is refused here.
    default: return std::nullopt;
    }
    return AppKeyEdit(op, std::move(bundleID), index);
}

std::optional<AppKeyEdit> AppKeyEdit::add(std::string bundleID) {
    return make(Op::add, std::move(bundleID), 0);
}

std::optional<AppKeyEdit> AppKeyEdit::remove(std::string bundleID) {
    return make(Op::remove, std::move(bundleID), 0);
}

std::optional<AppKeyEdit> AppKeyEdit::move(std::string bundleID, int64_t index) {
    return make(Op::move, std::move(bundleID), index);
}

std::vector<uint8_t> AppKeyEdit::encode() const {
    std::vector<uint8_t> out;
    out.reserve(headerBytes + bundleID_.size());
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(op_));
    // The index is at most 15 and the id at most 128 bytes, so both fit their single bytes.
    out.push_back(static_cast<uint8_t>(index_));
    out.push_back(static_cast<uint8_t>(bundleID_.size()));
    bytes::appendText(out, bundleID_);
    return out;
}

std::optional<AppKeyEdit> AppKeyEdit::decode(std::span<const uint8_t> data) {
    if (data.size() < headerBytes + 1 || data.size() > maxBytes) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    if (data[5] < 1 || data[5] > 3) return std::nullopt;
    // The length byte must account for every byte after the header. A zero length cannot pass,
    // since it would need 8 bytes and at least 9 are required above.
    if (data.size() != headerBytes + data[7]) return std::nullopt;
    auto text = bytes::textView(data.subspan(headerBytes));
    if (!platform::unicode::isValidUTF8(text) || !BundleIDFormat::isValid(text)) {
        return std::nullopt;
    }
    // The index byte is judged in make, which refuses an add or remove whose index is not 0.
    return make(static_cast<Op>(data[5]), std::string(text), data[6]);
}

std::optional<std::vector<std::string>> AppKeyEdit::apply(const std::vector<std::string>& list,
                                                          std::size_t limit) const {
    auto found = std::find(list.begin(), list.end(), bundleID_);
    switch (op_) {
    case Op::add: {
        if (found != list.end() || list.size() >= limit) return std::nullopt;
        auto result = list;
        result.push_back(bundleID_);
        return result;
    }
    case Op::remove: {
        if (found == list.end()) return std::nullopt;
        auto result = list;
        // The iterator belongs to the original list, so its offset is carried over to the copy.
        result.erase(result.begin() + (found - list.begin()));
        return result;
    }
    case Op::move: {
        if (found == list.end()) return std::nullopt;
        auto result = list;
        result.erase(result.begin() + (found - list.begin()));
        // The index counts positions after the id is taken out, and one past the end means last.
        // Moving A to 2 in [A, B, C] leaves [B, C] and gives [B, C, A]; index 15 is clamped to 2
        // with the same result.
        auto at = std::min(static_cast<std::size_t>(index_), result.size());
        result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), bundleID_);
        return result;
    }
    }
    return std::nullopt;
}

bool AppKeyEdit::isSatisfied(const std::vector<std::string>& list) const {
    auto found = std::find(list.begin(), list.end(), bundleID_);
    switch (op_) {
    case Op::add: return found != list.end();
    case Op::remove: return found == list.end();
    case Op::move: {
        if (found == list.end()) return false;
        // The id is still in this list, so the last position is size - 1, matching the clamp in
        // apply. The absent case returned above, so the size is at least 1 and the subtraction
        // cannot wrap.
        auto wanted = std::min(static_cast<std::size_t>(index_), list.size() - 1);
        return static_cast<std::size_t>(found - list.begin()) == wanted;
    }
    }
    return false;
}

}  // namespace vellox::framing
