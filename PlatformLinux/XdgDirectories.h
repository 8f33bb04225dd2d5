#pragma once

#include <filesystem>
#include <optional>

// The user's base folders by the XDG base-directory rules: a variable counts only when it holds
// an absolute path (a relative one is invalid and ignored), else the folder below the home
// folder. Each is nothing when no home folder can be found. Read from the environment on every
// call; callable from any thread that does not change the environment at the same time.
namespace vellox::platform::XdgDirectories {

// HOME when it is an absolute path, else the home folder in the password database.
std::optional<std::filesystem::path> home();
// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> configHome();
// $XDG_STATE_HOME, else ~/.local/state.
std::optional<std::filesystem::path> stateHome();

}  // namespace vellox::platform::XdgDirectories
