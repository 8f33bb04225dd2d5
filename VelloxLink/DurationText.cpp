#include "VelloxLink/DurationText.h"

namespace vellox::link {

std::string millisecondsText(uint64_t nanos) {
    // Tenths rounded half up without forming nanos + 50,000, which could wrap.
    const uint64_t tenths = nanos / 100'000 + (nanos % 100'000 >= 50'000 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

}  // namespace vellox::link
