#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellox::probe {

// The link an iPad's endpoint talks over. Ordered by raw value: a higher route wins a takeover
// from a busy controller and is evicted last.
enum class SpikeLinkRoute : int64_t {
    wifi = 0,
    usb = 1,
};

// Exactly 0 and 1.
std::optional<SpikeLinkRoute> spikeLinkRouteFromRaw(int64_t raw);

// "Wi-Fi" or "USB".
std::string_view description(SpikeLinkRoute route);

}  // namespace vellox::probe
