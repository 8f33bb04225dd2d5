/*
 * Builds the list of launchable applications from desktop files, reached only through an
 * AppFolderReader. Environment values become folders, Scan walks them and keeps one app per id,
 * and the app overload that takes an id decides whether a file qualifies. locate runs a single
 * Scan over folders and then extras, so the limits and the duplicate check span both; scan and
 * pickerList reduce such results to keys or to the iPad's list.
 */
#include "VelloxCompanionCore/InstalledApps.h"

#include "LinkFraming/BundleIDFormat.h"
#include "Platform/Unicode.h"
#include "VelloxCompanionCore/DesktopEntry.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace vellox::companion {

namespace {

constexpr std::string_view desktopSuffix = ".desktop";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Keeps only the absolute pieces of a colon-separated list: "/a::b:/c" gives /a and /c.
std::vector<std::filesystem::path> splitDirs(std::string_view list) {
    std::vector<std::filesystem::path> out;
    while (true) {
        const auto colon = list.find(':');
        const auto piece = list.substr(0, colon);
        if (!piece.empty() && piece.front() == '/') out.emplace_back(std::string(piece));
        // The last piece has no colon after it, so the loop ends here, after that piece was
        // handled. An empty list passes once and gives nothing.
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return out;
}

// The state of one scan. It holds references to the reader and the excluded ids, so both must
// outlive it, and its counters run on from one folder to the next.
class Scan {
public:
    Scan(const AppFolderReader& reader, const std::unordered_set<std::string>& excluding)
        : reader_(reader), excluding_(excluding) {}

    void walk(const std::filesystem::path& folder, int depth, const std::string& idPrefix) {
        if (depth > InstalledApps::maxDepth || found_.size() >= InstalledApps::maxApps) return;
        auto entries = reader_.list(folder);
        if (!entries) return;
        // Sorting makes the outcome independent of the reader's order: it settles which file wins
        // a shared id and which entries still fit within the limits.
        std::sort(entries->begin(), entries->end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& entry : *entries) {
            if (entry.name.empty() || entry.name.front() == '.') continue;
            // Dot files cost no budget. The count is not reset between folders, so once the budget
            // is spent each later walk stops at its first visible entry.
            ++visited_;
            if (found_.size() >= InstalledApps::maxApps || visited_ >= InstalledApps::entryBudget)
                return;
            const auto path = folder / entry.name;
            // The suffix is tested before the type, so a link named like a desktop file is still
            // tried, and a folder named that way is not walked.
            if (endsWith(entry.name, desktopSuffix)) {
                const std::string_view stem(entry.name.data(),
                                            entry.name.size() - desktopSuffix.size());
                // The prefix carries the sub-folder: tools/pen.desktop below an application folder
                // gets the id "tools-pen".
                add(path, idPrefix + std::string(stem));
            } else if (depth != InstalledApps::maxDepth &&
                       entry.type == AppFolderReader::Entry::Type::directory) {
                // Symbolic links to folders are never followed.
                walk(path, depth + 1, idPrefix + entry.name + "-");
            }
        }
    }

    void add(const std::filesystem::path& location, std::string_view id) {
        auto found = InstalledApps::app(reader_, location, id);
        if (!found || excluding_.contains(found->key.bundleID)) return;
        // An id already held keeps its first app, which lets an earlier folder override a later
        // one.
        if (!found_.contains(found->key.bundleID)) {
            // The id is copied here before the next line moves the app away. order_ remembers the
            // order of discovery, which the unordered map does not.
            order_.push_back(found->key.bundleID);
            found_.emplace(found->key.bundleID, std::move(*found));
        }
    }

    std::size_t count() const { return found_.size(); }

    std::vector<InstalledApp> sorted() const {
        std::vector<InstalledApp> out;
        out.reserve(order_.size());
        for (const auto& id : order_)
            out.push_back(found_.at(id));
        // The stable sort leaves apps with equal names in the order they were found, so the list
        // does not shuffle between scans of the same folders.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return platform::unicode::localizedStandardCompare(a.key.name, b.key.name) < 0;
        });
        return out;
    }

private:
    const AppFolderReader& reader_;
    const std::unordered_set<std::string>& excluding_;
    std::unordered_map<std::string, InstalledApp> found_;
    std::vector<std::string> order_;
    std::size_t visited_ = 0;
};

}  // namespace

std::vector<std::filesystem::path>
InstalledApps::defaultFolders(const std::filesystem::path& home,
                              std::optional<std::string> dataHome,
                              std::optional<std::string> dataDirs) {
    std::vector<std::filesystem::path> roots;
    // A relative data home is treated like a missing one and gives way to the folder under home.
    if (dataHome && !dataHome->empty() && dataHome->front() == '/')
        roots.emplace_back(*dataHome);
    else
        roots.push_back(home / ".local/share");
    // The fallback applies only to an unset or empty list; one holding nothing but relative
    // entries adds no folder.
    auto dirs =
        splitDirs(dataDirs && !dataDirs->empty() ? *dataDirs : "/usr/local/share:/usr/share");
    roots.insert(roots.end(), dirs.begin(), dirs.end());
    std::vector<std::filesystem::path> folders;
    for (const auto& root : roots)
        folders.push_back(root / "applications");
    return folders;
}

std::vector<std::filesystem::path>
InstalledApps::defaultFolders(const std::filesystem::path& home) {
    // getenv returns null for an unset variable, and a string must not be built from null, so that
    // case becomes an empty optional.
    const auto env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    return defaultFolders(home, env("XDG_DATA_HOME"), env("XDG_DATA_DIRS"));
}

const std::vector<std::filesystem::path>& InstalledApps::extraApps() {
    static const std::vector<std::filesystem::path> extras;
    return extras;
}

std::vector<InstalledApp> InstalledApps::locate(const AppFolderReader& reader,
                                                const std::vector<std::filesystem::path>& folders,
                                                const std::vector<std::filesystem::path>& extras,
                                                const std::unordered_set<std::string>& excluding) {
    Scan scan(reader, excluding);
    for (const auto& folder : folders)
        scan.walk(folder, 1, "");
    for (const auto& extra : extras) {
        // walk checks the limit on apps itself but add does not, so this loop has to.
        if (scan.count() >= maxApps) break;
        auto name = extra.filename().string();
        if (endsWith(name, desktopSuffix)) name.resize(name.size() - desktopSuffix.size());
        scan.add(extra, name);
    }
    return scan.sorted();
}

std::vector<AppKey> InstalledApps::scan(const AppFolderReader& reader,
                                        const std::vector<std::filesystem::path>& folders,
                                        const std::vector<std::filesystem::path>& extras,
                                        const std::unordered_set<std::string>& excluding) {
    std::vector<AppKey> keys;
    for (auto& found : locate(reader, folders, extras, excluding))
        keys.push_back(std::move(found.key));
    return keys;
}

std::optional<InstalledApp> InstalledApps::app(const AppFolderReader& reader,
                                               const std::filesystem::path& location) {
    auto name = location.filename().string();
    if (endsWith(name, desktopSuffix)) name.resize(name.size() - desktopSuffix.size());
    return app(reader, location, name);
}

std::optional<AppKey> InstalledApps::appKey(const AppFolderReader& reader,
                                            const std::filesystem::path& location) {
    auto found = app(reader, location);
    if (!found) return std::nullopt;
    return found->key;
}

std::optional<InstalledApp> InstalledApps::app(const AppFolderReader& reader,
                                               const std::filesystem::path& location,
                                               std::string_view desktopID) {
    // Checked before the read, so an id that cannot be used costs no file access.
    if (!framing::BundleIDFormat::isValid(desktopID)) return std::nullopt;
    const auto bytes = reader.read(location, maxDesktopFileBytes);
    if (!bytes) return std::nullopt;
    const auto entry = DesktopEntry::parse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    // A file without a Type is refused too, since an empty optional differs from any text.
    if (!entry || entry->value("Type") != "Application") return std::nullopt;
    // Hidden entries are deleted ones; NoDisplay ones are helpers not meant for a menu.
    if (entry->flag("Hidden") || entry->flag("NoDisplay")) return std::nullopt;
    std::string rawName;
    if (const auto name = entry->value("Name")) {
        rawName = *name;
    } else {
        rawName = location.filename().string();
        // Only the last extension goes: "pen.tool.desktop" gives "pen.tool" as the name.
        if (const auto dot = rawName.rfind('.'); dot != std::string::npos) rawName.resize(dot);
    }
    auto key = AppKey::normalized(desktopID, rawName);
    // The test comes after normalizing, so a name that normalizes to nothing is refused as well.
    if (key.name.empty()) return std::nullopt;
    return InstalledApp{std::move(key), location};
}

framing::InstalledAppList InstalledApps::pickerList(const std::vector<InstalledApp>& apps) {
    std::vector<framing::InstalledAppList::App> list;
    list.reserve(apps.size());
    for (const auto& found : apps)
        list.push_back({found.key.bundleID, found.key.name});
    return framing::InstalledAppList(list);
}

}  // namespace vellox::companion
