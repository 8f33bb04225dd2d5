/*
 * Keeps start-at-login as one desktop entry file whose presence and flags are the whole state, so
 * nothing is cached between calls. state and set both ask unavailableReason first; once it finds
 * no obstacle, entryPath and entryText give values and are dereferenced unchecked. set writes the
 * text that entryText builds around the quoted path from execArgument, or removes the file.
 */
#include "CompanionLinux/XdgLaunchAtLogin.h"

#include "Platform/AtomicFile.h"
#include "VelloxCompanionCore/DesktopEntry.h"

#include <fstream>
#include <system_error>

namespace vellox::companion {

namespace {

constexpr const char* noConfigFolder =
    "Stylora cannot find your configuration folder to start it at login.";
constexpr const char* unknownProgram =
    "Stylora cannot tell where it is installed, so it cannot start at login.";

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is asked for, which tells a file of exactly the limit,
    // accepted, from a longer one, refused, without reading all of it.
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > limit) return std::nullopt;
    text.resize(got);
    return text;
}

}  // namespace

XdgLaunchAtLogin::XdgLaunchAtLogin(std::optional<std::filesystem::path> configHome,
                                   std::optional<std::filesystem::path> program, std::string appID)
    : configHome(std::move(configHome)), program(std::move(program)), appID(std::move(appID)) {}

std::optional<std::filesystem::path> XdgLaunchAtLogin::entryPath() const {
    if (!configHome || !configHome->is_absolute()) return std::nullopt;
    return *configHome / "autostart" / (appID + ".desktop");
}

std::optional<std::string> XdgLaunchAtLogin::unavailableReason() const {
    if (!entryPath()) return noConfigFolder;
    // Building the entry here as a trial catches a path that cannot be quoted before set touches
    // the disk.
    if (!program || !entryText(*program)) return unknownProgram;
    return std::nullopt;
}

LaunchAtLogin::State XdgLaunchAtLogin::state() const {
    if (auto why = unavailableReason()) return LaunchAtLogin::State::unavailable(*why);
    const auto text = readSmallFile(*entryPath(), maxEntryBytes);
    if (!text) return LaunchAtLogin::State::off();
    const auto entry = DesktopEntry::parse(*text);
    // An entry that cannot be parsed counts as off, like a missing or oversized one; turning the
    // setting on then replaces it.
    if (!entry || entry->flag("Hidden")) return LaunchAtLogin::State::off();
    // GNOME's own switch for an entry it keeps.
    if (auto enabled = entry->value("X-GNOME-Autostart-enabled");
        enabled && !entry->flag("X-GNOME-Autostart-enabled"))
        return LaunchAtLogin::State::off();
    return LaunchAtLogin::State::on();
}

std::optional<std::string> XdgLaunchAtLogin::set(bool enabled) const {
    if (auto why = unavailableReason()) return why;
    const std::filesystem::path path = *entryPath();
    std::error_code error;
    if (!enabled) {
        // Removing a file that is not there sets no error, so switching off twice succeeds.
        std::filesystem::remove(path, error);
        if (error) return "Could not remove " + path.string() + ": " + error.message();
        return std::nullopt;
    }
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return "Could not create " + path.parent_path().string() + ": " + error.message();
    const std::string text = *entryText(*program);
    try {
        platform::writeFileAtomically(
            path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 0644);
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

std::optional<std::string> XdgLaunchAtLogin::execArgument(const std::string& path) {
    std::string quoted = "\"";
    // Unsigned, because the bytes of non-ASCII UTF-8 letters would be negative in a signed char
    // and fail the control character test.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
        switch (c) {
        // Escaped inside a quoted argument; the backslash itself is then escaped again, as every
        // backslash in a string value is.
        case '"':
        case '`':
        case '$':
            // Adds two backslashes before the character: /opt/a$b is written as "/opt/a\\$b".
            // Reading the value turns the two into one, and reading the quoted argument then drops
            // that one.
            quoted += "\\\\";
            quoted += static_cast<char>(c);
            break;
        // One backslash becomes four: doubled for the quoted argument, then doubled again for the
        // string value.
        case '\\': quoted += "\\\\\\\\"; break;
        // A field code marker; a literal percent sign is doubled.
        case '%': quoted += "%%"; break;
        default: quoted += static_cast<char>(c);
        }
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> XdgLaunchAtLogin::entryText(const std::filesystem::path& program) {
    if (!program.is_absolute()) return std::nullopt;
    auto exec = execArgument(program.string());
    if (!exec) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Stylora\n"
           "Comment=Use your iPad as a pen tablet\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace vellox::companion
