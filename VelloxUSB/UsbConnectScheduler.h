#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "VelloxUSB/UsbmuxReply.h"

namespace vellox::usb {

// When to try the next Connect to each accepted device: at once for a new device, then with a
// back-off after failures, 2 s after a link the owner refused, never again after the fifth
// refusal until the device is plugged in afresh or the owner takes refusals back. Tracks at most 8
// devices. Takes now (monotonic nanoseconds) as an argument; reads no clock.
class UsbConnectScheduler {
public:
    struct Waiting {
        uint64_t due = 0;
        bool operator==(const Waiting&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    struct Connected {
        bool operator==(const Connected&) const = default;
    };
    struct GaveUp {
        bool operator==(const GaveUp&) const = default;
    };
    using State = std::variant<Waiting, Connecting, Connected, GaveUp>;

    enum class Attach : uint8_t { tracked, alreadyTracked, full };

    struct Entry {
        UsbDevice device;
        State state;
        int64_t attempts = 0;  // since tracked or last connected
        int64_t refusals = 0;  // since tracked; never reset while tracked
        bool operator==(const Entry&) const = default;
    };

    static constexpr std::size_t maxDevices = 8;
    // Indexed by the attempt count, 1 ... 3 (index 0 is never used).
    static constexpr std::array<uint64_t, 4> backoffNanos{0, 250'000'000, 500'000'000,
                                                          1'000'000'000};
    static constexpr int64_t slowAfterAttempts = 300;
    static constexpr uint64_t slowRetryNanos = 5'000'000'000;
    static constexpr int64_t maxRefusals = 5;
    static constexpr uint64_t refusalRetryNanos = 2'000'000'000;

    // Tracks the device, due at once, when it is new and there is room.
    Attach attach(const UsbDevice& device, uint64_t now);
    // Forgets the device; whether it was tracked.
    bool detach(int64_t deviceID);
    // Forgets every device.
    void clear() { entries_.clear(); }

    // The waiting devices whose time has come, in ascending id order; each is now connecting.
    std::vector<UsbDevice> due(uint64_t now);
    void connected(int64_t deviceID);
    // The attempt failed or the link went down.
    void connectFailed(int64_t deviceID, uint64_t now);
    // The owner refused the link.
    void refused(int64_t deviceID, uint64_t now);
    // The owner takes back that many of the device's refusals: the cause it refused for is gone.
    // A device given up on is due at once again when it has a refusal to spare, as is one waiting
    // out a delay.
    void forgive(int64_t deviceID, int64_t refusals, uint64_t now);

    std::optional<State> state(int64_t deviceID) const;
    std::optional<int64_t> attempts(int64_t deviceID) const;
    std::optional<int64_t> refusals(int64_t deviceID) const;
    std::optional<uint64_t> nextDue() const;
    std::vector<int64_t> deviceIDs() const;
    bool isTracked(int64_t deviceID) const { return entries_.count(deviceID) != 0; }
    std::size_t count() const { return entries_.size(); }
    const std::map<int64_t, Entry>& entries() const { return entries_; }

    bool operator==(const UsbConnectScheduler&) const = default;

private:
    std::map<int64_t, Entry> entries_;
};

}  // namespace vellox::usb
