#include "VelloxCompanionCore/CompanionStatus.h"

#include "TabletMapping/MappingPlacement.h"
#include "VelloxCompanionCore/PeerLabel.h"

#include <algorithm>

namespace vellox::companion {

using receiver::ReceiverStatus;
using Tone = CompanionStatus::Tone;
using Transport = ReceiverStatus::Transport;

namespace {

constexpr std::string_view separator = " \u00B7 ";

bool isOff(const Transport& transport) {
    return transport.state == Transport::State::off;
}

bool hasFailed(const Transport& transport) {
    return transport.state == Transport::State::failed;
}

std::string_view penWord(ReceiverStatus::Pen pen) {
    switch (pen) {
    case ReceiverStatus::Pen::away: return "Pencil away";
    case ReceiverStatus::Pen::hovering: return "hovering";
    case ReceiverStatus::Pen::touching: return "drawing";
    }
    return "Pencil away";
}

CompanionStatus block(std::string headline, Tone tone, std::string device, std::string detail,
                      const std::string& pressure) {
    return {std::move(headline), tone,     std::move(device),
            std::move(detail),   pressure, std::nullopt};
}

// Every rule after stuck output and missing access: what the link itself shows.
CompanionStatus linkStatus(const ReceiverStatus& status, bool paused, const std::string& label,
                           const std::string& pressure) {
    const auto& controller = status.controller;
    if (status.versionGap && !controller) {
        return block("Update needed", Tone::attention, "iPad on the cable",
                     *status.versionGap == ReceiverStatus::VersionGap::macOlder
                         ? "This computer's Stylora is older"
                         : "The iPad's Stylora is older",
                     pressure);
    }
    if (status.attention &&
        std::holds_alternative<ReceiverStatus::Attention::OutputFailed>(status.attention->value)) {
        return block("Problem", Tone::attention, "An event didn't reach the desktop",
                     "If something stays pressed, click once to release it", pressure);
    }
    if (isOff(status.wifi) && isOff(status.usb)) {
        return block("Off", Tone::attention, "No route on",
                     "Turn on USB or Wi-Fi in Settings \u203A iPad", pressure);
    }
    const std::string linkedHeadline = paused ? "Paused" : "Connected";
    const Tone linkedTone = paused ? Tone::paused : Tone::live;
    if (controller) {
        const std::string route =
            controller->route == receiver::ReceiverRoute::wifi ? "Wi-Fi" : "USB";
        const std::string_view state = paused ? "input paused" : penWord(status.pen);
        return block(linkedHeadline, linkedTone, label,
                     route + std::string(separator) + std::string(state), pressure);
    }
    // Only a trusted iPad's link is a connection: a cable link opens while its iPad still proves
    // itself or waits for the user's Pair.
    if (status.trustedLinks >= 1) {
        const std::string count =
            status.trustedLinks == 1 ? "1 link" : std::to_string(status.trustedLinks) + " links";
        // Until one of them takes the Pencil, the links are no particular iPad's.
        return block(linkedHeadline, linkedTone, "iPad",
                     count + std::string(separator) + "waiting for the Pencil", pressure);
    }
    const std::string waitingHeadline = paused ? "Paused" : "Waiting";
    const Tone waitingTone = paused ? Tone::paused : Tone::waiting;
    // The panel asks "Allow …?" and the iPad page "Pair …?": the line names neither answer.
    if (status.cableOffer) {
        return block(waitingHeadline, waitingTone, PeerLabel::shown(status.cableOffer->label),
                     "On the cable" + std::string(separator) + "not trusted yet", pressure);
    }
    // Asked on Wi-Fi, the iPad is named as on the cable: the question below names it so.
    if (status.wifiAllow) {
        return block(waitingHeadline, waitingTone, PeerLabel::shown(status.wifiAllow->label),
                     "On Wi-Fi" + std::string(separator) + "not trusted yet", pressure);
    }
    // An iPad whose standing is still being learned is not shown as anything yet: a paired iPad
    // coming back on the cable goes from what was shown before straight to connected, without
    // passing through "found" and "not paired" for a few milliseconds.
    // The owner's yes that could not be kept: said until another question is asked.
    if (status.pairingFailure) {
        return block("Problem", Tone::attention, "Not paired", *status.pairingFailure, pressure);
    }
    const int64_t checking = std::max<int64_t>(status.cableChecking, 0);
    if (status.links - status.trustedLinks - checking >= 1) {
        return block(waitingHeadline, waitingTone, "iPad on the cable",
                     "Not paired with this computer yet", pressure);
    }
    // Every iPad on the cable was refused too often: opening Stylora on it would not help, only
    // plugging it in again does.
    if (status.usbDevices > 0 && status.usbDevicesGivenUp >= status.usbDevices) {
        return block(waitingHeadline, waitingTone,
                     status.usbDevices == 1 ? "iPad refused too often" : "iPads refused too often",
                     status.usbDevices == 1 ? "Unplug it and plug it in again"
                                            : "Unplug them and plug them in again",
                     pressure);
    }
    const bool anyFailed = hasFailed(status.usb) || hasFailed(status.wifi);
    const bool noneListening = (isOff(status.usb) || hasFailed(status.usb)) &&
                               (isOff(status.wifi) || hasFailed(status.wifi));
    if (anyFailed && noneListening) {
        return block("Problem", Tone::attention, "Can't listen",
                     hasFailed(status.usb) ? status.usb.failure : status.wifi.failure, pressure);
    }
    std::string routes;
    if (!isOff(status.usb)) routes = "USB";
    if (!isOff(status.wifi)) routes += routes.empty() ? "Wi-Fi" : " or Wi-Fi";
    const bool found =
        status.usbDevices - std::max<int64_t>(status.cableConnecting, 0) - checking > 0;
    const std::string opening =
        found ? "iPad on the cable \u00B7 open Stylora on it" : "Open Stylora on your iPad";
    return block(waitingHeadline, waitingTone,
                 found ? "iPad found"
                       : std::string(CompanionStatus::noIPadLine(!status.trustedIPads.empty())),
                 opening + std::string(separator) + routes, pressure);
}

}  // namespace

CompanionStatus CompanionStatus::make(const ReceiverStatus& status, bool accessibilityGranted,
                                      bool paused) {
    const auto& controller = status.controller;
    const std::string label =
        controller && controller->label ? PeerLabel::shown(*controller->label) : "iPad";
    const std::string pressure = controller && controller->preset ? *controller->preset : "\u2014";

    if (status.attention) {
        if (const auto* held =
                std::get_if<ReceiverStatus::Attention::StillHeld>(&status.attention->value)) {
            return block(held->button ? "Click once" : "Press once", Tone::attention,
                         stuckDeviceLine(held->button, held->keys),
                         releaseHint(held->button, held->keys), pressure);
        }
    }
    CompanionStatus result = linkStatus(status, paused, label, pressure);
    if (!accessibilityGranted) {
        // The line the link would show stays, in its own colour, under the missing permission.
        result.deviceTone = result.tone;
        result.headline = "Needs access";
        result.tone = Tone::attention;
    }
    return result;
}

std::string_view CompanionStatus::noIPadLine(bool anyPaired) {
    // Once an iPad is paired, "yet" would read as if none ever had been.
    return anyPaired ? "No iPad connected" : "No iPad yet";
}

std::string_view CompanionStatus::noReceiverTitle(bool stopped) {
    return stopped ? "Stylora stopped receiving" : "Stylora couldn't start";
}

std::string CompanionStatus::noReceiverCause(std::string_view why, bool stopped) {
    // "Stylora stopped receiving: another program …" under the heading that says so already.
    const std::string lead = std::string(noReceiverTitle(stopped)) + ": ";
    if (!stopped || !why.starts_with(lead) || why.size() == lead.size()) return std::string(why);
    std::string cause(why.substr(lead.size()));
    // A sentence starts with a capital, but a program's own name ("tablet-probe (process 41)")
    // keeps its case.
    const std::size_t word = cause.find(' ');
    const bool programName =
        word != std::string::npos && cause.compare(word, 10, " (process ") == 0;
    if (!programName && cause[0] >= 'a' && cause[0] <= 'z')
        cause[0] = static_cast<char>(cause[0] - 'a' + 'A');
    return cause;
}

CompanionStatus CompanionStatus::notStarted(std::string_view why, bool stopped) {
    return block("Problem", Tone::attention, std::string(noReceiverTitle(stopped)),
                 noReceiverCause(why, stopped), "\u2014");
}

bool CompanionStatus::pairingBlocked(const ReceiverStatus& status) {
    return status.trustProblem && !status.trustLoaded && !status.controller &&
           status.trustedLinks == 0;
}

CompanionStatus CompanionStatus::pairingUnavailable() {
    return block("Problem", Tone::attention, "Pairing unavailable", "No iPad can connect",
                 "\u2014");
}

CompanionStatus CompanionStatus::shown(const ReceiverStatus& status, bool accessibilityGranted,
                                       bool paused, const std::optional<std::string>& startFailure,
                                       bool stopped) {
    if (startFailure) return notStarted(*startFailure, stopped);
    if (pairingBlocked(status)) return pairingUnavailable();
    return make(status, accessibilityGranted, paused);
}

std::string CompanionStatus::mappingLabel(const std::optional<ReceiverStatus::Mapping>& mapping) {
    if (!mapping) return "Screen";
    std::string label;
    if (mapping->mode == mapping::MappingMode::mouse) {
        label = "Mouse" + std::string(separator) + gainText(mapping->gain);
    } else {
        label = mapping->aspectCorrect ? "Screen" : "Screen" + std::string(separator) + "stretched";
    }
    if (mapping->waitingForLift) label += " (on lift)";
    return label;
}

std::string CompanionStatus::mappedPlace(const std::optional<ReceiverStatus::Mapping>& mapping) {
    if (!mapping) return "the whole main display";
    const std::string target = mapping->allDisplays ? "all displays" : "the main display";
    switch (mapping->area) {
    case mapping::MapArea::whole:
        return mapping->allDisplays ? "all displays" : "the whole main display";
    case mapping::MapArea::centreHalf: return "the centre of " + target;
    case mapping::MapArea::leftHalf: return "the left half of " + target;
    case mapping::MapArea::rightHalf: return "the right half of " + target;
    }
    return "the whole main display";
}

mapping::UnitRegion
CompanionStatus::mappedArea(const std::optional<ReceiverStatus::Mapping>& mapping) {
    return mapping::region(mapping ? mapping->area : mapping::MapArea::whole);
}

std::optional<std::string> CompanionStatus::pairRow(const ReceiverStatus& status) {
    if (status.controller || !status.versionGap) return std::nullopt;
    return *status.versionGap == ReceiverStatus::VersionGap::iPadOlder
               ? "The iPad needs a Stylora update for this computer"
               : "This computer needs a Stylora update for the iPad";
}

}  // namespace vellox::companion
