/*
 * Turns raw radio readings into a band and a plausible signal, leaving out what it cannot place.
 */
#include "Platform/WifiRadio.h"

namespace vellox::platform {

WifiBand WifiRadioSample::bandOf(uint32_t frequencyMHz) {
    if (frequencyMHz >= 2400 && frequencyMHz <= 2500) return WifiBand::ghz2_4;
    // 4.9 GHz public-safety channels and the 5 GHz band up to where 6 GHz begins.
    if (frequencyMHz >= 4900 && frequencyMHz < 5925) return WifiBand::ghz5;
    // Takes over exactly where the range above stops: 5924 is ghz5 and 5925 is ghz6.
    if (frequencyMHz >= 5925 && frequencyMHz <= 7125) return WifiBand::ghz6;
    return WifiBand::unknown;
}

std::optional<WifiRadioSample> WifiRadioSample::of(std::optional<uint32_t> frequencyMHz,
                                                   std::optional<int> signalDBm) {
    WifiRadioSample sample;
    if (frequencyMHz) sample.band = bandOf(*frequencyMHz);
    if (signalDBm && *signalDBm >= -127 && *signalDBm <= -1) sample.rssiDBm = signalDBm;
    // Either half is enough: 2412 MHz with 0 dBm keeps only the band, while 3000 MHz with 0 dBm
    // gives nothing.
    if (sample.band == WifiBand::unknown && !sample.rssiDBm) return std::nullopt;
    return sample;
}

}  // namespace vellox::platform
