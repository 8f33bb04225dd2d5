#pragma once

#include "Platform/WifiRadio.h"

#include <cstdint>
#include <optional>

namespace vellox::platform {

// This computer's Wi-Fi radio as the kernel's nl80211 reports it, through generic netlink: the
// first wireless interface in station mode, its channel's frequency and the signal of the network
// it is associated with (from the scan results). No wireless interface, one that is down or one
// joined to no network gives no reading. Each read opens its own short-lived netlink socket, so
// any thread may call it; every receive is bounded by a one-second timeout.
class Nl80211WifiRadio final : public WifiRadio {
public:
    std::optional<WifiRadioSample> read() override;

    // The sample from what nl80211 said: the interface's channel frequency, else the associated
    // network's; its signal in mBm (hundredths of a dBm), kept in whole dBm.
    static std::optional<WifiRadioSample> sampleOf(std::optional<uint32_t> interfaceFrequencyMHz,
                                                   std::optional<uint32_t> networkFrequencyMHz,
                                                   std::optional<int32_t> signalMbm);
};

}  // namespace vellox::platform
