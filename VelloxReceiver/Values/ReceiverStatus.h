#pragma once

#include "TabletMapping/MappingPlacement.h"
#include "VelloxDiagnostics/ReceiverTiming.h"
#include "VelloxLink/LinkQuality.h"
#include "VelloxLink/PenSmoothing.h"
#include "VelloxLink/TrustBook.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellox::receiver {

// One trusted iPad as the app lists it.
struct TrustedDevice {
    std::string label;
    std::string fingerprint;     // short text: the first 8 bytes, "XXXX-XXXX-XXXX-XXXX"
    std::string fingerprintHex;  // all 32 bytes; the record's identity
    bool wired = false;
    std::string pairedBy;  // how it was trusted, as shown

    static TrustedDevice of(const link::TrustRecord& record);
    // "USB cable", "first use (older build)", "code", "QR code", "Allow on Wi-Fi".
    static std::string_view pairedByText(link::TrustOrigin origin);
    static constexpr std::string_view notConfirmedText =
        "not confirmed: plug it in and choose Pair";

    bool operator==(const TrustedDevice&) const = default;
};

// The pending question whether to allow an iPad on Wi-Fi.
struct WifiAllowQuestion {
    std::string label;
    std::string code;  // "XXXX-XXXX", as both screens show it
    std::string fingerprintHex;

    bool operator==(const WifiAllowQuestion&) const = default;
};

// The receiver's published state. Counters only grow from the receiver's construction.
struct ReceiverStatus {
    struct Transport {
        enum class State : uint8_t { failed, off, starting, ready };
        State state = State::off;
        std::string failure;     // why the route gave up; failed only
        std::string waitingFor;  // what the route waits for before it can start; starting only

        static Transport failed(std::string why) { return {State::failed, std::move(why), {}}; }
        static Transport off() { return {State::off, {}, {}}; }
        static Transport starting() { return {State::starting, {}, {}}; }
        static Transport ready() { return {State::ready, {}, {}}; }
        static Transport waiting(std::string what) {
            return {State::starting, {}, std::move(what)};
        }

        bool operator==(const Transport&) const = default;
    };

    enum class Pen : uint8_t { away, hovering, touching };
    static std::string_view rawValue(Pen pen);

    struct Attention {
        // After a release the system still reads a button or modifier keys held, the keys named as
        // this computer labels them ("Shift+Ctrl").
        struct StillHeld {
            bool button = false;
            std::string keys;
            bool operator==(const StillHeld&) const = default;
        };
        struct OutputFailed {
            bool operator==(const OutputFailed&) const = default;
        };
        std::variant<StillHeld, OutputFailed> value;
        bool operator==(const Attention&) const = default;
    };

    struct Controller {
        ReceiverRoute route = ReceiverRoute::usb;
        std::optional<std::string> label;   // from the iPad's peer info
        std::optional<std::string> preset;  // likewise
        bool operator==(const Controller&) const = default;
    };

    struct Mapping {
        mapping::MappingMode mode = mapping::MappingMode::screen;
        double gain = 1;
        bool aspectCorrect = false;
        bool waitingForLift = false;
        mapping::MapArea area = mapping::MapArea::whole;
        bool allDisplays = false;
        bool operator==(const Mapping&) const = default;
    };

    struct WifiPen {
        std::optional<uint64_t> delayMedianNanos;
        std::optional<uint64_t> delayWorstNanos;
        uint64_t lostSamples = 0;
        uint64_t filledSamples = 0;
        bool delayIsEarlier = false;
        bool operator==(const WifiPen&) const = default;
    };

    enum class VersionGap : uint8_t { macOlder, iPadOlder };
    // The gap a cable failure reason names ("versionMismatch(peer: <n>"), if any.
    static std::optional<VersionGap> versionGapFromCloseReason(std::string_view reason,
                                                               uint16_t ourVersion);

    bool running = false;
    std::optional<link::PenSmoothing> smoothing;
    std::optional<link::LinkQualityReading> linkQuality;
    std::optional<WifiPen> wifiPen;
    diagnostics::ReceiverTiming timing;
    Transport wifi;
    // Whether iPads can find this computer on Wi-Fi: "advertised" once the responder confirmed the
    // announcement, "not advertised (<why>)" while it cannot be; nothing until it is asked for.
    std::optional<std::string> wifiAdvertisement;
    Transport usb;
    int64_t usbDevices = 0;
    // Those refused too often (five links in a row): each is tried again only once it is
    // unplugged and plugged in again.
    int64_t usbDevicesGivenUp = 0;
    int64_t links = 0;
    // The links whose iPad is trusted: Wi-Fi peers, and cable links both sides have accepted. A
    // cable link is counted in links from the moment it opens, while its iPad may still be
    // proving itself or waiting to be paired.
    int64_t trustedLinks = 0;
    // Cable iPads whose standing is still being learned, for a few milliseconds as a rule: an
    // attached device whose first connect has had no answer (is Stylora open on it?), and a link
    // whose iPad still proves itself or, trusted, is being accepted (is it paired?). Counted in
    // usbDevices, and a link also in links; what they will turn out to be is not said yet.
    int64_t cableConnecting = 0;
    int64_t cableChecking = 0;
    std::optional<Controller> controller;
    bool inputEnabled = true;
    Pen pen = Pen::away;
    int64_t packets = 0;
    int64_t eventsPosted = 0;
    int64_t malformed = 0;
    int64_t postFailures = 0;
    int64_t releaseFailures = 0;
    int64_t keyActions = 0;
    int64_t keyActionsRefused = 0;
    std::optional<Attention> attention;
    std::optional<std::string> lastError;
    int64_t launches = 0;
    int64_t launchesRefused = 0;
    int64_t catalogsSent = 0;
    std::optional<Mapping> mapping;
    std::optional<std::string> macFingerprint;
    std::optional<std::string> macFingerprintHex;
    // Whole seconds the open pairing code had left when this status was made, and the instant
    // (monotonic nanoseconds) it expires: the status is not made again as the seconds drop, so
    // whoever shows the countdown counts it down from that instant.
    std::optional<int64_t> pairingSecondsLeft;
    std::optional<uint64_t> pairingExpiresAt;
    std::optional<std::string> pairingCode;
    std::optional<std::string> pairingQR;
    std::optional<int64_t> pairingAttemptsLeft;
    std::optional<TrustedDevice> cableOffer;
    std::optional<WifiAllowQuestion> wifiAllow;
    std::vector<TrustedDevice> trustedIPads;
    std::optional<std::string> trustProblem;
    // Whether this computer's link identity and trusted-iPad list are loaded and let paired iPads
    // in: a trust problem beside them is about what is kept on the disk (found damaged while
    // running), and refuses no link; without them every link is refused.
    bool trustLoaded = false;
    // Why the owner's yes to the last pairing question (Allow on the cable or on Wi-Fi, or the
    // code an iPad typed) could not be kept, in words, with where and what to do ("Could not pair
    // "Test iPad": the trusted-iPad list could not be stored in … (no space left on the device).
    // Free some space on its disk, then …"); nothing again once another question is asked or
    // answered, or a new code is shown.
    std::optional<std::string> pairingFailure;
    // Why the owner's last Forget of one iPad could not be done, in words, with where and what
    // mends it ("Could not forget "Test iPad": the trusted-iPad list could not be changed in
    // …"); nothing again once Forget is chosen again or that iPad is no longer trusted.
    std::optional<std::string> forgetFailure;
    // Why the owner's last Forget all iPads could not be done, in the same form ("Could not forget
    // the trusted iPads: the trusted-iPad list could not be changed in …"); nothing again once
    // Forget all is chosen again, or nothing is left to forget.
    std::optional<std::string> forgetAllFailure;
    // While the data folder is gone, or there again without what is in use (this computer's
    // link identity, or the trusted-iPad list it held): that no pairing or Forget can be stored
    // now, what brings it back and what the next start would do without it, in words ("The data
    // folder … is there again without this computer's link identity: no pairing or Forget can be
    // stored in it, and unless …"); nothing while the folder holds what is in use.
    std::optional<std::string> dataFolderAway;
    // After this computer's link identity was made anew while the trusted-iPad list named iPads:
    // the labels of those that must pair again, in the list's order; an iPad goes from it once it
    // links with the new identity or is no longer trusted.
    std::vector<std::string> mustPairAgain;
    // Why the iPad's texts are not typed while it is so (the session does not say whether its
    // screen is locked); nothing while typing may go ahead.
    std::optional<std::string> typingRefused;
    std::optional<VersionGap> versionGap;

    // What the app shows before the receiver first publishes.
    static ReceiverStatus blank() { return {}; }

    // Every field, the timing histogram included.
    bool operator==(const ReceiverStatus&) const = default;
};

}  // namespace vellox::receiver
