/*
 * Works out the words of an iPad settings page from the state it is handed: who is connected, how
 * each route stands, the pairing help and the spoken labels. Nothing is stored between calls, and
 * an empty optional means there is nothing to show. In the title and the route texts the order of
 * the checks decides which message wins, so a start failure or a route's state is settled before
 * devices are counted.
 */
#include "CompanionUI/Presentation/IPadPageState.h"

#include "CompanionUI/Presentation/KitMetrics.h"

#include "VelloxCompanionCore/PeerLabel.h"
#include "VelloxCompanionCore/PermissionCopy.h"
#include "VelloxReceiver/Values/ReceiverLimits.h"

#include <algorithm>
#include <cstdio>

namespace vellox::companion {

namespace {

using Transport = receiver::ReceiverStatus::Transport;
// Both numbers come from the receiver's limits, so the pairing texts change along with them.
constexpr int windowMinutes = receiver::ReceiverLimits::pairingWindowMinutes;
constexpr int wrongCodeLimit = receiver::ReceiverLimits::pairingWrongCodeLimit;

const char* routeName(receiver::ReceiverRoute route) {
    return route == receiver::ReceiverRoute::usb ? "USB" : "Wi-Fi";
}

}  // namespace

std::string IPadPageTexts::title(const IPadPageState& state) {
    // No iPad can be there while nothing receives: the page tells the panel's story.
    if (state.startFailure) return state.companion.device;
    const auto& s = state.status;
    // Named as the panel's device line names it: the controller by its label; links without one
    // are no particular iPad's. An iPad on the cable still being checked is not shown as anything
    // yet.
    if (s.controller && s.controller->label) return PeerLabel::shown(*s.controller->label);
    // A controller without a label is enough by itself. Otherwise links still being checked are
    // taken off: 2 links with 2 being checked leave 0, and the cable count decides.
    if (s.controller || s.links - s.cableChecking > 0) return "iPad";
    // Devices still connecting or being checked are left out: 2 devices, 1 connecting and 1 being
    // checked, leave 0 and give the "no iPad" line.
    if (s.usbDevices - s.cableConnecting - s.cableChecking > 0) return "iPad on the cable";
    return std::string(CompanionStatus::noIPadLine(!s.trustedIPads.empty()));
}

std::string IPadPageTexts::chip(const IPadPageState& state) {
    const auto& controller = state.status.controller;
    if (!controller) return state.companion.detail;
    std::string text = std::string("Connected over ") + routeName(controller->route);
    // The pause takes the place of the pressure preset, so the chip shows one or the other.
    if (state.paused)
        text += " \u00B7 input paused";
    else if (controller->preset)
        text += " \u00B7 pressure " + *controller->preset;
    return text;
}

std::optional<std::string> IPadPageTexts::usbValue(const receiver::ReceiverStatus& status) {
    switch (status.usb.state) {
    case Transport::State::off: return std::nullopt;  // the switch itself says Off
    case Transport::State::starting:
        // The hint after it says to plug the iPad in.
        if (status.usb.waitingFor == "usbmuxd")
            return "Waiting for usbmuxd, which starts with the iPad.";
        return "Starting\u2026";
    case Transport::State::failed: return status.usb.failure;
    case Transport::State::ready: break;
    }
    // Reached only when the route is ready. This is the full device count, so an iPad still
    // connecting or being checked is included here although the title leaves it out.
    if (status.usbDevices == 1) return "1 iPad on the cable";
    if (status.usbDevices > 0) return std::to_string(status.usbDevices) + " iPads on the cable";
    return "Listening. No iPad on the cable.";
}

std::optional<std::string> IPadPageTexts::wifiValue(const IPadPageState& state) {
    const Transport& wifi = state.status.wifi;
    switch (wifi.state) {
    case Transport::State::off: return std::nullopt;  // the switch itself says Off
    case Transport::State::starting: return "Starting\u2026";
    case Transport::State::failed:
        // The whole problem, with its remedy, is the pairing block's own row.
        if (state.status.trustProblem && wifi.failure == *state.status.trustProblem)
            return std::string(wifiBlocked);
        return wifi.failure;
    case Transport::State::ready: break;
    }
    // The route listens, but while the responder cannot announce it no iPad finds the name.
    if (!advertised(state.status)) {
        // The route is ready at this point, so advertised() can only have returned false because
        // the report is set and begins with "not advertised"; that makes the dereference below
        // valid. The minimum keeps the start within a report shorter than the lead, where substr
        // would throw. "not advertised (no Avahi)" becomes "no Avahi.".
        constexpr std::string_view lead = "not advertised (";
        std::string why = state.status.wifiAdvertisement->substr(
            std::min(lead.size(), state.status.wifiAdvertisement->size()));
        if (why.ends_with(')')) why.pop_back();
        if (!why.ends_with('.')) why += '.';
        return "iPads can't find this computer by name: " + why;
    }
    // The scope changes only the lead. The name is shown as the state holds it, so it must already
    // be the one that fits the scope.
    const char* lead = state.scope == PairingScope::public_
                           ? "Advertised under a private name, \u201C"
                           : "Advertised as \u201C";
    return lead + state.serviceName + "\u201D";
}

bool IPadPageTexts::advertised(const receiver::ReceiverStatus& status) {
    if (status.wifi.state != Transport::State::ready) return false;
    // A ready route with no report at all counts as advertised; only a report with this beginning
    // says otherwise.
    return !(status.wifiAdvertisement && status.wifiAdvertisement->starts_with("not advertised"));
}

std::string IPadPageTexts::wifiHint(const std::string& serviceName, bool advertised) {
    if (!advertised) return "Same network, encrypted. Only iPads you pair here can connect.";
    return "Same network, encrypted. Advertised as \u201C" + serviceName +
           "\u201D. Only iPads you pair here can connect.";
}

std::optional<std::string> IPadPageTexts::pairingNote(const std::optional<int64_t>& secondsLeft,
                                                      bool pairingBlocked) {
    if (!secondsLeft || pairingBlocked) return std::nullopt;
    // A negative count from a late tick reads as none left rather than as a garbled time.
    const long long seconds = *secondsLeft > 0 ? static_cast<long long>(*secondsLeft) : 0;
    char text[48];
    // 119 seconds read "1:59 left" and 60 read "1:00 left". Even the largest 64-bit count gives at
    // most 18 digits of minutes, which fits the buffer.
    std::snprintf(text, sizeof text, "%lld:%02lld left", seconds / 60, seconds % 60);
    return std::string(text);
}

std::string IPadPageTexts::pairHint() {
    return PairingCopy::open(windowMinutes);
}

std::string IPadPageTexts::codeOpenText() {
    return PairingCopy::ready(windowMinutes, wrongCodeLimit);
}

std::string IPadPageTexts::cableOfferTitle(const std::string& label) {
    return "Pair " + label + "?";
}

std::string IPadPageTexts::cableOfferText() {
    return std::string(PairingCopy::cableOffer);
}

std::string IPadPageTexts::foot(PairingScope scope, bool nonePaired) {
    return PairingCopy::foot(windowMinutes, PairingScopes::footnote(scope), nonePaired);
}

bool IPadPageTexts::forgetAllMends(const std::string& problem) {
    // Searches for the button's exact label inside the problem's words, so the two texts must
    // change together or the button is no longer offered.
    return problem.find(forgetAll) != std::string::npos;
}

std::optional<std::string> IPadPageTexts::mustPairAgain(const std::vector<std::string>& labels) {
    if (labels.empty()) return std::nullopt;
    std::string names;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // The last name is joined with "and", the ones before it with commas: three labels read
        // “A”, “B” and “C”, two read “A” and “B”.
        if (i > 0) names += i + 1 == labels.size() ? " and " : ", ";
        names += "\u201C" + PeerLabel::shown(labels[i]) + "\u201D";
    }
    return names + " must pair again: this computer's link identity is new, and " +
           (labels.size() == 1 ? "it knows" : "they know") +
           " only the one before. On the cable, choose Pair on the iPad. On Wi-Fi, choose Pair an "
           "iPad in Settings \u203A iPad, then Pair a Mac on the iPad.";
}

std::optional<std::string>
IPadPageTexts::trustProblemShown(const receiver::ReceiverStatus& status) {
    // A Forget all failure without a trust problem gives nothing, as the failure is only ever
    // added to the problem's text.
    if (!status.trustProblem || !status.forgetAllFailure) return status.trustProblem;
    return *status.trustProblem + " " + *status.forgetAllFailure;
}

std::string IPadPageTexts::wrappable(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    // Going byte by byte cannot split a character, since in UTF-8 the byte for "/" does not occur
    // inside a longer sequence. Each break adds three bytes, so a text with many slashes may
    // outgrow the reserved space, which only costs another allocation.
    for (char c : text) {
        out += c;
        if (c == '/') out += "\u200B";
    }
    return out;
}

std::string IPadPageTexts::fingerprintName(const std::string& label) {
    return label + " fingerprint";
}

std::string IPadPageTexts::spokenFingerprint(const std::string& label,
                                             const std::string& fingerprint) {
    // The groups are split at hyphens, so "1A2B-3C4D" is read as "1A2B 3C4D" after the name.
    return KitTexts::spokenGroups(fingerprintName(label), fingerprint);
}

std::string IPadPageTexts::spokenTrusted(const receiver::TrustedDevice& device) {
    std::string label = PeerLabel::shown(device.label);
    // Added before the word "fingerprint" is appended, so the way of pairing is read with the name
    // and not after the digits.
    if (!device.pairedBy.empty()) label += " \u00B7 " + device.pairedBy;
    return spokenFingerprint(label, device.fingerprint);
}

}  // namespace vellox::companion
