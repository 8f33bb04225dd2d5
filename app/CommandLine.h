#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

namespace vellox::app {

// The program takes no options but --help and --version, which print and end it before anything
// starts (no display, no instance claim, no receiver). Anything else is refused the same way.
// The exit status, having printed the answer: 0 for --help (usage on `out`) and --version (the
// version on `out`), 2 for anything else ("unknown option" and the usage on `err`); nothing when
// there are no arguments and the program is to run.
std::optional<int> answerCommandLine(int argc, const char* const* argv, std::string_view version,
                                     std::ostream& out, std::ostream& err);

}  // namespace vellox::app
