/*
 * Cleans text that will be shown, and reads and writes it as length-prefixed labels. One walk over
 * grapheme clusters serves both uses: sanitize returns its result, while isClean compares that
 * result with the input. Labels being read are rejected rather than repaired, and labels being
 * written are not checked, so callers must clean them first.
 */
#include "VelloxLink/LinkText.h"

#include "Platform/Unicode.h"
#include "VelloxLink/LinkWireError.h"

namespace vellox::link::LinkText {

namespace {

namespace unicode = vellox::platform::unicode;

// Space separators (Zs) are not listed, so ordinary spaces pass, while tab and newline are Cc.
// U+200D is Cf, so an emoji sequence joined with it is dropped whole.
bool isRefused(char32_t scalar) {
    using Category = unicode::GeneralCategory;
    switch (unicode::generalCategory(scalar)) {
    case Category::Cc:
    case Category::Cf:
    case Category::Zl:
    case Category::Zp:
    case Category::Cs:
    case Category::Co:
    case Category::Cn: return true;
    default: return false;
    }
}

std::string sanitizeValid(std::string_view text, std::size_t limit) {
    std::string result;
    std::size_t total = 0;
    for (std::string_view cluster : unicode::graphemeClusters(text)) {
        auto scalars = unicode::scalars(cluster);
        bool refused = !scalars;  // cannot happen for well-formed input; refuse rather than guess
        if (scalars) {
            for (char32_t scalar : *scalars) {
                if (isRefused(scalar)) {
                    refused = true;
                    break;
                }
            }
        }
        if (refused) continue;
        // Dropped clusters cost nothing. With limit 4, "abc" brings the total to 3 and a two-byte
        // "é" to 5, which ends the walk even if a one-byte letter follows.
        total += cluster.size();
        if (total > limit) break;
        result.append(cluster);
    }
    return result;
}

}  // namespace

std::string sanitize(std::string_view text, std::size_t limit) {
    if (unicode::isValidUTF8(text)) return sanitizeValid(text, limit);
    // The limit applies after repair, which can lengthen the text: a lone bad byte becomes the
    // three bytes of U+FFFD.
    std::string repaired = unicode::repairUTF8(text);
    return sanitizeValid(repaired, limit);
}

bool isClean(std::string_view bytes, std::size_t limit) {
    if (bytes.size() > limit || !unicode::isValidUTF8(bytes)) return false;
    return sanitizeValid(bytes, limit) == bytes;
}

std::string readLabel(ByteReader& reader, std::size_t limit) {
    uint8_t length = reader.readByte();
    auto bytes = reader.view(length);
    std::string_view label(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!isClean(label, limit)) throw LinkWireError::invalidField("label");
    return std::string(label);
}

void appendLabel(std::vector<uint8_t>& out, std::string_view label) {
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
}

}  // namespace vellox::link::LinkText
