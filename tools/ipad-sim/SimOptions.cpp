/*
 * Turns the simulator's command-line words into a SimOptions, or into one sentence saying what is
 * wrong with them. The route is settled first by a scan for --wifi, then a request for help is
 * answered, and only then are the arguments walked in order. The scans and the walk share one list
 * of the options that take a value, so a value that looks like an option is not taken for one.
 * Numbers and addresses that do not parse in full give nothing rather than a partial result.
 */
#include "tools/ipad-sim/SimOptions.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace vellox::ipadsim {

namespace {

bool asksForHelp(const std::string& argument) {
    return argument == "help" || argument == "--help" || argument == "-h";
}

// A new option with a value must be added here, or readOptions would read its value as the next
// option.
bool takesValue(const std::string& argument) {
    return argument == "--label" || argument == "--device" || argument == "--script" ||
           argument == "--connect" || argument == "--name";
}

// The arguments where an option stands: each one but the values of those that take one.
std::vector<std::string> optionWords(const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        words.push_back(arguments[i]);
        // Steps over the value: `--label help --wifi` gives `--label` and `--wifi`. When the value
        // is missing, this only ends the loop, and readOptions reports it.
        if (takesValue(arguments[i])) ++i;
    }
    return words;
}

}  // namespace

std::optional<int64_t> readWholeNumber(const std::string& text, int64_t low) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto read = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "12x" is refused by the end check,
    // and a number too large for int64_t by the error code.
    if (text.empty() || text.front() == '-' || read.ec != std::errc() || read.ptr != end ||
        value < low || value > INT32_MAX)
        return std::nullopt;
    return value;
}

std::optional<SimOptions::Address> readAddress(const std::string& text) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:4433" the "]:" is at 4, so the host is the 3 characters from 1, and the port
        // starts at 6.
        const auto close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto number = readWholeNumber(port, 1);
    // With the port held to 1 to 65535, the cast below loses nothing.
    if (host.empty() || !number || *number > 65535) return std::nullopt;
    return SimOptions::Address{host, static_cast<uint16_t>(*number)};
}

std::variant<SimOptions, std::string> readOptions(const std::vector<std::string>& arguments) {
    SimOptions options;
    // Found before the walk, so that `--connect` may stand ahead of `--wifi`.
    options.wifi = choosesWifi(arguments);
    const std::vector<std::string> words = optionWords(arguments);
    // Help wins over mistakes elsewhere on the line, such as an unknown option.
    if (std::any_of(words.begin(), words.end(), asksForHelp)) {
        options.help = true;
        return options;
    }
    const char* route = options.wifi ? "on Wi-Fi" : "on the cable";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool cableOnly = argument == "--device" || argument == "--forge-proof" ||
                               argument == "--input-before-proof";
        const bool wifiOnly = argument == "--connect" || argument == "--name";
        if ((cableOnly && options.wifi) || (wifiOnly && !options.wifi)) {
            return argument + " is not an option " + route +
                   (options.wifi ? " (drop --wifi for the cable)" : " (add --wifi)");
        }
        const bool valued = takesValue(argument);
        if (valued && i + 1 >= arguments.size()) return argument + " needs a value";
        // Moves past the value too; `argument` still refers to the option itself.
        const std::string value = valued ? arguments[++i] : std::string();
        if (argument == "--wifi") {
            continue;
        } else if (argument == "--label") {
            if (value.empty()) return "--label needs a name, not an empty one";
            options.label = value;
        } else if (argument == "--device") {
            const auto id = readWholeNumber(value, 1);
            if (!id) return "--device needs a whole number from 1 up, not \"" + value + "\"";
            options.deviceID = *id;
        } else if (argument == "--forge-proof") {
            options.forgeProof = true;
        } else if (argument == "--input-before-proof") {
            options.inputBeforeProof = true;
        } else if (argument == "--script") {
            if (value.empty()) return "--script needs a file";
            options.script = value;
        } else if (argument == "--connect") {
            options.connect = readAddress(value);
            if (!options.connect) {
                return "--connect needs the computer's numeric address and UDP port, as "
                       "127.0.0.1:PORT or [::1]:PORT, not \"" +
                       value + "\"";
            }
        } else if (argument == "--name") {
            if (value.empty()) return "--name needs the computer's name, not an empty one";
            options.name = value;
        } else {
            return "unknown option \"" + argument + "\"";
        }
    }
    return options;
}

bool choosesWifi(const std::vector<std::string>& arguments) {
    const std::vector<std::string> words = optionWords(arguments);
    return std::find(words.begin(), words.end(), "--wifi") != words.end();
}

}  // namespace vellox::ipadsim
