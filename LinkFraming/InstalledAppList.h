#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vellox::framing {

// The Mac's installed apps as the iPad's app picker offers them, sanitised so every entry can be
// sent: at most 1000 apps, valid and distinct bundle ids, names of 1...64 bytes of label text.
// The Mac cuts it once per scan into InstalledAppsPage messages that each fit one link message.
class InstalledAppList {
public:
    struct App {
        std::string bundleID;
        std::string name;

        bool operator==(const App&) const = default;
    };

    static constexpr std::size_t maxApps = 1000;
    static constexpr std::size_t maxNameBytes = 64;

    InstalledAppList() = default;

    // Keeps, in order, each app whose bundle id is valid and not yet kept and whose name, clipped
    // at whole characters to 64 bytes, is valid label text; stops at 1000 apps. Never fails.
    explicit InstalledAppList(const std::vector<App>& apps);

    const std::vector<App>& apps() const { return apps_; }

    // FNV-1a revision of the apps as each is sent (id length, id, name length, name).
    uint32_t revision() const;

    // The encoded pages in order: each up to 256 bytes and 255 apps, all naming the list's
    // revision, the page count and the app count. An empty list gives one empty page.
    std::vector<std::vector<uint8_t>> pages() const;

    bool operator==(const InstalledAppList&) const = default;

private:
    std::vector<App> apps_;
};

}  // namespace vellox::framing

template <> struct std::hash<vellox::framing::InstalledAppList::App> {
    std::size_t operator()(const vellox::framing::InstalledAppList::App& app) const noexcept {
        const std::size_t id = std::hash<std::string>{}(app.bundleID);
        return id ^
               (std::hash<std::string>{}(app.name) + 0x9E3779B97F4A7C15ull + (id << 6) + (id >> 2));
    }
};
