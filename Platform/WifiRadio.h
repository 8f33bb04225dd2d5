#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vellox::platform {

// The band a Wi-Fi channel lies in.
enum class WifiBand : uint8_t { unknown, ghz2_4, ghz5, ghz6 };

// One reading of this computer's Wi-Fi radio: the band of its current channel and the signal
// strength of the network it is joined to.
struct WifiRadioSample {
    WifiBand band = WifiBand::unknown;
    std::optional<int> rssiDBm;  // -127 ... -1 dBm

    // The band of a channel's centre frequency in MHz; unknown outside the 2.4, 5 and 6 GHz bands.
    static WifiBand bandOf(uint32_t frequencyMHz);
    // A sample from what the radio reported: a signal outside -127 ... -1 dBm counts as none, and
    // with neither a known band nor a usable signal there is no sample at all.
    static std::optional<WifiRadioSample> of(std::optional<uint32_t> frequencyMHz,
                                             std::optional<int> signalDBm);

    bool operator==(const WifiRadioSample&) const = default;
};

// Reads this computer's Wi-Fi radio. A read may take a while (it asks the kernel), so callers keep
// it off queues that carry input. Safe to call from any thread; never throws.
class WifiRadio {
public:
    virtual ~WifiRadio() = default;
    // Nothing when there is no wireless interface, it is off, or it is joined to no network.
    virtual std::optional<WifiRadioSample> read() = 0;
};

// A radio whose answer a test sets; counts its reads.
class MemoryWifiRadio final : public WifiRadio {
public:
    std::optional<WifiRadioSample> read() override {
        ++reads;
        std::lock_guard lock(mutex);
        return sample;
    }
    void set(std::optional<WifiRadioSample> next) {
        std::lock_guard lock(mutex);
        sample = next;
    }

    std::atomic<int> reads = 0;

private:
    std::mutex mutex;
    std::optional<WifiRadioSample> sample;
};

}  // namespace vellox::platform
