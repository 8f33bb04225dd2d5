#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LinkFraming/LinkHash.h"
#include "LinkFraming/LinkMagic.h"

namespace vellox::framing {

// The iPad asks to be told which app is frontmost on the Mac (on), or stops asking.
struct FrontAppWatch {
    bool on = false;

    static constexpr uint32_t magic = LinkMagics::frontAppWatch;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t byteCount = 6;

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<FrontAppWatch> decode(std::span<const uint8_t> bytes);

    bool operator==(const FrontAppWatch&) const = default;
};

// The Mac tells a watching iPad the bundle id of its frontmost app, or that there is none (or
// none with a valid bundle id).
class FrontApp {
public:
    static constexpr uint32_t magic = LinkMagics::frontApp;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t minBytes = 6;
    static constexpr std::size_t maxBytes = 134;

    // Never fails: no bundle id, or one that fails the bundle-id format, gives "no app".
    explicit FrontApp(std::optional<std::string> bundleID = std::nullopt);
    // Nothing when the bundle id fails the bundle-id format.
    static std::optional<FrontApp> checked(std::string bundleID);
    static FrontApp none() { return FrontApp(); }

    const std::optional<std::string>& bundleID() const { return bundleID_; }

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<FrontApp> decode(std::span<const uint8_t> bytes);

    bool operator==(const FrontApp&) const = default;

private:
    std::optional<std::string> bundleID_;
};

// What the iPad says about itself: a device label, its active preset's name and the revision of
// the app catalog it already holds (0 = none).
struct PeerInfo {
    std::optional<std::string> label;
    std::optional<std::string> preset;
    uint32_t knownCatalogRevision = 0;

    static constexpr uint32_t magic = LinkMagics::peerInfo;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t maxLabelBytes = 48;
    static constexpr std::size_t maxPresetBytes = 24;
    static constexpr std::size_t minBytes = 12;
    static constexpr std::size_t maxBytes = 84;

    // Clips the texts at whole characters to their limits; does not check them, so a label the
    // reader would refuse can be written.
    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<PeerInfo> decode(std::span<const uint8_t> bytes);

    bool operator==(const PeerInfo&) const = default;
};

}  // namespace vellox::framing

template <> struct std::hash<vellox::framing::FrontAppWatch> {
    std::size_t operator()(const vellox::framing::FrontAppWatch& watch) const noexcept {
        return std::hash<bool>{}(watch.on);
    }
};

template <> struct std::hash<vellox::framing::FrontApp> {
    std::size_t operator()(const vellox::framing::FrontApp& app) const noexcept {
        vellox::framing::LinkHasher h;
        if (const auto& id = app.bundleID()) {
            h.feed(1);
            h.feed(*id);
        } else {
            h.feed(0);
        }
        return h.value();
    }
};
