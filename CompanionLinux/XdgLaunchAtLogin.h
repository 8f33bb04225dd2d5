#pragma once

#include "VelloxCompanion/SystemAdapters.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vellox::companion {

// Starting the app at login through an XDG autostart entry: "<id>.desktop" in
// "$XDG_CONFIG_HOME/autostart", which every freedesktop session starts at login. There is no
// approval step on this desktop. Callable from one thread at a time; reads and writes the file
// on every call, so a change made elsewhere (a session's settings) shows on the next read.
class XdgLaunchAtLogin {
public:
    static constexpr std::size_t maxEntryBytes = 64 * 1024;

    // configHome: nothing when there is no configuration folder. program: this program's
    // absolute path, nothing when it is not known.
    XdgLaunchAtLogin(std::optional<std::filesystem::path> configHome,
                     std::optional<std::filesystem::path> program, std::string appID);

    // On when the entry exists and is neither hidden nor switched off.
    LaunchAtLogin::State state() const;
    // Writes the entry atomically, or removes it; nothing on success, else why not.
    std::optional<std::string> set(bool enabled) const;

    std::optional<std::filesystem::path> entryPath() const;

    // The entry that starts the program, or nothing when its path cannot be written into one
    // (not absolute, or holding control characters).
    static std::optional<std::string> entryText(const std::filesystem::path& program);
    // The program path as one quoted argument of an Exec key, escaped for the key's value.
    static std::optional<std::string> execArgument(const std::string& path);

private:
    std::optional<std::string> unavailableReason() const;

    std::optional<std::filesystem::path> configHome;
    std::optional<std::filesystem::path> program;
    std::string appID;
};

}  // namespace vellox::companion
