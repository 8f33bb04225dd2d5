#pragma once

#include "LinkFraming/AppKeyEdit.h"
#include "Platform/DefaultsStore.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vellox::companion {

// One Mac app as the link and the lists know it. The bundle id is its identity in lists.
struct AppKey {
    std::string bundleID;
    std::string name;  // at most 64 bytes of UTF-8

    static constexpr std::size_t maxNameBytes = 64;

    // The name trimmed, cut to whole characters within 64 bytes, and replaced by the last piece
    // of the bundle id when what is left is not a clean display text. The id is not checked.
    static AppKey normalized(std::string_view bundleID, std::string_view rawName);

    bool operator==(const AppKey&) const = default;
};

// The apps the iPad may open, in the order the user arranged them. Every list this type holds has
// at most 16 entries, valid and distinct bundle ids, and non-empty names of at most 64 bytes.
struct AppKeyAllowlist {
    // Why an edit from the iPad was not applied.
    enum class EditRefusal : uint8_t { malformed, notInstalled, full, noChange };

    static constexpr std::size_t maxApps = 16;
    static constexpr std::string_view defaultsKey = "appKeys.allowlist.v1";
    // A stored list larger than this is not ours and counts as nothing stored.
    static constexpr std::size_t maxStoredBytes = 65536;

    std::vector<AppKey> apps;

    AppKeyAllowlist() = default;
    explicit AppKeyAllowlist(const std::vector<AppKey>& candidates)
        : apps(normalized(candidates)) {}

    // In order, up to 16: entries with a valid id and a non-empty cleaned name, the first of
    // each id winning.
    static std::vector<AppKey> normalized(const std::vector<AppKey>& candidates);

    // Nothing when no list is stored (or an oversized one); an empty list when the stored one
    // does not decode, so a damaged list is never replaced behind the user's back.
    static std::optional<AppKeyAllowlist> load(const platform::DefaultsStore& defaults);
    // The JSON array of {"bundleID", "name"} objects; nothing is written if encoding fails.
    void save(platform::DefaultsStore& defaults) const;

    // The installed apps the receiver suggests, in the installed order.
    static AppKeyAllowlist firstRun(const std::vector<AppKey>& installed,
                                    const std::unordered_set<std::string>& suggested);

    bool contains(std::string_view bundleID) const;
    bool isFull() const { return apps.size() > maxApps - 1; }
    std::unordered_set<std::string> bundleIDs() const;

    // Appends the cleaned entry; false when the list is full, the id is listed or invalid, or the
    // cleaned name is empty.
    bool add(const AppKey& app);
    // Removes every entry with the id; the rest keep their order.
    void remove(std::string_view bundleID);
    // The list-reorder gesture: the entries at the sources (in ascending order) go before the
    // entry that stood at the destination.
    void move(const std::set<std::size_t>& sources, std::size_t destination);

    // Applies an edit from the iPad against the installed apps by bundle id; nothing on success.
    std::optional<EditRefusal> apply(const framing::AppKeyEdit& edit,
                                     const std::unordered_map<std::string, AppKey>& installed);

    // Where the app is, only when it is both on the list and installed.
    std::optional<std::filesystem::path>
    launchURL(std::string_view bundleID,
              const std::unordered_map<std::string, std::filesystem::path>& installed) const;

    bool operator==(const AppKeyAllowlist&) const = default;
};

// "malformed", "notInstalled", "full", "noChange".
std::string_view rawValue(AppKeyAllowlist::EditRefusal refusal);

}  // namespace vellox::companion

template <> struct std::hash<vellox::companion::AppKey> {
    std::size_t operator()(const vellox::companion::AppKey& app) const noexcept {
        const std::size_t h = std::hash<std::string>{}(app.bundleID);
        return h ^
               (std::hash<std::string>{}(app.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
