#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "VelloxUSB/UsbmuxWire.h"

namespace vellox::usb {

// One device from an Attached notice.
struct UsbDevice {
    int64_t deviceID = 0;                       // 1 ... 2,147,483,647
    std::optional<std::string> connectionType;  // "USB" for a cable
    std::optional<int64_t> productID;           // the USB product ID
    std::optional<std::string> serialNumber;

    // UsbDevice(deviceID: 4, connectionType: "USB", productID: 4779, serialNumber: nil)
    std::string text() const;

    bool operator==(const UsbDevice&) const = default;
};

// The code of a Result reply: five named codes, anything else carried as it came.
struct UsbmuxResult {
    enum class Code : uint8_t { ok, badCommand, badDevice, connectionRefused, badVersion, other };

    Code code = Code::ok;
    int64_t otherCode = 0;  // the raw code of `other`; 0 for the named codes

    UsbmuxResult() = default;
    explicit UsbmuxResult(int64_t code);

    bool isOK() const { return code == Code::ok; }
    // "ok", "connectionRefused", "other(5)".
    std::string text() const;

    bool operator==(const UsbmuxResult&) const = default;
};

// One decoded reply or notice from usbmuxd.
struct UsbmuxReply {
    struct Result {
        UsbmuxResult result;
        bool operator==(const Result&) const = default;
    };
    struct Attached {
        UsbDevice device;
        bool operator==(const Attached&) const = default;
    };
    struct Detached {
        int64_t deviceID = 0;
        bool operator==(const Detached&) const = default;
    };
    struct Other {
        std::string messageType;
        bool operator==(const Other&) const = default;
    };

    std::variant<Result, Attached, Detached, Other> value;

    // Reads a reply payload (any property list libplist reads; usbmuxd sends XML). Throws
    // UsbmuxError: notAPlist, missingKey or badValue. Keys this system does not use are ignored.
    static UsbmuxReply decode(std::span<const uint8_t> payload);

    // "result(ok)", "attached(UsbDevice(...))", "detached(deviceID: 4)", "other(\"Paired\")".
    std::string text() const;

    bool operator==(const UsbmuxReply&) const = default;
};

}  // namespace vellox::usb
