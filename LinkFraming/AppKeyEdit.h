#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LinkFraming/LinkHash.h"
#include "LinkFraming/LinkMagic.h"

namespace vellox::framing {

// The iPad asks to add an app to the allowed apps, remove one, or move one to another position.
// Values always hold a valid bundle id, index 0 for add and remove, and 0...15 for move.
class AppKeyEdit {
public:
    enum class Op : uint8_t { add = 1, remove = 2, move = 3 };

    static constexpr uint32_t magic = LinkMagics::appKeyEdit;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t headerBytes = 8;
    static constexpr std::size_t maxBytes = 136;
    static constexpr int64_t maxIndex = 15;

    // Nothing when the bundle id is invalid or the index does not suit the op.
    static std::optional<AppKeyEdit> make(Op op, std::string bundleID, int64_t index);
    static std::optional<AppKeyEdit> add(std::string bundleID);
    static std::optional<AppKeyEdit> remove(std::string bundleID);
    static std::optional<AppKeyEdit> move(std::string bundleID, int64_t index);

    Op op() const { return op_; }
    const std::string& bundleID() const { return bundleID_; }
    int64_t index() const { return index_; }

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<AppKeyEdit> decode(std::span<const uint8_t> bytes);

    // The list after the edit; nothing when the edit changes nothing or cannot be made (adding
    // a present id or to a full list, removing or moving an absent id). A move to where the id
    // already is still gives the list.
    std::optional<std::vector<std::string>> apply(const std::vector<std::string>& list,
                                                  std::size_t limit) const;
    // Whether the list already shows the edit's effect.
    bool isSatisfied(const std::vector<std::string>& list) const;

    bool operator==(const AppKeyEdit&) const = default;

private:
    AppKeyEdit(Op op, std::string bundleID, int64_t index)
        : op_(op), bundleID_(std::move(bundleID)), index_(index) {}

    Op op_;
    std::string bundleID_;
    int64_t index_;
};

}  // namespace vellox::framing

template <> struct std::hash<vellox::framing::AppKeyEdit> {
    std::size_t operator()(const vellox::framing::AppKeyEdit& edit) const noexcept {
        vellox::framing::LinkHasher h;
        h.feed(static_cast<uint8_t>(edit.op()));
        h.feed(edit.bundleID());
        h.feed(edit.index());
        return h.value();
    }
};
