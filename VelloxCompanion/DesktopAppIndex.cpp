/*
 * Turns the desktop files of installed apps into records that a running window can be matched
 * against. The build step reads the file of each located app and fills in two optional clues, the
 * window class and the program name; the match step tries these and the app's id against what is
 * known of the window. Program names are cut to the part after the last slash, so the window's
 * program must be a bare file name too. Nothing is kept between calls: the caller owns the list,
 * and a match is a pointer into it.
 */
#include "VelloxCompanion/DesktopAppIndex.h"

#include "VelloxCompanionCore/DesktopEntry.h"

#include <algorithm>
#include <cctype>

namespace vellox::companion::DesktopAppIndex {

namespace {

// The sizes must be compared first, because std::equal reads as many characters of b as a has. The
// casts matter as well: tolower is undefined for a negative char.
bool equalFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Words of an Exec value, with double quotes removed (escapes inside are kept as written).
std::vector<std::string> words(std::string_view exec) {
    std::vector<std::string> list;
    std::string current;
    bool quoted = false;
    bool inWord = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            // A quote counts as the start of a word even with nothing in it, so a "" b gives three
            // words, the middle one empty.
            quoted = !quoted;
            inWord = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
            // The backslash itself is dropped and the character after it taken literally, so an
            // escaped quote does not end the quoted part.
            current += exec[++i];
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) list.push_back(std::move(current));
            // A moved-from string has no specified content, so it is emptied before the next word
            // is collected.
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to push it; an unclosed quote also ends here.
    if (inWord) list.push_back(std::move(current));
    return list;
}

std::string fileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::optional<std::string> programOf(std::string_view exec) {
    const auto list = words(exec);
    std::size_t i = 0;
    if (i < list.size() && fileName(list[i]) == "env") {
        ++i;
        // For env LANG=C /usr/bin/foo %U this skips LANG=C and stops at /usr/bin/foo, which gives
        // foo. An empty word is not skipped: index 0 of an empty string reads as the null
        // character.
        while (i < list.size() && (list[i].find('=') != std::string::npos || list[i][0] == '-'))
            ++i;
    }
    if (i >= list.size()) return std::nullopt;
    std::string name = fileName(list[i]);
    if (name.empty()) return std::nullopt;
    return name;
}

std::vector<DesktopApp> build(const AppFolderReader& reader,
                              const std::vector<std::filesystem::path>& folders) {
    std::vector<DesktopApp> list;
    for (InstalledApp& app : InstalledApps::locate(reader, folders, {}, {})) {
        DesktopApp entry{std::move(app), std::nullopt, std::nullopt};
        // An app whose file cannot be read or parsed stays in the list without class and program;
        // it can still be matched by its id.
        if (auto bytes = reader.read(entry.app.url, InstalledApps::maxDesktopFileBytes)) {
            const auto parsed = DesktopEntry::parse(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            if (parsed) {
                if (auto value = parsed->value("StartupWMClass"); value && !value->empty())
                    entry.startupWMClass = std::string(*value);
                // A non-empty TryExec wins and Exec is then not looked at; an empty one counts as
                // missing.
                if (auto tryExec = parsed->value("TryExec"); tryExec && !tryExec->empty())
                    entry.program = fileName(*tryExec);
                else if (auto exec = parsed->value("Exec"))
                    entry.program = programOf(*exec);
            }
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// The result points into the caller's list and is valid only as long as that storage is.
const DesktopApp* match(std::span<const DesktopApp> apps, const WindowOwner& owner) {
    if (!owner.wmClass.empty())
        for (const DesktopApp& app : apps)
            if (app.startupWMClass == owner.wmClass) return &app;
    const auto named = [&](std::string_view name) {
        // An id that ends in a dot has an empty last part, which would otherwise equal the empty
        // class of a window without one.
        return !name.empty() &&
               (equalFolded(name, owner.wmClass) || equalFolded(name, owner.wmInstance));
    };
    for (const DesktopApp& app : apps) {
        const std::string& id = app.app.key.bundleID;
        const std::size_t dot = id.rfind('.');
        if (named(id) || (dot != std::string::npos && named(std::string_view(id).substr(dot + 1))))
            return &app;
    }
    // A TryExec that ends in a slash leaves an empty program name, so an unknown program must not
    // be compared.
    if (!owner.program.empty())
        for (const DesktopApp& app : apps)
            if (app.program == owner.program) return &app;
    return nullptr;
}

}  // namespace vellox::companion::DesktopAppIndex
