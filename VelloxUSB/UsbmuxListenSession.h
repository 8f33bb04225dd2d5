#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "VelloxUSB/UsbmuxReply.h"
#include "VelloxUSB/UsbmuxWire.h"

namespace vellox::usb {

// Follows one Listen connection to usbmuxd: waits for the Result of the Listen request, then
// turns the notices into attach and detach events. Free of I/O: its owner feeds it the bytes read
// from the socket. A failed session ignores everything after; a new connection gets a new one.
class UsbmuxListenSession {
public:
    enum class Phase : uint8_t { awaitingResult, listening, failed };

    struct Attached {
        UsbDevice device;
        bool operator==(const Attached&) const = default;
    };
    struct Detached {
        int64_t deviceID = 0;
        bool operator==(const Detached&) const = default;
    };
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    struct Listening {
        bool operator==(const Listening&) const = default;
    };
    using Event = std::variant<Attached, Detached, Failed, Listening>;

    // The events of these bytes, in order of arrival; a failure is the last event.
    std::vector<Event> feed(std::span<const uint8_t> bytes);

    bool isListening() const { return phase_ == Phase::listening; }
    Phase phase() const { return phase_; }
    const UsbmuxPacketDecoder& decoder() const { return decoder_; }

    bool operator==(const UsbmuxListenSession&) const = default;

private:
    Phase phase_ = Phase::awaitingResult;
    UsbmuxPacketDecoder decoder_;
};

}  // namespace vellox::usb
