#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// The app's version and build number, for the About page and the diagnostics export.
struct BuildInfo {
    std::string marketingVersion;  // "CFBundleShortVersionString", trimmed
    std::string buildNumber;       // "CFBundleVersion", trimmed

    // From the app's information dictionary (a JSON object); nothing unless both version keys
    // hold texts that are not blank.
    static std::optional<BuildInfo> make(const nlohmann::json& info);

    // "Version 1.4 (212)".
    std::string displayString() const;
    // Both fields are numeric versions.
    bool isReleaseCompatible() const;
    // 1 to 3 dot-separated pieces of ASCII digits, none empty: "1.4", "1.4.2", "212".
    static bool isNumericVersion(std::string_view text);

    bool operator==(const BuildInfo&) const = default;
};

}  // namespace vellox::companion
