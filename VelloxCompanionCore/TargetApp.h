#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// The app in front, as the diagnostics show it. Its name and version come from outside (the
// window's desktop entry), so control characters are removed and both are cut to a length that
// fits a row.
struct TargetApp {
    static constexpr std::size_t maxNameLength = 64;     // characters
    static constexpr std::size_t maxVersionLength = 32;  // characters

    std::string name;                    // never empty
    std::optional<std::string> version;  // never empty when present

    // Nothing without a name or when nothing but white space and control characters remain.
    static std::optional<TargetApp> make(const std::optional<std::string>& name,
                                         const std::optional<std::string>& version);

    // The name, then a space and the version when there is one.
    std::string label() const;

    bool operator==(const TargetApp&) const = default;
};

}  // namespace vellox::companion
