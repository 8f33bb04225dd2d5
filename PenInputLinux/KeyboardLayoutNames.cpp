#include "PenInputLinux/KeyboardLayoutNames.h"

#include "PenInputLinux/XConnection.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace vellox::probe {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A shell value as the file writes it: bare, or in single or double quotes.
std::string unquoted(std::string_view value) {
    value = trimmed(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

}  // namespace

KeyboardLayoutNames KeyboardLayoutNames::fallback() {
    return KeyboardLayoutNames{"evdev", "pc105", "us", "", "", "the default"};
}

std::optional<KeyboardLayoutNames> KeyboardLayoutNames::fromRulesProperty(std::string_view value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= value.size() && fields.size() < 5) {
        std::size_t end = value.find('\0', start);
        if (end == std::string_view::npos) end = value.size();
        fields.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    fields.resize(5);
    if (fields[2].empty()) return std::nullopt;
    return KeyboardLayoutNames{fields[0], fields[1], fields[2],
                               fields[3], fields[4], "the X server"};
}

std::optional<KeyboardLayoutNames> KeyboardLayoutNames::fromKeyboardFile(std::string_view text) {
    KeyboardLayoutNames names;
    names.rules = "evdev";
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        std::string_view entry = trimmed(line);
        if (entry.empty() || entry.front() == '#') continue;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(entry.substr(0, equals));
        const std::string value = unquoted(entry.substr(equals + 1));
        if (key == "XKBMODEL") {
            names.model = value;
        } else if (key == "XKBLAYOUT") {
            names.layout = value;
        } else if (key == "XKBVARIANT") {
            names.variant = value;
        } else if (key == "XKBOPTIONS") {
            names.options = value;
        }
    }
    if (names.layout.empty()) return std::nullopt;
    return names;
}

KeyboardLayoutNames KeyboardLayoutNames::discover(const KeyboardLayoutPlaces& places) {
    if (places.askXServer) {
        if (auto connection = XConnection::open(places.xDisplay)) {
            if (auto value = connection->rootStringProperty("_XKB_RULES_NAMES")) {
                if (auto names = fromRulesProperty(*value)) return *names;
            }
        }
    }
    std::ifstream file(places.keyboardFile);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto names = fromKeyboardFile(text.str())) {
            names->source = places.keyboardFile;
            return *names;
        }
    }
    return fallback();
}

bool KeyboardLayoutNames::sessionIsX11() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "x11") return true;
    if (type && std::string_view(type) == "wayland") return false;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    return (!wayland || !*wayland) && display && *display;
}

std::string KeyboardLayoutNames::description() const {
    std::string text = "\"" + layout;
    if (!variant.empty()) text += " (" + variant + ")";
    return text + "\" from " + source;
}

}  // namespace vellox::probe
