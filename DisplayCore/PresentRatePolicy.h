#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "DisplayCore/VideoMessage.h"

namespace vellox::display {

// What the iPad asks of its screen's present rate: a high range while the picture moves on a
// fast display, else the idle rate.
namespace PresentRatePolicy {

struct Range {
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t preferred = 0;
    bool operator==(const Range&) const = default;
};

struct High {
    Range range;
    bool operator==(const High&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
using Request = std::variant<High, Idle>;

// Idle at 60 or less; else two thirds of the rate (at most 120) up to the rate.
Request request(int64_t displayRate);
// As above while either instant lies within the last second (and not after now); idle otherwise.
Request request(uint64_t now, std::optional<uint64_t> activity,
                std::optional<uint64_t> otherActivity, int64_t displayRate);
// The report shows more than 66 frames a second presented or skipped by the presenter.
bool isFast(const std::optional<ReceiverReport>& report);

}  // namespace PresentRatePolicy
}  // namespace vellox::display
