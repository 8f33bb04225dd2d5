/*
 * Reads the text of a desktop file into a key-value map and answers lookups from it. parse walks
 * the text line by line, passing over other groups until it meets "[Desktop Entry]", and stores
 * each key with its trimmed, then unescaped value. value looks keys up in that map, and flag
 * builds on value to read a boolean.
 */
#include "VelloxCompanionCore/DesktopEntry.h"

namespace vellox::companion {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Works in one pass, so the result of one escape is never read as the start of another: an escaped
// backslash followed by "n" stays a backslash and an "n". An unknown escape keeps its backslash,
// and so does a lone backslash at the end.
std::string unescaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += raw[i];
            break;
        }
    }
    return out;
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
    DesktopEntry entry;
    bool seen = false;
    bool inGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Once inside the group, the next header of whatever name ends the reading, so keys of
            // later groups cannot mix in.
            if (inGroup) break;  // only the first "[Desktop Entry]" group counts
            inGroup = line == "[Desktop Entry]";
            seen = seen || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = trimmed(line.substr(0, equals));
        if (key.empty()) continue;
        // Trimming comes before unescaping, so a leading or trailing space written as "\s"
        // survives. try_emplace leaves an existing key untouched, which is what lets the first
        // value win.
        entry.values.try_emplace(std::string(key), unescaped(trimmed(line.substr(equals + 1))));
    }
    if (!seen) return std::nullopt;
    return entry;
}

// The returned view points into the map, so it is valid only while this entry lives and the value
// is unchanged.
std::optional<std::string_view> DesktopEntry::value(std::string_view key) const {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

bool DesktopEntry::flag(std::string_view key) const {
    const auto raw = value(key);
    if (!raw) return false;
    std::string lower(*raw);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "true" || lower == "yes" || lower == "1";
}

}  // namespace vellox::companion
