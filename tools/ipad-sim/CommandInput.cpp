/*
 * Reads command lines from standard input or a script and prints whole output lines; next() echoes
 * script lines through say(), so echoes and other output share one lock.
 */
#include "tools/ipad-sim/CommandInput.h"

#include <fstream>
#include <iostream>
#include <mutex>

namespace vellox::ipadsim {

CommandInput::CommandInput(const std::string& scriptPath) {
    if (scriptPath.empty()) {
        input = &std::cin;
        return;
    }
    auto file = std::make_unique<std::ifstream>(scriptPath);
    if (!*file) return;
    owned = std::move(file);
    input = owned.get();
    echo = true;
}

bool CommandInput::next(std::string& line) {
    while (input && std::getline(*input, line)) {
        const auto first = line.find_first_not_of(" \t");
        // The '#' test looks past spaces and tabs, so an indented comment is skipped too; a
        // returned line keeps its indentation.
        if (first == std::string::npos || line[first] == '#') continue;
        if (echo) say("> " + line);
        return true;
    }
    return false;
}

void say(const std::string& line) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    std::cout << line << std::endl;
}

}  // namespace vellox::ipadsim
