#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "PenInputCore/SpikePenOutput.h"
#include "PenInputCore/SyntheticOutput.h"

namespace vellox::probe {

// What the receiver core made of a command frame, as far as its log line tells it.
struct KeyOutcome {
    // The command was refused; the reason's case name, such as "keyRateLimited".
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };
    // The synthetic output handled it. When the command took the pen over from another iPad,
    // the release of that iPad's pen and keys that came first.
    struct Handled {
        SyntheticOutput::Outcome outcome;
        std::optional<SpikePenOutput::Release> handover;
        bool operator==(const Handled&) const = default;
    };

    std::variant<Refused, Handled> value;

    bool operator==(const KeyOutcome&) const = default;
};

// The one-line log text the receiver writes after a command frame that presses keys or clicks:
// which chord or hold it was and whether it was refused, failed or posted.
namespace KeyOutcomeLine {

// Nothing unless the payload is a decodable command frame of a key kind (keystroke, modifier or
// key hold, secondary click); nothing for a hold that posted no event. Otherwise, for example:
//   "key: Ctrl+Z posted (2 events)"
//   "key: hold ⇧ down posted (1 events after lifting 3 of another iPad's)"
//   "key: right-click refused: secondaryClickNowhere"
//   "key: Ctrl+Z failed posting keyDown; everything held was released"
std::optional<std::string> describe(std::span<const uint8_t> payload, const KeyOutcome& outcome);

}  // namespace KeyOutcomeLine

}  // namespace vellox::probe
