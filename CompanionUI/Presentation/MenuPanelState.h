#pragma once

#include "CompanionUI/Presentation/MacPalette.h"
#include "TabletProtocol/KeyChord.h"
#include "VelloxCompanionCore/CompanionStatus.h"
#include "VelloxCompanionCore/DisplayPanelState.h"
#include "VelloxCompanionCore/InputAccessRow.h"
#include "VelloxCompanionCore/MacWelcome.h"
#include "VelloxCompanionCore/PulseChip.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellox::companion {

// What the menu panel shows, gathered from the companion model in one value so the panel keeps
// no model state of its own: its rows follow each new value the model gives it.
struct MenuPanelState {
    CompanionStatus status;
    std::optional<link::LinkQualityReading> linkQuality;
    // Whether pen packets ever arrived: then the activity line never reads "Idle". Only that, not
    // their count, which grows with every sample and would make every status a change.
    bool packetsSeen = false;
    std::vector<double> rates;  // packets per second, newest last
    std::optional<receiver::ReceiverStatus::Mapping> mapping;
    std::optional<std::string> versionNotice;
    // The chord the iPad asked to press and the user has not answered yet.
    std::optional<protocol::KeyChord> keyRequest;
    std::optional<receiver::WifiAllowQuestion> wifiAllow;
    // An iPad on the cable that proved its key and waits to be allowed, with this computer's
    // fingerprint to form the code both screens show.
    std::optional<receiver::TrustedDevice> cableOffer;
    std::optional<std::string> macFingerprintHex;
    // Why pairing cannot work (a damaged identity or trusted list), as the receiver words it,
    // with what the last Forget all iPads could not do.
    std::optional<std::string> trustProblem;
    // The problem blocks every link (no iPad is linked): its row leads, in the device row's place.
    bool pairingBlocked = false;
    // Why the iPad's texts are not typed, while they are not.
    std::optional<std::string> typingRefused;
    // While the data folder is away: that no pairing can be stored, as the receiver words it.
    std::optional<std::string> dataFolderAway;
    // The iPads that must pair again with this computer's new link identity, in words.
    std::optional<std::string> pairAgain;
    // Why the last settings change could not be saved; it lasts for this run only.
    std::optional<std::string> settingsUnsaved;
    bool accessibilityGranted = true;
    // Set while input posts through XTest: what is lost, shown with the Allow of input access.
    std::optional<InputAccessRow> inputAccessLimit;
    std::size_t appKeys = 0;
    MenuGlass glass = MenuGlass::solid;
    bool paused = false;
    DisplayPanelState display;
    // Set when the app runs without a receiver; shown as a footnote.
    std::optional<std::string> noReceiverReason;
    // Why the receiver could not be made, while there is none: the status leads with it, and the
    // rows whose remedies need a receiver step aside.
    std::optional<std::string> startFailure;

    // Gathers the panel's state from what the companion model holds: the receiver's last status,
    // the activity meter's rates, Accessibility, the pause switch, the number of allowed apps,
    // the look, the Display row and, without a receiver, why.
    static MenuPanelState make(const receiver::ReceiverStatus& receiver,
                               const std::vector<double>& rates, bool accessibilityGranted,
                               bool paused, std::size_t appKeys, MenuGlass glass,
                               const DisplayPanelState& display,
                               std::optional<std::string> noReceiverReason);

    bool operator==(const MenuPanelState&) const = default;
};

// The panel's decisions, worked out from the state.
namespace MenuPanelPresentation {

// The block the panel leads with: the state's own, but while no receiver runs, why, since no
// route switch would help (as when the receiver could not be made).
CompanionStatus led(const MenuPanelState& state);
// Why no receiver runs, as a footnote, while the block does not lead with it already.
std::optional<std::string> footnote(const MenuPanelState& state);

// The signal a tone is shown with: live as on, attention as failed.
CompanionStatus::Signal signal(CompanionStatus::Tone tone);

// The header's chip while the link is live and graded; otherwise the headline is shown.
std::optional<PulseChip> headerChip(const MenuPanelState& state);

// Waiting and attention devices show their detail under the title; live and paused ones beside.
bool deviceDetailAsSubtitle(const CompanionStatus& status);

struct Activity {
    bool idle = true;
    std::string text;  // "Idle" or "13 packets/s"
    Rgba textColour;
    Rgba lineColour;
    bool operator==(const Activity&) const = default;
};
// Idle only when no packet ever arrived and the latest rate is 0; rates round halves up.
Activity activity(bool packetsSeen, const std::vector<double>& rates);

struct StatItem {
    std::string label;
    std::string value;
    bool operator==(const StatItem&) const = default;
};
// Mapping, App keys and Pressure.
std::vector<StatItem> stats(const MenuPanelState& state);

// A row that says what is not working and why, where the panel has nothing to offer but words.
struct Notice {
    std::string title;
    std::string text;
    CompanionStatus::Signal signal = CompanionStatus::Signal::failed;
    bool operator==(const Notice&) const = default;
};
// Typing refused, settings not saved, the data folder away, then iPads to pair again; only those
// that hold.
std::vector<Notice> notices(const MenuPanelState& state);

// The input-access row: what is lost while input posts short of uinput, else the Allow of a
// right that is off; none while access is whole, and none while the receiver did not start,
// since no right would make anything draw then.
std::optional<InputAccessRow> inputAccess(const MenuPanelState& state);

// Where the panel puts the device and the trust problem: the device row, with its detail under
// the title or beside it, or, while pairing is blocked, the trust problem in its place.
enum class DeviceSlot : uint8_t { subtitle, beside, trustProblem };
// `fitsBeside`: whether the detail fits beside the device line at the panel's width.
DeviceSlot deviceSlot(const MenuPanelState& state, bool fitsBeside);

// The cable offer as the welcome window puts it: "Allow <iPad>?" with the cable code the iPad
// shows. Nothing without an offer, or when no code can be formed.
std::optional<MacWelcome::Allow> cableQuestion(const MenuPanelState& state);

}  // namespace MenuPanelPresentation

}  // namespace vellox::companion
