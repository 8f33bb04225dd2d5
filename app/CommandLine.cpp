/*
 * Sorts the command line into this program's two options, Qt's options and everything else, before
 * any window exists. A single left-to-right pass accepts or refuses each argument and keeps the
 * platform and display values it meets. Help or version text is printed only after the whole line
 * has been accepted, so a bad argument later on the line still wins with status 2.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <ostream>

namespace vellox::app {

namespace {

constexpr std::string_view usage =
    "Usage: vellox [--help | --version] [Qt options]\n"
    "Stylora: your iPad and its Pencil as a pen tablet for this computer.\n"
    "Start it from your desktop session with no options. It shows its state in the system\n"
    "tray, or in a window of its own on a desktop without one.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Qt's own options (-platform, -display, -style, -session and the others every Qt program\n"
    "takes) are passed to Qt.\n";

// The options Qt takes from a widget program's command line on this desktop: QApplication's,
// QGuiApplication's and the X11 platform's. Qt reads each with one dash or two.
constexpr std::array<std::string_view, 5> qtFlags = {"-reverse", "-widgetcount", "-testability",
                                                     "-nograb", "-dograb"};
constexpr std::array<std::string_view, 16> qtOptionsWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme",   "-plugin",      "-session",
    "-style",    "-stylesheet",         "-qwindowgeometry", "-qwindowicon", "-qwindowtitle",
    "-display",  "-geometry",           "-title",           "-icon",        "-name",
    "-visual"};
// Written with their value after "=".
constexpr std::array<std::string_view, 3> qtJoinedOptions = {
    "-style=", "-stylesheet=", "-qmljsdebugger="};

// A plain linear search, exact and case-sensitive: "-Style" is not "-style".
template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

CommandLineAnswer answerCommandLine(int argc, const char* const* argv, std::string_view version,
                                    std::ostream& out, std::ostream& err) {
    CommandLineAnswer answer;
    std::optional<std::string_view> own;
    // Returns a copy of the answer, so it can still carry a platform or display read before the
    // bad argument.
    auto refuse = [&](std::string_view why) {
        err << "vellox: " << why << '\n' << usage;
        answer.exitStatus = 2;
        return answer;
    };
    for (int i = 1; argv && i < argc && argv[i]; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "--version") {
            // One option of ours alone: "--help --version" is as unknown as any other line.
            if (own) return refuse("unknown option '" + std::string(arg) + "'");
            own = arg;
            continue;
        }
        // Drops one dash of two, so "--platform" is looked up as "-platform". "---help" becomes
        // "--help", which no table holds, and is refused.
        const std::string_view name = arg.starts_with("--") ? arg.substr(1) : arg;
        if (among(qtFlags, name)) continue;
        // The value sits in the same argument, so the index does not move on. "-platform=xcb"
        // matches nothing here and is refused.
        if (std::any_of(qtJoinedOptions.begin(), qtJoinedOptions.end(),
                        [name](std::string_view joined) { return name.starts_with(joined); }))
            continue;
        if (among(qtOptionsWithValue, name)) {
            if (i + 1 >= argc || !argv[i + 1])
                return refuse("option '" + std::string(arg) + "' needs a value");
            // Steps over the value so that the loop never judges it as an option: "-title --help"
            // names a window and prints no help.
            const std::string value = argv[++i];
            if (name == "-platform") answer.platform = value;
            if (name == "-display") answer.display = value;
            continue;
        }
        return refuse("unknown option '" + std::string(arg) + "'");
    }
    if (own == "--help") {
        out << usage;
        answer.exitStatus = 0;
    } else if (own == "--version") {
        out << "Stylora " << version << '\n';
        answer.exitStatus = 0;
    }
    return answer;
}

}  // namespace vellox::app
