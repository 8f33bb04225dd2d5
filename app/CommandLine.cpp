#include "app/CommandLine.h"

#include <ostream>
#include <string>

namespace vellox::app {

namespace {

constexpr std::string_view usage =
    "Usage: vellox [--help | --version]\n"
    "Stylora: your iPad and its Pencil as a pen tablet for this computer.\n"
    "Start it from your desktop session with no options. It shows its state in the system\n"
    "tray, or in a window of its own on a desktop without one.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

std::optional<int> answerCommandLine(int argc, const char* const* argv, std::string_view version,
                                     std::ostream& out, std::ostream& err) {
    if (argc < 2 || !argv || !argv[1]) return std::nullopt;
    const std::string_view first = argv[1];
    // One option alone: "--help --version" is as unknown as any other line.
    if (argc == 2 && first == "--help") {
        out << usage;
        return 0;
    }
    if (argc == 2 && first == "--version") {
        out << "Stylora " << version << '\n';
        return 0;
    }
    std::string_view unknown = first;
    if (first == "--help" || first == "--version") unknown = argv[2] ? argv[2] : "";
    err << "vellox: unknown option '" << unknown << "'\n" << usage;
    return 2;
}

}  // namespace vellox::app
