/*
 * Builds a displayable app name and version from outside text. Both pass through the same
 * cleaning, but with different results when nothing is left: an empty name rejects the whole
 * value, while an empty version is just left out.
 */
#include "VelloxCompanionCore/TargetApp.h"

#include "Platform/Unicode.h"

namespace vellox::companion {

namespace unicode = platform::unicode;

namespace {

bool isControl(char32_t scalar) {
    // The second range covers delete and the C1 controls.
    return scalar < 32 || (scalar >= 127 && scalar <= 159);
}

// Control characters out, at most `limit` characters kept, white space trimmed from both ends.
std::string cleaned(std::string_view text, std::size_t limit) {
    // Broken bytes are repaired first, so one bad byte does not cost the whole text.
    const auto scalars = unicode::scalars(unicode::repairUTF8(text)).value_or(U"");
    std::string kept;
    for (char32_t scalar : scalars) {
        if (!isControl(scalar)) kept += unicode::encodeUTF8(scalar);
    }
    // Counting grapheme clusters keeps the cut from splitting a letter from its combining marks.
    const auto characters = unicode::graphemeClusters(kept);
    std::string cut;
    for (std::size_t i = 0; i < characters.size() && i < limit; ++i)
        cut += characters[i];

    // Trimming comes after the cut, so it also removes a space the cut left at the end. Leading
    // white space has used up part of the limit by then: 64 spaces before a name leave nothing.
    auto trimmed = unicode::scalars(cut).value_or(U"");
    std::size_t first = 0;
    std::size_t last = trimmed.size();
    while (first < last && unicode::isWhiteSpace(trimmed[first]))
        ++first;
    while (last > first && unicode::isWhiteSpace(trimmed[last - 1]))
        --last;
    std::string result;
    for (std::size_t i = first; i < last; ++i)
        result += unicode::encodeUTF8(trimmed[i]);
    return result;
}

}  // namespace

std::optional<TargetApp> TargetApp::make(const std::optional<std::string>& name,
                                         const std::optional<std::string>& version) {
    if (!name) return std::nullopt;
    TargetApp app;
    app.name = cleaned(*name, maxNameLength);
    if (app.name.empty()) return std::nullopt;
    if (version) {
        auto shortVersion = cleaned(*version, maxVersionLength);
        if (!shortVersion.empty()) app.version = std::move(shortVersion);
    }
    return app;
}

std::string TargetApp::label() const {
    return version ? name + " " + *version : name;
}

}  // namespace vellox::companion
