#pragma once

#include "PenInputCore/DisplayRect.h"
#include "PenInputCore/TabletIdentity.h"
#include "tools/tablet-probe/ProbeConfiguration.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// What one run of the tablet-probe tool was asked to do: a command word and its options.
namespace vellox::probe {

// What "stroke" draws and how.
struct StrokeOptions {
    ProbeConfiguration configuration;
    ProbeOutputMode mode = ProbeOutputMode::tablet;  // "--no-tablet-fields": plainMouse
    ProximityStyle proximityStyle = ProximityStyle::tabletProximityEvent;
    bool dryRun = false;
    std::optional<DisplayRect> rect;  // global display points, in place of the margin

    bool operator==(const StrokeOptions&) const = default;
};

// Where "receive" listens.
struct ReceiveOptions {
    std::optional<std::string> name;  // the Wi-Fi service name to advertise
    bool wifi = true;
    bool usb = true;
    bool usbAnyProduct = false;  // also try Apple devices whose product id is not a known iPad's
    bool pairing = false;        // open a pairing offer at start even with a trusted iPad

    bool operator==(const ReceiveOptions&) const = default;
};

enum class TrustAction : uint8_t {
    list,
    forget,
};

struct StrokeCommand {
    StrokeOptions options;
    bool operator==(const StrokeCommand&) const = default;
};

struct ReceiveCommand {
    ReceiveOptions options;
    bool operator==(const ReceiveCommand&) const = default;
};

struct TrustCommand {
    TrustAction action = TrustAction::list;
    bool operator==(const TrustCommand&) const = default;
};

struct UsbDevicesCommand {
    int64_t seconds = 5;
    bool operator==(const UsbDevicesCommand&) const = default;
};

struct HelpCommand {
    bool operator==(const HelpCommand&) const = default;
};

struct CheckCommand {
    bool operator==(const CheckCommand&) const = default;
};

using ProbeCommand = std::variant<StrokeCommand, ReceiveCommand, TrustCommand, UsbDevicesCommand,
                                  HelpCommand, CheckCommand>;

}  // namespace vellox::probe
