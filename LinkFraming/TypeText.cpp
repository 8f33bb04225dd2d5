/*
 * Checks, clips and frames text, and frames a small result holding an id and an outcome.
 * isValidText is the single gate: make applies it, and decode ends in make once the framing holds,
 * so both refuse the same texts. clip drops or cuts what would be refused, but it can return an
 * empty string, which make still refuses.
 */
#include "LinkFraming/TypeText.h"

#include "LinkFraming/LinkBytes.h"
#include "Platform/Unicode.h"

#include <algorithm>

namespace vellox::framing {

namespace unicode = platform::unicode;

namespace {

constexpr char32_t blackFlag = 0x1F3F4;
constexpr char32_t cancelTag = 0xE007F;

// The tag characters that spell a run; the cancel tag closes it.
bool isRunTag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007E;
}
bool isTag(char32_t c) {
    return c >= 0xE0020 && c <= cancelTag;
}

}  // namespace

bool TypeText::isAllowedScalar(char32_t scalar) {
    if (scalar == U'\t' || scalar == U'\n') return true;
    // Values beyond Unicode's last code point and noncharacters are settled here, before the
    // category lookup.
    if (scalar > 0x10FFFF || unicode::isNoncharacter(scalar)) return false;
    switch (unicode::generalCategory(scalar)) {
    case unicode::GeneralCategory::Zl:
    case unicode::GeneralCategory::Zp:
    case unicode::GeneralCategory::Cc:
    case unicode::GeneralCategory::Cs:
    case unicode::GeneralCategory::Co: return false;
    // Of the invisible format characters only the zero-width non-joiner, the zero-width joiner and
    // the tags pass. Joiners hold emoji sequences together and shape some scripts; a direction
    // override such as U+202E is refused.
    case unicode::GeneralCategory::Cf: return scalar == 0x200C || scalar == 0x200D || isTag(scalar);
    default: return true;
    }
}

// Accepts tags only as a black flag, one or more run tags and a cancel tag. U+1F3F4 U+E0067
// U+E007F passes; a flag followed directly by the cancel tag fails, as does a run that is still
// open at the end.
bool TypeText::tagSequencesValid(std::u32string_view scalars) {
    char32_t previous = 0;
    bool inRun = false;  // the previous scalar was a run tag
    for (char32_t c : scalars) {
        if (isRunTag(c)) {
            // The flag matters only for the first tag of a run; later tags follow another tag,
            // which inRun records.
            if (!inRun && previous != blackFlag) return false;
            inRun = true;
        } else if (c == cancelTag) {
            if (!inRun) return false;
            inRun = false;
        } else if (inRun) {
            return false;
        }
        previous = c;
    }
    return !inRun;
}

bool TypeText::tagSequencesValid(std::string_view text) {
    const auto scalars = unicode::scalars(text);
    return scalars && tagSequencesValid(*scalars);
}

bool TypeText::isValidText(std::string_view text) {
    // The limit counts UTF-8 bytes, not characters, the same measure as the length field in
    // encode.
    if (text.empty() || text.size() > maxTextBytes) return false;
    const auto scalars = unicode::scalars(text);
    if (!scalars) return false;
    return std::all_of(scalars->begin(), scalars->end(), isAllowedScalar) &&
           tagSequencesValid(*scalars);
}

std::string TypeText::clip(std::string_view text) {
    // A sender's text may hold stray bytes; they become U+FFFD, which is allowed.
    const std::string repaired = unicode::repairUTF8(text);
    std::string result;
    // Working by grapheme cluster means the cut never falls inside what a reader sees as one
    // character, such as a letter with its combining accent.
    for (std::string_view character : unicode::graphemeClusters(repaired)) {
        std::u32string kept = unicode::scalars(character).value_or(U"");
        std::erase_if(kept, [](char32_t c) { return !isAllowedScalar(c); });
        // Runs after the filter, which may have removed part of the sequence. Dropping every tag
        // of the cluster leaves the plain base character instead of a broken run.
        if (!tagSequencesValid(kept)) std::erase_if(kept, isTag);
        std::string piece;
        for (char32_t c : kept)
            piece += unicode::encodeUTF8(c);
        // Stops instead of skipping, so a shorter character further on is not pulled forward over
        // one that did not fit.
        if (result.size() + piece.size() > maxTextBytes) break;
        result += piece;
    }
    return result;
}

std::optional<TypeText> TypeText::make(uint16_t id, std::string text, bool returnAfter) {
    if (!isValidText(text)) return std::nullopt;
    return TypeText(id, std::move(text), returnAfter);
}

std::vector<uint8_t> TypeText::encode() const {
    std::vector<uint8_t> out;
    out.reserve(headerBytes + text_.size());
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(returnAfter_ ? 1 : 0);
    bytes::appendU16(out, id_);
    bytes::appendU16(out, static_cast<uint16_t>(text_.size()));
    bytes::appendText(out, text_);
    return out;
}

std::optional<TypeText> TypeText::decode(std::span<const uint8_t> data) {
    if (data.size() < headerBytes + 1 || data.size() > maxBytes) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    // Only 0 and 1 are accepted, the two values encode writes.
    if (data[5] > 1) return std::nullopt;
    const uint16_t length = bytes::readU16(data, 8);
    // The length must account for every remaining byte, so both a truncated text and trailing
    // bytes are refused.
    if (length == 0 || data.size() != headerBytes + length) return std::nullopt;
    const std::string_view text = bytes::textView(data.subspan(headerBytes));
    if (!unicode::isValidUTF8(text)) return std::nullopt;
    // make can still refuse here, for example when well-framed text contains a control character.
    return make(bytes::readU16(data, 6), std::string(text), data[5] == 1);
}

std::optional<TypeTextResult::Outcome> TypeTextResult::outcomeFromRaw(uint8_t raw) {
    // The range test comes before the cast, so 0 and anything above 7 never become an Outcome.
    if (raw >= 1 && raw <= 7) return static_cast<Outcome>(raw);
    return std::nullopt;
}

std::vector<uint8_t> TypeTextResult::encode() const {
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(outcome));
    bytes::appendU16(out, id);
    return out;
}

std::optional<TypeTextResult> TypeTextResult::decode(std::span<const uint8_t> data) {
    if (data.size() != byteCount) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    const auto outcome = outcomeFromRaw(data[5]);
    if (!outcome) return std::nullopt;
    // The id sits at 6, after magic, version and outcome, where encode puts it.
    return TypeTextResult{bytes::readU16(data, 6), *outcome};
}

}  // namespace vellox::framing
