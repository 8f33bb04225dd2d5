/*
 * Shortens and checks labels by Unicode rules rather than by bytes alone. The two functions are
 * independent: clip does not test validity, and its result can be empty, which isValid rejects.
 */
#include "LinkFraming/LinkText.h"

#include "Platform/Unicode.h"

namespace vellox::framing {

namespace unicode = platform::unicode;

std::string LinkText::clip(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t kept = 0;
    for (std::string_view cluster : unicode::graphemeClusters(text)) {
        // Stops at the first cluster that does not fit, so the result stays a prefix. With a limit
        // of 4, clusters of 3 and 2 bytes keep only the first 3.
        if (kept + cluster.size() > maxBytes) break;
        kept += cluster.size();
    }
    return std::string(text.substr(0, kept));
}

bool LinkText::isValid(std::string_view text) {
    if (text.empty()) return false;
    auto scalars = unicode::scalars(text);
    if (!scalars) return false;
    bool hasContent = false;
    for (char32_t scalar : *scalars) {
        using GC = unicode::GeneralCategory;
        switch (unicode::generalCategory(scalar)) {
        // Leaves the switch, not the loop: a space is allowed but adds no content.
        case GC::Zs: break;
        case GC::Zl:
        case GC::Zp:
        case GC::Cc:
        case GC::Cf:
        case GC::Cs:
        case GC::Co:
        case GC::Cn: return false;
        default: hasContent = true;
        }
    }
    return hasContent;
}

}  // namespace vellox::framing
