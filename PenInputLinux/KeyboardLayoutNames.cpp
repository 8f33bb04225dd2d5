/*
 * Finds the names of the keyboard layout in use by asking the X server, GNOME's settings, KDE's
 * config file and a system keyboard file, in that order; discover returns the first usable answer.
 * The text and list parsers are separate from the code that fetches their input, so they work
 * without a running desktop. Where several layouts are listed and the current one cannot be told,
 * the GNOME, KDE and keyboard file routes give nothing instead of a guess.
 */
#include "PenInputLinux/KeyboardLayoutNames.h"

#include "PenInputLinux/XkbKeyboardReader.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace vellox::probe {

namespace {

std::string_view trimmed(std::string_view text) {
    // getline leaves the \r of a CRLF line end in place, so it is stripped here along with the
    // blanks.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A shell value as the file writes it: bare, or in single or double quotes.
std::string unquoted(std::string_view value) {
    value = trimmed(value);
    // The size check keeps a lone quote character from serving as both the opening and the closing
    // one. Quotes that do not match stay part of the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

std::optional<std::string> fileText(const std::string& path) {
    // discover passes an empty path when neither XDG_CONFIG_HOME nor HOME gives a place for KDE's
    // file.
    if (path.empty()) return std::nullopt;
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

KeyboardLayoutNames KeyboardLayoutNames::fallback() {
    return KeyboardLayoutNames{"evdev", "pc105", "us", "", "", "the default", "", 0};
}

std::optional<KeyboardLayoutNames> KeyboardLayoutNames::fromRulesProperty(std::string_view value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The fields are separated by NUL bytes, in the order rules, model, layout, variant, options.
    // A value of evdev, pc105, us and two empty strings, each with its NUL, gives exactly five
    // fields. When the last field has no NUL, start ends up one past the size and the loop stops.
    while (start <= value.size() && fields.size() < 5) {
        std::size_t end = value.find('\0', start);
        if (end == std::string_view::npos) end = value.size();
        fields.emplace_back(value.substr(start, end - start));
        start = end + 1;
    }
    // A short value leaves the later fields empty, so indexes 2 to 4 can be read whatever came in.
    fields.resize(5);
    if (fields[2].empty()) return std::nullopt;
    return KeyboardLayoutNames{fields[0], fields[1],      fields[2], fields[3],
                               fields[4], "the X server", "",        0};
}

// A list such as us,de is accepted here; discover is what turns it down, and it also fills in the
// source, since the path is not known here. When a key appears twice, the last line wins.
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

std::optional<KeyboardLayoutNames> KeyboardLayoutNames::fromXServer(const std::string& xDisplay) {
    auto reader = XkbKeyboardReader::open(xDisplay);
    return reader ? reader->keymap() : std::nullopt;
}

std::optional<KeyboardLayoutNames>
KeyboardLayoutNames::fromInputSources(const std::vector<InputSource>& sources,
                                      const std::vector<InputSource>& mru,
                                      const std::vector<std::string>& xkbOptions) {
    // The most recently used source that is still configured counts as the current one. With
    // sources us and de and a history of fr, de, the result is de, because fr is no longer in the
    // list.
    std::optional<InputSource> current;
    for (const InputSource& used : mru) {
        if (std::find(sources.begin(), sources.end(), used) != sources.end()) {
            current = used;
            break;
        }
    }
    // Without a usable history a single source can only be the current one; two or more stay
    // undecided.
    if (!current && sources.size() == 1) current = sources.front();
    // Sources of another type, such as ibus input methods, carry an id that is not an XKB layout
    // name.
    if (!current || current->first != "xkb" || current->second.empty()) return std::nullopt;
    KeyboardLayoutNames names;
    names.rules = "evdev";
    // An id of de+nodeadkeys becomes layout de and variant nodeadkeys. Without a plus sign the
    // whole id is the layout.
    const auto plus = current->second.find('+');
    names.layout = current->second.substr(0, plus);
    if (plus != std::string::npos) names.variant = current->second.substr(plus + 1);
    for (const std::string& option : xkbOptions)
        names.options += (names.options.empty() ? "" : ",") + option;
    names.source = "GNOME's input sources";
    return names;
}

namespace {

std::vector<KeyboardLayoutNames::InputSource> sourcesOf(GSettings* settings, const char* key) {
    std::vector<KeyboardLayoutNames::InputSource> out;
    GVariant* value = g_settings_get_value(settings, key);
    if (!value) return out;
    // GLib requires the format string to fit the value's type, so a key of any other type yields
    // an empty list.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, value);
        const gchar* type = nullptr;
        const gchar* id = nullptr;
        // The & in the format borrows the strings from value, so they are copied into out before
        // value is released.
        while (g_variant_iter_next(&iter, "(&s&s)", &type, &id))
            out.emplace_back(type, id);
    }
    g_variant_unref(value);
    return out;
}

}  // namespace

std::optional<KeyboardLayoutNames> KeyboardLayoutNames::fromGnomeSettings() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (!schemas) return std::nullopt;
    // GLib ends the process when settings are created for a schema that is not installed, so it is
    // looked up first and its absence means no answer.
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(schemas, "org.gnome.desktop.input-sources", TRUE);
    if (!schema) return std::nullopt;
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    const auto sources = sourcesOf(settings, "sources");
    std::vector<InputSource> mru;
    // Reading a key the schema lacks would end the process too, so this key and xkb-options are
    // checked before use.
    if (g_settings_schema_has_key(schema, "mru-sources")) mru = sourcesOf(settings, "mru-sources");
    std::vector<std::string> options;
    if (g_settings_schema_has_key(schema, "xkb-options")) {
        gchar** list = g_settings_get_strv(settings, "xkb-options");
        for (gchar** at = list; at && *at; ++at)
            options.emplace_back(*at);
        g_strfreev(list);
    }
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return fromInputSources(sources, mru, options);
}

std::optional<KeyboardLayoutNames> KeyboardLayoutNames::fromKdeConfig(std::string_view text) {
    KeyboardLayoutNames names;
    names.rules = "evdev";
    bool inLayout = false;
    bool used = false;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::string_view entry = trimmed(line);
        if (entry.empty() || entry.front() == '#') continue;
        if (entry.front() == '[') {
            // Any other group header switches this off again, so keys of the same name elsewhere
            // in the file are ignored.
            inLayout = entry == "[Layout]";
            continue;
        }
        const auto equals = entry.find('=');
        if (!inLayout || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(entry.substr(0, equals));
        const std::string value(trimmed(entry.substr(equals + 1)));
        if (key == "Use") {
            used = value == "true";
        } else if (key == "LayoutList") {
            names.layout = value;
        } else if (key == "VariantList") {
            names.variant = value;
        } else if (key == "Options") {
            names.options = value;
        } else if (key == "Model") {
            names.model = value;
        }
    }
    // Checked after the whole file is read, so Use may stand before or after LayoutList. A list
    // such as us,de does not tell which layout is active and is refused.
    if (!used || names.layout.empty() || names.layout.find(',') != std::string::npos)
        return std::nullopt;
    if (names.variant.find(',') != std::string::npos) return std::nullopt;
    names.source = "KDE's keyboard settings";
    return names;
}

std::optional<KeyboardLayoutNames>
KeyboardLayoutNames::discover(const KeyboardLayoutPlaces& places) {
    if (places.askXServer) {
        if (auto names = fromXServer(places.xDisplay)) return names;
    }
    const char* desktopVariable = std::getenv("XDG_CURRENT_DESKTOP");
    // A desktop given in places overrides the environment. The null check is needed because a
    // std::string cannot be built from a null pointer.
    const std::string desktop =
        places.desktop.value_or(desktopVariable ? desktopVariable : std::string());
    // Searched for as a part, since the variable can hold a list such as ubuntu:GNOME. A desktop
    // that gives no answer still falls through to the keyboard file.
    if (desktop.find("GNOME") != std::string::npos) {
        if (auto names = fromGnomeSettings()) return names;
    }
    if (desktop.find("KDE") != std::string::npos) {
        std::string path = places.kdeConfig;
        if (path.empty()) {
            const char* config = std::getenv("XDG_CONFIG_HOME");
            const char* home = std::getenv("HOME");
            if (config && *config) {
                path = std::string(config) + "/kxkbrc";
            } else if (home && *home) {
                path = std::string(home) + "/.config/kxkbrc";
            }
        }
        if (auto text = fileText(path)) {
            if (auto names = fromKdeConfig(*text)) return names;
        }
    }
    if (auto text = fileText(places.keyboardFile)) {
        auto names = fromKeyboardFile(*text);
        // Several layouts: which one the desktop has switched to is not in the file.
        if (names && names->layout.find(',') == std::string::npos) {
            names->source = places.keyboardFile;
            return names;
        }
    }
    return std::nullopt;
}

bool KeyboardLayoutNames::sessionIsX11() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "x11") return true;
    if (type && std::string_view(type) == "wayland") return false;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    // Reached when the session type is unset or something else, such as tty. DISPLAY alone proves
    // nothing, because Xwayland sets it on Wayland too, so WAYLAND_DISPLAY must also be unset or
    // empty.
    return (!wayland || !*wayland) && display && *display;
}

std::string KeyboardLayoutNames::description() const {
    // Layout de with variant nodeadkeys from the X server reads: "de (nodeadkeys)" from the X
    // server.
    std::string text = "\"" + layout;
    if (!variant.empty()) text += " (" + variant + ")";
    return text + "\" from " + source;
}

}  // namespace vellox::probe
