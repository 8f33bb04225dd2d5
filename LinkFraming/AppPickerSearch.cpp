#include "LinkFraming/AppPickerSearch.h"

#include "Platform/Unicode.h"

#include <string>

namespace vellox::framing::AppPickerSearch {

namespace {

namespace unicode = platform::unicode;

// Pieces of a text split at Unicode white space, empty pieces dropped.
std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> result;
    std::string current;
    // Lower-cased text is always well formed (ill-formed bytes come back as U+FFFD).
    for (char32_t scalar : unicode::scalars(text).value_or(std::u32string())) {
        if (unicode::isWhiteSpace(scalar)) {
            if (!current.empty()) result.push_back(std::move(current));
            current.clear();
        } else {
            current += unicode::encodeUTF8(scalar);
        }
    }
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

}  // namespace

bool matches(std::string_view name, std::string_view bundleID, std::string_view query) {
    const std::vector<std::string> wanted = pieces(unicode::toLower(query));
    if (wanted.empty()) return true;
    const std::string haystack = unicode::toLower(name) + " " + unicode::toLower(bundleID);
    for (const std::string& piece : wanted) {
        if (haystack.find(piece) == std::string::npos) return false;
    }
    return true;
}

}  // namespace vellox::framing::AppPickerSearch
