#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellox::ipadsim {

// The simulator's command line, read: the cable's options, or with --wifi the Wi-Fi ones.
struct SimOptions {
    // The computer to dial on Wi-Fi: a numeric address and its UDP port.
    struct Address {
        std::string host;
        uint16_t port = 0;
        bool operator==(const Address&) const = default;
    };

    bool wifi = false;
    bool help = false;
    std::optional<std::string> label;
    std::string script;
    // The cable's.
    int64_t deviceID = 1;
    bool forgeProof = false;
    bool inputBeforeProof = false;
    // Wi-Fi's.
    std::optional<Address> connect;
    std::optional<std::string> name;

    bool operator==(const SimOptions&) const = default;
};

// The options of these arguments (the program's name left out), or what is wrong with them in
// one sentence. "help", "--help" or "-h" where an option stands asks for the usage on either
// route. The word after an option that takes a value is that value, whatever it says (a label
// "help", a script named "--wifi").
std::variant<SimOptions, std::string> readOptions(const std::vector<std::string>& arguments);

// Whether the arguments choose Wi-Fi: --wifi where an option stands, not as another's value. The
// route whose usage a bad command line is answered with.
bool choosesWifi(const std::vector<std::string>& arguments);

// "host:port", "[v6]:port"; nothing when malformed.
std::optional<SimOptions::Address> readAddress(const std::string& text);

// A whole number from `low` up to 2^31 - 1, decimal digits only; nothing for anything else.
std::optional<int64_t> readWholeNumber(const std::string& text, int64_t low);

}  // namespace vellox::ipadsim
