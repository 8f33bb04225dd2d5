/*
 * Reads an app's two version texts out of its information dictionary, formats them for display and
 * checks their shape. BuildInfo::make passes both keys through versionText, which trims before it
 * tests for blank text, so a value made there has no blank field. The numeric check is separate:
 * make accepts a text such as "1.4b2", and only isReleaseCompatible turns it down.
 */
#include "VelloxCompanionCore/BuildInfo.h"

#include "Platform/Unicode.h"

#include <nlohmann/json.hpp>

namespace vellox::companion {

namespace {

// Trims white space and line breaks (Unicode White_Space) from both ends.
std::string trimmed(std::string_view text) {
    const auto scalars = platform::unicode::scalars(text);
    // Text that cannot be split into scalars is returned as it came, not dropped.
    if (!scalars) return std::string(text);
    std::size_t first = 0;
    std::size_t last = scalars->size();
    while (first < last && platform::unicode::isWhiteSpace((*scalars)[first]))
        ++first;
    while (last > first && platform::unicode::isWhiteSpace((*scalars)[last - 1]))
        --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i)
        out += platform::unicode::encodeUTF8((*scalars)[i]);
    return out;
}

std::optional<std::string> versionText(const nlohmann::json& info, const char* key) {
    if (!info.is_object()) return std::nullopt;
    const auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    auto text = trimmed(it->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<BuildInfo> BuildInfo::make(const nlohmann::json& info) {
    auto marketing = versionText(info, "CFBundleShortVersionString");
    if (!marketing) return std::nullopt;
    auto build = versionText(info, "CFBundleVersion");
    if (!build) return std::nullopt;
    return BuildInfo{std::move(*marketing), std::move(*build)};
}

std::string BuildInfo::displayString() const {
    return "Version " + marketingVersion + " (" + buildNumber + ")";
}

bool BuildInfo::isReleaseCompatible() const {
    return isNumericVersion(marketingVersion) && isNumericVersion(buildNumber);
}

bool BuildInfo::isNumericVersion(std::string_view text) {
    int pieces = 0;
    while (true) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        if (piece.empty() || ++pieces > 3) return false;
        for (const char c : piece)
            if (c < '0' || c > '9') return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace vellox::companion
