/*
 * Gathers the receiver's status and the app's settings into one value, then derives the menu
 * panel's rows from it. make copies or words the inputs once, and the presentation functions read
 * only that state, so equal states give equal panels. led decides which status block comes first,
 * and footnote, headerChip and deviceSlot go through it rather than reading the status directly,
 * which keeps them consistent with the block on show.
 */
#include "CompanionUI/Presentation/MenuPanelState.h"

#include "CompanionUI/Presentation/IPadPageState.h"

#include <cmath>

namespace vellox::companion {

// Leaves keyRequest, settingsUnsaved, inputAccessLimit and startFailure empty, since none of the
// arguments carries them; they have to be set on the returned value.
MenuPanelState MenuPanelState::make(const receiver::ReceiverStatus& receiver,
                                    const std::vector<double>& rates, bool accessibilityGranted,
                                    bool paused, std::size_t appKeys, MenuGlass glass,
                                    const DisplayPanelState& display,
                                    std::optional<std::string> noReceiverReason) {
    MenuPanelState s;
    s.status = CompanionStatus::shown(receiver, accessibilityGranted, paused, std::nullopt);
    s.pairingBlocked = CompanionStatus::pairingBlocked(receiver);
    s.linkQuality = receiver.linkQuality;
    // Reduced to a yes or no so that a growing packet count does not make two otherwise equal
    // states differ.
    s.packetsSeen = receiver.packets != 0;
    s.rates = rates;
    s.mapping = receiver.mapping;
    s.versionNotice = CompanionStatus::pairRow(receiver);
    s.wifiAllow = receiver.wifiAllow;
    s.cableOffer = receiver.cableOffer;
    s.macFingerprintHex = receiver.macFingerprintHex;
    s.trustProblem = IPadPageTexts::trustProblemShown(receiver);
    s.typingRefused = receiver.typingRefused;
    s.dataFolderAway = receiver.dataFolderAway;
    s.pairAgain = IPadPageTexts::mustPairAgain(receiver.mustPairAgain);
    s.accessibilityGranted = accessibilityGranted;
    s.appKeys = appKeys;
    s.glass = glass;
    s.paused = paused;
    s.display = display;
    s.noReceiverReason = std::move(noReceiverReason);
    return s;
}

}  // namespace vellox::companion

namespace vellox::companion::MenuPanelPresentation {

CompanionStatus led(const MenuPanelState& state) {
    // A start failure keeps the state's own status in front even when a reason is present. An
    // empty reason counts as none.
    if (!state.startFailure && state.noReceiverReason && !state.noReceiverReason->empty())
        return CompanionStatus::notStarted(*state.noReceiverReason);
    return state.status;
}

std::optional<std::string> footnote(const MenuPanelState& state) {
    if (!state.noReceiverReason || state.noReceiverReason->empty()) return std::nullopt;
    // Compares with the detail actually led with, so the same sentence is not shown twice. After a
    // start failure the status leads, and the reason still appears here if its detail differs.
    if (led(state).detail == *state.noReceiverReason) return std::nullopt;
    return state.noReceiverReason;
}

CompanionStatus::Signal signal(CompanionStatus::Tone tone) {
    switch (tone) {
    case CompanionStatus::Tone::live: return CompanionStatus::Signal::on;
    case CompanionStatus::Tone::waiting: return CompanionStatus::Signal::waiting;
    case CompanionStatus::Tone::paused: return CompanionStatus::Signal::paused;
    case CompanionStatus::Tone::attention: return CompanionStatus::Signal::failed;
    }
    // Reached only by a value outside the four tones, since each case above returns.
    return CompanionStatus::Signal::waiting;
}

std::optional<PulseChip> headerChip(const MenuPanelState& state) {
    // Tests the tone of the leading block, so a link quality left in the state shows no chip once
    // the missing receiver leads.
    if (led(state).tone != CompanionStatus::Tone::live || !state.linkQuality) return std::nullopt;
    return PulseChip(*state.linkQuality);
}

bool deviceDetailAsSubtitle(const CompanionStatus& status) {
    auto tone = status.deviceRowTone();
    return tone == CompanionStatus::Tone::waiting || tone == CompanionStatus::Tone::attention;
}

Activity activity(bool packetsSeen, const std::vector<double>& rates) {
    double latest = rates.empty() ? 0 : rates.back();
    // A NaN, infinite or negative rate counts as 0 before rounding, because llround has no usable
    // result for a non-finite number.
    if (!std::isfinite(latest) || latest < 0) latest = 0;
    Activity a;
    // Compares the rate before rounding: with no packets seen, a latest rate of 0.4 is not idle
    // and reads "0 packets/s".
    a.idle = !packetsSeen && latest == 0;
    if (a.idle) {
        a.text = "Idle";
        a.textColour = MacPalette::secondaryText;
        a.lineColour = MacPalette::tertiaryText;
    } else {
        a.text = std::to_string(std::llround(latest)) + " packets/s";
        a.textColour = MacPalette::text;
        a.lineColour = MacPalette::text;
    }
    return a;
}

std::vector<StatItem> stats(const MenuPanelState& state) {
    return {
        {"Mapping", CompanionStatus::mappingLabel(state.mapping)},
        {"App keys", std::to_string(state.appKeys)},
        {"Pressure", state.status.pressure},
    };
}

std::vector<Notice> notices(const MenuPanelState& state) {
    // The order of the checks is the order of the rows, and several can hold at once. The first
    // three keep the default failed signal; only the pair-again notice brings its own.
    std::vector<Notice> out;
    if (state.typingRefused) {
        out.push_back(
            {"Typing is off", "Texts from the iPad are not typed: " + *state.typingRefused +
                                  ", so a text could land on a lock screen."});
    }
    if (state.settingsUnsaved) {
        out.push_back({"Settings not saved", "Stylora could not " + *state.settingsUnsaved +
                                                 ". Your changes last until Stylora quits."});
    }
    if (state.dataFolderAway)
        out.push_back({IPadPageTexts::pairingNotStored, *state.dataFolderAway});
    if (state.pairAgain)
        out.push_back({IPadPageTexts::pairAgain, *state.pairAgain, IPadPageTexts::pairAgainSignal});
    return out;
}

std::optional<InputAccessRow> inputAccess(const MenuPanelState& state) {
    if (state.startFailure) return std::nullopt;
    // The limit comes before the permission check, so its more specific row wins when both apply.
    if (state.inputAccessLimit) return state.inputAccessLimit;
    if (!state.accessibilityGranted) return InputAccessRow::make(probe::PostingReach::none);
    return std::nullopt;
}

DeviceSlot deviceSlot(const MenuPanelState& state, bool fitsBeside) {
    // Both conditions are needed: a trust problem that does not block pairing leaves the device
    // row in place.
    if (state.pairingBlocked && state.trustProblem) return DeviceSlot::trustProblem;
    // Waiting and attention details go under the title even when they would fit beside it; the
    // width matters only for the other tones.
    if (deviceDetailAsSubtitle(led(state)) || !fitsBeside) return DeviceSlot::subtitle;
    return DeviceSlot::beside;
}

std::optional<MacWelcome::Allow> cableQuestion(const MenuPanelState& state) {
    if (!state.cableOffer) return std::nullopt;
    // The welcome window's own rule, so that both ask about one iPad with one code.
    const auto phase = MacWelcome::connectPhase(
        state.cableOffer->label, state.cableOffer->fingerprintHex, state.macFingerprintHex,
        std::nullopt, std::nullopt, false, std::nullopt);
    // connectPhase can also answer with a different phase; only an Allow carries a question to
    // ask, so anything else gives nothing.
    if (const auto* allow = std::get_if<MacWelcome::Allow>(&phase)) return *allow;
    return std::nullopt;
}

}  // namespace vellox::companion::MenuPanelPresentation
