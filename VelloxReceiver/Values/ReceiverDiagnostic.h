#pragma once

#include "VelloxLink/LinkCoach.h"
#include "VelloxLink/LinkQuality.h"
#include "VelloxLink/WiredOffers.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::receiver {

enum class ReceiverLogLevel : uint8_t { info, warning, error };

// "info", "warning", "error".
std::string_view rawValue(ReceiverLogLevel level);

// One structured diagnostic line. Unlike log lines these are fixed forms, written to the system
// log as public text: they never carry a peer's name or anything else the iPad chose.
struct ReceiverDiagnostic {
    // The steps of a cable link; each reads as its fixed text.
    enum class UsbStep : uint8_t {
        listening,
        listenLost,
        listenGaveUp,
        attached,
        ignored,
        detached,
        connectFailed,
        linkUp,
        provenTrusted,
        admitted,
        iPadNotAccepting,
        refused,
        closed,
        refusalsSpent,
    };
    // Why synthesized input was switched off or on.
    enum class InputReason : uint8_t { paused, notPermitted, resumed };

    ReceiverLogLevel level = ReceiverLogLevel::info;
    std::string text;

    static std::string_view rawValue(UsbStep step);
    // The step whose text is exactly this; nothing otherwise.
    static std::optional<UsbStep> usbStep(std::string_view text);
    static std::string_view rawValue(InputReason reason);

    static ReceiverDiagnostic started();
    static ReceiverDiagnostic stopped();
    static ReceiverDiagnostic nothingHeld();
    // A kind name of more than 20 characters, or with anything but ASCII letters, reads "event".
    static ReceiverDiagnostic postFailed(std::string_view kind);
    static ReceiverDiagnostic releaseFailed(std::string_view kind);
    static ReceiverDiagnostic stillHeld(bool button, int modifiers);
    static ReceiverDiagnostic input(bool enabled, InputReason reason);
    static ReceiverDiagnostic controller(std::optional<ReceiverRoute> route);
    static ReceiverDiagnostic linkQuality(const link::LinkQualityReading& reading);
    static ReceiverDiagnostic coaching(const link::LinkCoaching& coaching);
    static ReceiverDiagnostic usb(UsbStep step, std::optional<int64_t> device = std::nullopt,
                                  std::optional<std::string_view> detail = std::nullopt);
    // No outcome: the trust list could not be consulted. A declined iPad is offered again once
    // the program named restarts.
    static ReceiverDiagnostic cableOffer(int64_t device,
                                         std::optional<link::WiredOffersBase::Outcome> outcome,
                                         std::string_view programName = "Stylora");
    static ReceiverDiagnostic peerToPeer(bool on);
    // A step of a Wi-Fi iPad in the words tablet-probe prints, without the iPad's name:
    // "wifi: iPad connected over Wi-Fi".
    static ReceiverDiagnostic wifi(std::string_view step,
                                   ReceiverLogLevel level = ReceiverLogLevel::info);
    // This computer's trust in the words tablet-probe prints: its link identity, and a pairing
    // whose list could not be stored. The caller leaves the iPad's name out.
    static ReceiverDiagnostic trust(std::string_view line,
                                    ReceiverLogLevel level = ReceiverLogLevel::info);
    // The pen stream statistics' one-line report.
    static ReceiverDiagnostic penStream(std::string reportLine);

    // The word for a kind of event in an output failure line.
    static std::string_view kindName(std::string_view kind);

    bool operator==(const ReceiverDiagnostic&) const = default;
};

}  // namespace vellox::receiver
