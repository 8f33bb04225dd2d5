#pragma once

#include "VelloxCompanionCore/CompanionStatus.h"
#include "VelloxCompanionCore/PairingScope.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::companion {

// What the iPad page of the settings window shows, gathered from the model in one value: the
// receiver's status, the link's headline, the two route switches, the pairing scope, the pause
// switch and the name the computer is advertised under. The page's rows follow each new one.
struct IPadPageState {
    receiver::ReceiverStatus status = receiver::ReceiverStatus::blank();
    CompanionStatus companion;
    // Why no receiver runs (it could not start, or stopped), while none does: the page then says
    // so where it leads, in full, and offers no route, pairing or iPad it could not act on.
    std::optional<std::string> startFailure;
    bool useUSB = true;
    bool useWiFi = true;
    PairingScope scope = PairingScope::home;
    bool paused = false;
    std::string serviceName;

    bool operator==(const IPadPageState&) const = default;
};

// The page's words, worked out from the state.
namespace IPadPageTexts {

// Who drives the pen: its name, "iPad", "iPad on the cable" or "No iPad yet"; without a
// receiver, the link's own line on why ("Stylora couldn't start"), as the panel's.
std::string title(const IPadPageState& state);
// Over the link picture: the link's detail, or the route with the pause or pressure preset.
std::string chip(const IPadPageState& state);
// What each route switch says beside it; nothing while the route is off, as the switch says so.
std::optional<std::string> usbValue(const receiver::ReceiverStatus& status);
// While the name cannot be announced (no Avahi), why iPads cannot find this computer by it.
// Stopped by the trust problem, it points to the row that says why and offers the remedy.
std::optional<std::string> wifiValue(const IPadPageState& state);
inline constexpr std::string_view wifiBlocked = "Stopped. See Pairing unavailable below.";
// Whether iPads can find this computer by name: only while Wi-Fi listens, and not while the
// responder reports it cannot announce it.
bool advertised(const receiver::ReceiverStatus& status);
// Names the advertised name only while it is advertised.
std::string wifiHint(const std::string& serviceName, bool advertised = true);
// "1:59 left" while a pairing window is open and can be used: none while a trust problem keeps
// every iPad from pairing, as the page then shows no code.
std::optional<std::string> pairingNote(const std::optional<int64_t>& secondsLeft,
                                       bool pairingBlocked = false);
std::string pairHint();
std::string codeOpenText();
std::string cableOfferTitle(const std::string& label);
std::string cableOfferText();
// The pairing help under the block, with the scope's note; the same in every state.
std::string foot(PairingScope scope, bool nonePaired);
// What a fingerprint is, before it is read out: "This computer fingerprint".
std::string fingerprintName(const std::string& label);
// A fingerprint read out group by group: "This computer fingerprint 1A2B 3C4D 5E6F 7A8B".
std::string spokenFingerprint(const std::string& label, const std::string& fingerprint);
// A trusted iPad's spoken label: its name, " · " and how it was paired when known, then its
// fingerprint group by group.
std::string spokenTrusted(const receiver::TrustedDevice& device);

// The bottom control's label: it asks before it removes.
inline constexpr const char* removeAll = "Remove all iPads";
// The trust problem's way out, which acts at once: the receiver's texts name it so.
inline constexpr const char* forgetAll = "Forget all iPads";
// What it does, for a screen reader, as it asks nothing first.
inline constexpr const char* forgetAllHint =
    "Forgets every paired iPad at once, with no question; each iPad then pairs again";
// What the open code's Stop does.
inline constexpr const char* stopHint = "Ends the pairing code now; no iPad can pair with it after";
// Whether a trust problem's words name Forget all iPads as its way out (a damaged identity or
// list): only then is the button offered. A data folder that cannot be used is not mended by it.
bool forgetAllMends(const std::string& problem);
// The trust problem as a window that offers Forget all iPads beside it says it: followed by what
// the last Forget all could not do, so that a Forget all that failed there is said there.
std::optional<std::string> trustProblemShown(const receiver::ReceiverStatus& status);
// A text that may hold a long path, with a break allowed after each "/" (a zero-width space), so
// that it wraps inside its row instead of pushing the row's controls off the window.
std::string wrappable(const std::string& text);
// Over the reason a yes to a pairing question could not be kept.
inline constexpr const char* pairingNotKept = "Not paired";
// The title over why a Forget could not be done.
inline constexpr const char* forgetNotDone = "Not forgotten";
// The title over why no pairing can be stored while the data folder is away.
inline constexpr const char* pairingNotStored = "Pairing can't be stored now";
// The title over the iPads that must pair again with this computer's new link identity.
inline constexpr const char* pairAgain = "Pair again";
// Its dot, the same wherever it stands: nothing here has failed, the iPads wait for a pairing
// the row says how to make.
inline constexpr CompanionStatus::Signal pairAgainSignal = CompanionStatus::Signal::waiting;
// Which iPads must pair again, and why, each named as the windows name it, then what brings an
// iPad back on each route in the iPad app's own words: on the cable its Pair (this computer still
// trusts it, so the link is taken at once), on Wi-Fi a code it scans or types. Nothing for none.
std::optional<std::string> mustPairAgain(const std::vector<std::string>& labels);
inline constexpr const char* usbHint = "Lowest delay. Plug the iPad in and open Stylora on it.";
inline constexpr const char* routesFoot = "With both on, Stylora prefers the cable.";
inline constexpr const char* oneAtATime =
    "One iPad controls the pen at a time. To use another, open Stylora on it while it's plugged "
    "in or on the same Wi-Fi.";

}  // namespace IPadPageTexts

}  // namespace vellox::companion
