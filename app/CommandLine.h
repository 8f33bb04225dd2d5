#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::app {

// What the command line asks of the program before anything starts.
struct CommandLineAnswer {
    // Set when the program ends now, its answer printed: 0 for --help (usage on `out`) and
    // --version (the version on `out`), 2 for an option neither this program nor Qt takes, or a
    // Qt option without its value ("unknown option" or "needs a value", and the usage, on `err`).
    std::optional<int> exitStatus;
    // Qt's -platform and -display, the last of each: where the windows go, which the program
    // checks before Qt starts. Qt reads them (and all its other options) from the same arguments.
    std::optional<std::string> platform;
    std::optional<std::string> display;

    bool operator==(const CommandLineAnswer&) const = default;
};

// The program's own options are --help and --version, which print and end it before anything
// starts (no display, no instance claim, no receiver); one of them at most. Qt's options
// (-platform, -display, -style, -session <id>, …, also written with two dashes) are left for Qt,
// as every Qt program takes them. Anything else is refused.
CommandLineAnswer answerCommandLine(int argc, const char* const* argv, std::string_view version,
                                    std::ostream& out, std::ostream& err);

}  // namespace vellox::app
