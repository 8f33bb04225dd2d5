/*
 * Looks up a bundle id by walking the table from its start, so the earliest matching entry decides
 * the priority. Case folding is done by hand and does not depend on the locale.
 */
#include "LinkFraming/SuggestedApps.h"

namespace vellox::framing::SuggestedApps {

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::size_t> position(std::string_view bundleID) {
    for (std::size_t i = 0; i < bundleIDs.size(); ++i) {
        std::string_view entry = bundleIDs[i];
        if (equalFolded(entry, bundleID)) return i;
        // The size test guards the index: an entry of 19 characters needs an id of at least 20
        // with a '.' at index 19.
        if (entry.size() < bundleID.size() && bundleID[entry.size()] == '.' &&
            equalFolded(entry, bundleID.substr(0, entry.size()))) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace vellox::framing::SuggestedApps
