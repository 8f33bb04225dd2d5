#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>

namespace vellox::ipadsim {

// Where the tool's commands come from: standard input, or a script file whose lines are echoed
// as they run ("> line"). Blank lines and lines starting with '#' are skipped.
class CommandInput {
public:
    // Nothing readable when the script cannot be opened (ok() is false).
    explicit CommandInput(const std::string& scriptPath = {});
    bool ok() const { return input != nullptr; }
    // The next command line; false at the end.
    bool next(std::string& line);

private:
    std::unique_ptr<std::istream> owned;
    std::istream* input = nullptr;
    bool echo = false;
};

// One output line, whole, from any thread.
void say(const std::string& line);

}  // namespace vellox::ipadsim
