#pragma once

#include "VelloxCompanion/SystemAdapters.h"
#include "VelloxCompanionCore/AppFolderReader.h"
#include "VelloxCompanionCore/InstalledApps.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::companion {

// The installed apps with what tells a running window's app apart: the window class the app
// promises (StartupWMClass) and the program its launcher starts.
struct DesktopApp {
    InstalledApp app;
    std::optional<std::string> startupWMClass;
    std::optional<std::string> program;  // file name of TryExec, else of Exec's first word

    bool operator==(const DesktopApp&) const = default;
};

// What is known of a window's process.
struct WindowOwner {
    std::string wmInstance;  // WM_CLASS, first part
    std::string wmClass;     // WM_CLASS, second part
    std::string program;     // file name of /proc/<pid>/exe, or empty
};

namespace DesktopAppIndex {

// Every installed app of the folders with its class and program.
std::vector<DesktopApp> build(const AppFolderReader& reader,
                              const std::vector<std::filesystem::path>& folders);

// The program file name of an Exec value: its first word (quotes removed, "env VAR=…" skipped).
std::optional<std::string> programOf(std::string_view exec);

// The app a window belongs to: first an app whose StartupWMClass is the window's class, then
// one whose id (or the id's last dotted part) is the class or instance in any case, then one
// that starts the window's program. Earlier apps win within a rule.
const DesktopApp* match(std::span<const DesktopApp> apps, const WindowOwner& owner);

}  // namespace DesktopAppIndex

}  // namespace vellox::companion
