/*
 * Looks for each folder in the environment first and falls back to a path below the home folder,
 * which itself falls back to the password database.
 */
#include "PlatformLinux/XdgDirectories.h"

#include <array>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vellox::platform::XdgDirectories {

namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value is refused here too: its first character is the terminator.
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// With XDG_STATE_HOME unset and HOME=/home/a the result is /home/a/.local/state; a valid variable
// returns before the home folder is looked up.
std::optional<std::filesystem::path> baseFolder(const char* variable,
                                                const std::filesystem::path& belowHome) {
    if (auto value = absoluteVariable(variable)) return value;
    auto folder = home();
    if (!folder) return std::nullopt;
    return *folder / belowHome;
}

}  // namespace

std::optional<std::filesystem::path> home() {
    if (auto value = absoluteVariable("HOME")) return value;
    std::array<char, 4096> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry gives 0 with found null, so both are checked. The strings lie in
    // buffer, and the path copies them before it goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> dataHome() {
    return baseFolder("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> configHome() {
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> stateHome() {
    return baseFolder("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
}

}  // namespace vellox::platform::XdgDirectories
