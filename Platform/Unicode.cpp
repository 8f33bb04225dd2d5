/*
 * Answers questions about characters and text by asking ICU and turning its results into the
 * project's own types. Single-scalar lookups go straight to ICU's property functions. Strict
 * decoding gives up at the first malformed sequence, while repair puts a replacement in and goes
 * on. Case mapping and UTF-16 conversion pass through an icu::UnicodeString. Cluster breaking and
 * name ordering need heavier ICU objects, made once on first use and kept for the process; when
 * ICU can't supply them, the caller gets a plainer answer instead of an error.
 */
#include "Platform/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

namespace vellox::platform::unicode {

namespace {

// Translates case by case instead of casting, so the order of GeneralCategory need not follow
// ICU's numbering. Unassigned code points have no case of their own and reach Cn through the
// default.
GeneralCategory fromICU(int8_t category) {
    switch (category) {
    case U_UPPERCASE_LETTER: return GeneralCategory::Lu;
    case U_LOWERCASE_LETTER: return GeneralCategory::Ll;
    case U_TITLECASE_LETTER: return GeneralCategory::Lt;
    case U_MODIFIER_LETTER: return GeneralCategory::Lm;
    case U_OTHER_LETTER: return GeneralCategory::Lo;
    case U_NON_SPACING_MARK: return GeneralCategory::Mn;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::Mc;
    case U_ENCLOSING_MARK: return GeneralCategory::Me;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::Nd;
    case U_LETTER_NUMBER: return GeneralCategory::Nl;
    case U_OTHER_NUMBER: return GeneralCategory::No;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::Pc;
    case U_DASH_PUNCTUATION: return GeneralCategory::Pd;
    case U_START_PUNCTUATION: return GeneralCategory::Ps;
    case U_END_PUNCTUATION: return GeneralCategory::Pe;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::Pi;
    case U_FINAL_PUNCTUATION: return GeneralCategory::Pf;
    case U_OTHER_PUNCTUATION: return GeneralCategory::Po;
    case U_MATH_SYMBOL: return GeneralCategory::Sm;
    case U_CURRENCY_SYMBOL: return GeneralCategory::Sc;
    case U_MODIFIER_SYMBOL: return GeneralCategory::Sk;
    case U_OTHER_SYMBOL: return GeneralCategory::So;
    case U_SPACE_SEPARATOR: return GeneralCategory::Zs;
    case U_LINE_SEPARATOR: return GeneralCategory::Zl;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::Zp;
    case U_CONTROL_CHAR: return GeneralCategory::Cc;
    case U_FORMAT_CHAR: return GeneralCategory::Cf;
    case U_SURROGATE: return GeneralCategory::Cs;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::Co;
    default: return GeneralCategory::Cn;
    }
}

// ICU break iterators are not thread-safe: each call clones one made once for the process.
std::unique_ptr<icu::BreakIterator> makeCharacterIterator() {
    static std::once_flag once;
    static std::unique_ptr<icu::BreakIterator> prototype;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        prototype.reset(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure is remembered too: call_once does not run again after a normal return, so
        // later calls find no prototype and return null, which graphemeClusters must handle.
        if (U_FAILURE(status)) prototype.reset();
    });
    if (!prototype) return nullptr;
    return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

}  // namespace

GeneralCategory generalCategory(char32_t scalar) {
    return fromICU(u_charType(static_cast<UChar32>(scalar)));
}

bool isWhiteSpace(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool isNoncharacter(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_NONCHARACTER_CODE_POINT);
}

bool isValidUTF8(std::string_view bytes) {
    // Decodes everything and drops the result, so this answer cannot disagree with what scalars
    // accepts, at the price of a temporary string.
    return scalars(bytes).has_value();
}

std::optional<std::u32string> scalars(std::string_view utf8) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is an upper bound and the loop does not
    // reallocate.
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves i past one sequence and sets c negative when it is ill-formed. The bytes C3 A9
        // take i from 0 to 2 and give U+00E9; C3 alone gives a negative c.
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt;
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::optional<std::u32string> scalarsOfUTF16(std::span<const uint16_t> units) {
    std::u32string out;
    out.reserve(units.size());
    const int32_t length = static_cast<int32_t>(units.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U16_NEXT(units.data(), i, length, c);
        // U16_NEXT joins a proper pair and hands back an unpaired surrogate unchanged, so a
        // surrogate seen here stands alone. D83D DE00 gives U+1F600, while D83D 0041 ends the
        // decoding.
        if (U_IS_SURROGATE(c)) return std::nullopt;
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string encodeUTF8(char32_t scalar) {
    // Must come before U8_APPEND, which reports an error and writes nothing for such values. With
    // the replacement, 0xD800 comes out as the bytes EF BF BD.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
    uint8_t buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, 4, static_cast<UChar32>(scalar), error);
    (void)error;  // cannot fail: the scalar was made valid above
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::string repairUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // U8_NEXT moves i, so the start is kept to copy a good sequence byte for byte.
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // One replacement can stand for several bytes: E2 82 41 gives a single U+FFFD and then
            // "A". The result can also grow, since a lone FF becomes three bytes, so the reserved
            // size is only a starting point.
            out += encodeUTF8(0xFFFD);
        } else {
            out.append(
                bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::vector<std::string_view> graphemeClusters(std::string_view utf8) {
    std::vector<std::string_view> clusters;
    if (utf8.empty()) return clusters;
    auto iterator = makeCharacterIterator();
    UErrorCode status = U_ZERO_ERROR;
    // Wraps the caller's bytes without copying them; the returned views point into the same bytes,
    // so the input must outlive the result.
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    // Without an iterator or a text the whole input becomes one cluster, so joining the clusters
    // still gives the input. The text may have opened although the iterator is missing, hence the
    // close here.
    if (!iterator || U_FAILURE(status)) {
        if (text) utext_close(text);
        clusters.push_back(utf8);
        return clusters;
    }
    iterator->setText(text, status);
    // Offsets of a UTF-8 UText are byte offsets into the input.
    int32_t start = iterator->first();
    // A cluster starts where the last one ended, so the views cover the input without gaps. For
    // "e", U+0301, "a" (65 CC 81 61) the boundaries are 0, 3 and 4, giving views of three bytes
    // and one.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
        clusters.push_back(
            utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        start = end;
    }
    utext_close(text);
    return clusters;
}

std::string toLower(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale keeps the result the same under any user language; Turkish rules would turn
    // "I" into a dotless "ı". Byte offsets may shift: "İ" takes two bytes and its lower-case form
    // three.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string toUpper(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::u32string canonicalDecomposition(char32_t scalar) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposition;
    // getDecomposition returns false for a scalar that has none, which then stands for itself. The
    // status is tested first because nfd is unusable after a failure. The instance belongs to ICU
    // and must not be deleted.
    if (U_FAILURE(status) || !nfd->getDecomposition(static_cast<UChar32>(scalar), decomposition)) {
        return std::u32string(1, scalar);
    }
    std::u32string out;
    // Steps by whole code points, not units, so a surrogate pair is read once. U+1D15E decomposes
    // to two scalars of two units each, read at indexes 0 and 2.
    for (int32_t i = 0; i < decomposition.length(); i = decomposition.moveIndex32(i, 1)) {
        out.push_back(static_cast<char32_t>(decomposition.char32At(i)));
    }
    return out;
}

bool isCombiningMark(char32_t scalar) {
    // Asks for the combining class, not the general category: the enclosing mark U+20DD has class
    // zero and gives false.
    return u_getCombiningClass(static_cast<UChar32>(scalar)) != 0;
}

std::size_t utf16Length(std::string_view utf8) {
    // Converts the whole text just to count it. A letter "a" followed by U+1F600 is five bytes and
    // gives 1 + 2 = 3.
    return toUTF16(utf8).size();
}

std::u16string toUTF16(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The buffer need not end in a null, so the length is passed explicitly.
    return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                          static_cast<std::size_t>(text.length()));
}

std::string unicodeVersion() {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

int localizedStandardCompare(std::string_view lhs, std::string_view rhs) {
    // One root collator for the process; ICU allows concurrent compares on a collator that is
    // no longer being configured.
    static const icu::Collator* const collator = [] {
        // The language runs this initialiser once and makes other threads wait, so the collator is
        // fully configured before a compare can reach it. It is not deleted, and a failed creation
        // is kept as null for the rest of the process.
        UErrorCode status = U_ZERO_ERROR;
        icu::Collator* made = icu::Collator::createInstance(icu::Locale::getRoot(), status);
        if (U_FAILURE(status) || made == nullptr) return static_cast<icu::Collator*>(nullptr);
        made->setStrength(icu::Collator::PRIMARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    // Falls back to byte order, where case counts and digits are compared one by one, so "app 10"
    // comes before "app 9".
    if (collator == nullptr) return lhs.compare(rhs);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compareUTF8(
        icu::StringPiece(lhs.data(), static_cast<int32_t>(lhs.size())),
        icu::StringPiece(rhs.data(), static_cast<int32_t>(rhs.size())), status);
    if (U_FAILURE(status)) return lhs.compare(rhs);
    // ICU's results are -1, 0 and 1, so the cast keeps the sign.
    return static_cast<int>(result);
}

}  // namespace vellox::platform::unicode
