#pragma once

#include "TabletProtocol/KeyModifiers.h"
#include "VelloxLink/PeerFingerprint.h"
#include "tools/ipad-sim/VideoCommands.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vellox::ipadsim {

// The most hover samples one burst sends: a few seconds of the Pencil's pace, far past what any
// buffer on the way holds.
inline constexpr int64_t maxBurst = 10'000;

// Which iPad the simulator plays: some commands belong to one route only.
enum class SimRoute : uint8_t { cable, wifi };

// One line of the simulator's input, read and checked: the command word and what it takes. Each
// command sets only the fields it uses.
struct SimCommand {
    std::string word;
    // type: the text; pair-code: the code; pair-qr: the invitation; snapshot: the file;
    // hold, release: the modifier names as typed; wait: what to wait for.
    std::string text;
    // burst: samples (default 100); lose: datagrams (default 1); sleep: milliseconds; draw:
    // seconds.
    int64_t count = 0;
    // scroll: screen heights (default 0.2); wait: seconds (default 10).
    double amount = 0;
    protocol::KeyModifiers modifiers;  // hold, release
    std::optional<DisplayChoice> display;
    std::optional<link::PeerFingerprint> fingerprint;  // trust-mac
};

// What `draw` says once its stroke has been drawn: the samples it sent of all, over its seconds.
std::string drawnReply(int64_t seconds, std::size_t sent, std::size_t total);

// The command on this line, or what is wrong with it in one sentence: a command this route does
// not have, or an argument missing or out of its range.
std::variant<SimCommand, std::string> readCommand(const std::string& line, SimRoute route);

}  // namespace vellox::ipadsim
