#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Unicode facts the system needs: UTF-8 decoding, grapheme clusters, general categories, case
// mapping. Backed by ICU; no other file keeps a character table. What counts as "unassigned" is
// fixed by the ICU version the build links (unicodeVersion()).
namespace vellox::platform::unicode {

// The Unicode general categories, by their two-letter names.
enum class GeneralCategory : uint8_t {
    Lu,
    Ll,
    Lt,
    Lm,
    Lo,  // letters
    Mn,
    Mc,
    Me,  // marks
    Nd,
    Nl,
    No,  // numbers
    Pc,
    Pd,
    Ps,
    Pe,
    Pi,
    Pf,
    Po,  // punctuation
    Sm,
    Sc,
    Sk,
    So,  // symbols
    Zs,
    Zl,
    Zp,  // separators
    Cc,
    Cf,
    Cs,
    Co,
    Cn,  // other
};

GeneralCategory generalCategory(char32_t scalar);

// Unicode's White_Space property.
bool isWhiteSpace(char32_t scalar);

// Unicode's Noncharacter_Code_Point property (U+FDD0...U+FDEF and the last two code points of
// every plane): code points reserved for a program's internal use, never to be interchanged.
bool isNoncharacter(char32_t scalar);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF),
// so decoding them would need no replacement character.
bool isValidUTF8(std::string_view bytes);

// The scalars of well-formed UTF-8, or nothing when the bytes are not well formed.
std::optional<std::u32string> scalars(std::string_view utf8);

// Decodes with every malformed sequence replaced by U+FFFD and encodes again.
std::string repairUTF8(std::string_view bytes);

// UTF-8 encoding of one scalar (a surrogate or an out-of-range value gives U+FFFD).
std::string encodeUTF8(char32_t scalar);

// Extended grapheme clusters (user-perceived characters) of well-formed UTF-8, in order, as views
// into the input. Ill-formed input is treated as if each bad byte were U+FFFD.
std::vector<std::string_view> graphemeClusters(std::string_view utf8);

// Full Unicode lower-casing in the root locale ("İ" becomes "i̇", "ẞ" becomes "ß").
std::string toLower(std::string_view utf8);

// Full Unicode upper-casing in the root locale ("ß" becomes "SS", "ı" becomes "I").
std::string toUpper(std::string_view utf8);

// The scalar's full canonical decomposition (Unicode's NFD of it alone): "é" gives "e" and U+0301.
// The scalar itself when it has none.
std::u32string canonicalDecomposition(char32_t scalar);

// True for a scalar with a non-zero canonical combining class: a mark that attaches to the
// character before it.
bool isCombiningMark(char32_t scalar);

// Number of UTF-16 code units the text would take.
std::size_t utf16Length(std::string_view utf8);

// UTF-16 code units of well-formed UTF-8.
std::u16string toUTF16(std::string_view utf8);

// The scalars of UTF-16 code units, or nothing when a surrogate stands alone.
std::optional<std::u32string> scalarsOfUTF16(std::span<const uint16_t> units);

// The Unicode version of the character data, for example "15.0".
std::string unicodeVersion();

// Orders names the way a file browser lists them: letters compared without regard to case or
// accents, runs of digits by numeric value ("App 9" before "app 10"). Negative, zero or positive.
// Names that differ only in case or accents compare equal. Safe from any thread.
int localizedStandardCompare(std::string_view lhs, std::string_view rhs);

}  // namespace vellox::platform::unicode
