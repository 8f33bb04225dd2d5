#pragma once

#include "LinkFraming/InstalledAppList.h"
#include "VelloxCompanionCore/AppFolderReader.h"
#include "VelloxCompanionCore/AppKeyAllowlist.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vellox::companion {

// One installed app: its key and the desktop file it was found as (the path as reached, links
// not resolved).
struct InstalledApp {
    AppKey key;
    std::filesystem::path url;

    bool operator==(const InstalledApp&) const = default;
};

// Finds the desktop's installed applications: the .desktop entries of the application folders,
// one per desktop file id (used as the bundle id), sorted by name. Nothing is reported: folders
// that cannot be listed and entries that do not qualify are skipped. Keeps no state; pure
// functions of the folders it reads, callable from any thread.
class InstalledApps {
public:
    static constexpr std::size_t maxApps = 2000;
    // An application folder is depth 1, its sub-folders depth 2; nothing deeper is listed.
    static constexpr int maxDepth = 2;
    // Visible folder entries one scan examines at most.
    static constexpr std::size_t entryBudget = 20000;
    // Desktop files are small; anything larger is not one.
    static constexpr std::size_t maxDesktopFileBytes = 1 << 20;

    // "$XDG_DATA_HOME/applications" (else home/.local/share/applications), then
    // "applications" under each of $XDG_DATA_DIRS (else /usr/local/share:/usr/share), in this
    // order; relative entries are ignored, as the base-directory rules require.
    static std::vector<std::filesystem::path> defaultFolders(const std::filesystem::path& home,
                                                             std::optional<std::string> dataHome,
                                                             std::optional<std::string> dataDirs);
    // The same from this process's environment.
    static std::vector<std::filesystem::path> defaultFolders(const std::filesystem::path& home);

    // Desktop files added after the folders. None on this desktop: every launcher the user can
    // see lives in the application folders.
    static const std::vector<std::filesystem::path>& extraApps();

    // Walks the folders in order (the first copy of an id wins), then adds the extras while
    // fewer than 2000 apps were found; leaves out the excluded ids. Sorted by name.
    static std::vector<InstalledApp> locate(const AppFolderReader& reader,
                                            const std::vector<std::filesystem::path>& folders,
                                            const std::vector<std::filesystem::path>& extras,
                                            const std::unordered_set<std::string>& excluding);
    static std::vector<AppKey> scan(const AppFolderReader& reader,
                                    const std::vector<std::filesystem::path>& folders,
                                    const std::vector<std::filesystem::path>& extras,
                                    const std::unordered_set<std::string>& excluding);

    // One desktop file, its id being its file name without ".desktop"; nothing unless it is a
    // shown application with a valid id and a usable name.
    static std::optional<InstalledApp> app(const AppFolderReader& reader,
                                           const std::filesystem::path& location);
    static std::optional<AppKey> appKey(const AppFolderReader& reader,
                                        const std::filesystem::path& location);
    // The same with the desktop file id given (a file in a sub-folder is named "sub-file").
    static std::optional<InstalledApp> app(const AppFolderReader& reader,
                                           const std::filesystem::path& location,
                                           std::string_view desktopID);

    // The apps as the iPad's picker receives them, in the same order (that list applies its own
    // limits).
    static framing::InstalledAppList pickerList(const std::vector<InstalledApp>& apps);
};

}  // namespace vellox::companion
