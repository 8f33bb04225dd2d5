#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// The keys of a freedesktop .desktop file's "[Desktop Entry]" group, values unescaped. Localized
// keys keep their suffix ("Name[de]"), so "Name" is the untranslated name.
struct DesktopEntry {
    std::map<std::string, std::string, std::less<>> values;

    // Nothing when the text has no "[Desktop Entry]" group. The first value of a repeated key wins.
    static std::optional<DesktopEntry> parse(std::string_view text);

    std::optional<std::string_view> value(std::string_view key) const;
    // True for "true", "yes" or "1" in any case; anything else, or a missing key, is false.
    bool flag(std::string_view key) const;
};

}  // namespace vellox::companion
