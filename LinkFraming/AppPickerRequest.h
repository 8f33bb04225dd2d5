#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LinkFraming/LinkHash.h"
#include "LinkFraming/LinkMagic.h"

namespace vellox::framing {

// The iPad's app picker asks for the list of installed apps, or for the icon of one app.
class AppPickerRequest {
public:
    static constexpr uint32_t magic = LinkMagics::appPickerRequest;
    static constexpr uint8_t version = 1;
    static constexpr std::size_t minBytes = 7;
    static constexpr std::size_t maxBytes = 135;

    static AppPickerRequest installedApps() { return AppPickerRequest(std::nullopt); }
    // Nothing when the bundle id is invalid.
    static std::optional<AppPickerRequest> icon(std::string bundleID);

    bool isInstalledApps() const { return !iconBundleID_; }
    // The app whose icon is asked for; nothing for the installed-apps request.
    const std::optional<std::string>& iconBundleID() const { return iconBundleID_; }

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) { return hasLinkMagic(bytes, magic); }
    static std::optional<AppPickerRequest> decode(std::span<const uint8_t> bytes);

    bool operator==(const AppPickerRequest&) const = default;

private:
    explicit AppPickerRequest(std::optional<std::string> iconBundleID)
        : iconBundleID_(std::move(iconBundleID)) {}

    std::optional<std::string> iconBundleID_;
};

}  // namespace vellox::framing

template <> struct std::hash<vellox::framing::AppPickerRequest> {
    std::size_t operator()(const vellox::framing::AppPickerRequest& request) const noexcept {
        vellox::framing::LinkHasher h;
        if (const auto& id = request.iconBundleID()) {
            h.feed(1);
            h.feed(*id);
        } else {
            h.feed(0);
        }
        return h.value();
    }
};
