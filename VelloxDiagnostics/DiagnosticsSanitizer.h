#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellox::diagnostics {

// A parsed JSON document as the sanitizer walks it: members in the order the file holds them,
// every member of an object kept, a repeated key included.
using SanitizerJson = nlohmann::ordered_json;

// A set of allowed keys or texts; looked up by view so checking copies nothing.
using AllowList = std::set<std::string, std::less<>>;

// Proves that an export file holds nothing but figures, allowed keys and allowed texts before it
// may leave the machine. Refusals name positions in the document, never the refused content.
struct DiagnosticsSanitizer {
    // The walk stops descending once this many paths were refused.
    static constexpr std::size_t maxPaths = 32;
    // Our files nest five deep; anything far deeper is not one of them, and refusing it keeps the
    // walk's stack and its path texts small on hostile input.
    static constexpr std::size_t maxDepth = 64;

    // The keys of a fully populated sample report and the system's own texts (routes, error
    // codes, thermal levels, event kinds, "unknown", the measure descriptions). Built once, on
    // first use, safely from any thread; immutable afterwards.
    static const AllowList& allowedKeys();
    static const AllowList& allowedTexts();

    // 1 to 3 dot-separated groups of 1 to 6 ASCII digits.
    static bool isVersionText(std::string_view text);
    // Exactly "DDDD-DD-DDTDD:DDZ" with ASCII digits; the fields are not range-checked.
    static bool isTimestamp(std::string_view text);

    // Adds every object key at any depth.
    static void collectKeys(const SanitizerJson& value, AllowList& keys);

    // Appends to `refused` the path of every key not in `keys` ("<object path>: key") and of every
    // text that is not allowed at its place ("<path>: text"). A member under a refused key is
    // walked as "?" so the key never reaches a path. Stops descending at `maxPaths` refusals.
    static void check(const SanitizerJson& value, const std::string& path, const AllowList& keys,
                      const AllowList& texts, std::vector<std::string>& refused);

    // Parses export bytes for the walk: an object or an array at the top, nesting at most
    // `maxDepth`, strict UTF-8. Nothing when the bytes are not such a document.
    static std::optional<SanitizerJson> parse(std::string_view bytes);

    // The paths `check` refuses from "$", or the single entry "not JSON" when `parse` fails.
    static std::vector<std::string> unsafePaths(std::string_view bytes, const AllowList& keys,
                                                const AllowList& texts);
};

}  // namespace vellox::diagnostics
