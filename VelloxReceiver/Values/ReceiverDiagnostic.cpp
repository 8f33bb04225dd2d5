/*
 * Turns receiver events into log entries, each a level and a line of text, many with a prefix such
 * as "usb:" or "output:" for the area concerned. The static factories build the lines from typed
 * values, and the helpers in the unnamed namespace supply the words for routes, bands, tips,
 * causes and offer outcomes. One table holds the USB step texts and is searched both ways, from
 * step to text and back. Nothing here keeps state, so the factories can be called in any order.
 */
#include "VelloxReceiver/Values/ReceiverDiagnostic.h"

#include <array>
#include <utility>

namespace vellox::receiver {

namespace {

using Step = ReceiverDiagnostic::UsbStep;
using Level = ReceiverLogLevel;

// Both rawValue(UsbStep) and usbStep read this table, so each text must stay unique, and rewording
// one also changes what usbStep recognizes. The size is written out: a new step needs a higher
// count as well as its row, and a count above the number of rows would add an entry with an empty
// text.
constexpr std::array<std::pair<Step, std::string_view>, 14> stepTexts{{
    {Step::listening, "usbmuxd is listening"},
    {Step::listenLost, "usbmuxd connection lost; retrying"},
    {Step::listenGaveUp, "usbmuxd unreachable; USB is off"},
    {Step::attached, "attached; connecting to Stylora"},
    {Step::ignored, "ignored: not an iPad on a cable"},
    {Step::detached, "detached"},
    {Step::connectFailed, "Stylora did not answer; retrying"},
    {Step::linkUp, "link up; verifying identity"},
    {Step::provenTrusted, "the iPad proved a paired key"},
    {Step::admitted, "verified both ways; cable admitted"},
    {Step::iPadNotAccepting, "the iPad has not paired this computer yet"},
    {Step::refused, "link refused"},
    {Step::closed, "link closed"},
    {Step::refusalsSpent, "refused too often; waiting for a re-plug"},
}};

std::string_view routeName(link::LinkQualityRoute route) {
    switch (route) {
    case link::LinkQualityRoute::usb: return "USB";
    case link::LinkQualityRoute::wifi: return "Wi-Fi";
    case link::LinkQualityRoute::direct: return "peer-to-peer Wi-Fi";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new route lacks a case; the other switches here follow the same pattern.
    return "USB";
}

std::string_view bandName(link::RadioBand band) {
    switch (band) {
    case link::RadioBand::unknown: return "unknown";
    case link::RadioBand::ghz2_4: return "ghz2_4";
    case link::RadioBand::ghz5: return "ghz5";
    case link::RadioBand::ghz6: return "ghz6";
    }
    return "unknown";
}

std::string_view tipName(link::LinkTip tip) {
    switch (tip) {
    case link::LinkTip::cableForZeroDelay: return "cableForZeroDelay";
    case link::LinkTip::use5GHz: return "use5GHz";
    case link::LinkTip::joinSameNetworkOrCable: return "joinSameNetworkOrCable";
    case link::LinkTip::useCable: return "useCable";
    }
    return "useCable";
}

// Tries each alternative that carries numbers in turn. For example, a count of 4, stalls of 80 ms
// and an interval of 500 ms give "4 stalls of ~80 ms every ~500 ms", and 25 per mille gives "loss
// 25/1000".
std::string causeText(const link::LinkCause& cause) {
    using C = link::LinkCause;
    if (const auto* stalls = std::get_if<C::PeriodicStalls>(&cause.value)) {
        return std::to_string(stalls->count) + " stalls of ~" + std::to_string(stalls->stallMs) +
               " ms every ~" + std::to_string(stalls->intervalMs) + " ms";
    }
    if (const auto* loss = std::get_if<C::HighLoss>(&cause.value)) {
        return "loss " + std::to_string(loss->perMille) + "/1000";
    }
    if (const auto* delay = std::get_if<C::HighDelay>(&cause.value)) {
        return "delay p95 " + std::to_string(delay->p95Ms) + " ms";
    }
    if (const auto* weak = std::get_if<C::WeakLink>(&cause.value)) {
        std::string text = "weak link (band " + std::string(bandName(weak->band)) + ", RSSI ";
        // Both branches close the parenthesis opened above, so a missing reading still ends as
        // "RSSI unknown)".
        text += weak->rssiDBm ? std::to_string(*weak->rssiDBm) + " dBm)" : "unknown)";
        return text;
    }
    // Whatever matched no branch above ends here, so a new kind of cause needs its own branch or
    // it will be logged as this one.
    return "no shared network";
}

std::string offerText(std::optional<link::WiredOffersBase::Outcome> outcome,
                      std::string_view programName) {
    using O = link::WiredOffersBase::Outcome;
    // No outcome means that no offer decision could be made, which is different from a decision
    // not to offer.
    if (!outcome) return "not offered: the trusted-iPad list is unavailable";
    switch (*outcome) {
    case O::offered: return "Pair offered";
    case O::renewed: return "Pair offer renewed";
    case O::alreadyTrusted: return "already paired";
    case O::repeatOnLink: return "already announced on this link";
    case O::declinedBefore:
        return "not offered: Not now was chosen; restart " + std::string(programName) +
               " to ask again";
    case O::busy: return "not offered: another iPad's Pair is waiting";
    case O::rateLimited: return "not offered: too many new iPads, try again in a few minutes";
    }
    return "Pair offered";
}

}  // namespace

std::string_view rawValue(ReceiverLogLevel level) {
    switch (level) {
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
    }
    return "info";
}

// A step without a row gives an empty view. The views returned point at string literals, so they
// stay valid for the whole run.
std::string_view ReceiverDiagnostic::rawValue(UsbStep step) {
    for (const auto& [candidate, text] : stepTexts) {
        if (candidate == step) return text;
    }
    return {};
}

// The inverse of rawValue(UsbStep). The match is exact, so a full log line with its "usb:" prefix,
// device or detail finds nothing.
std::optional<ReceiverDiagnostic::UsbStep> ReceiverDiagnostic::usbStep(std::string_view text) {
    for (const auto& [step, candidate] : stepTexts) {
        if (candidate == text) return step;
    }
    return std::nullopt;
}

std::string_view ReceiverDiagnostic::rawValue(InputReason reason) {
    switch (reason) {
    case InputReason::paused: return "paused by the owner";
    case InputReason::notPermitted: return "input access is off";
    case InputReason::resumed: return "resumed";
    }
    return "resumed";
}

ReceiverDiagnostic ReceiverDiagnostic::started() {
    return {Level::info, "receiver: started"};
}

ReceiverDiagnostic ReceiverDiagnostic::stopped() {
    return {Level::info, "receiver: stopped; everything released"};
}

ReceiverDiagnostic ReceiverDiagnostic::nothingHeld() {
    return {Level::info, "output: nothing held"};
}

// Lets a kind into the log only if it is 1 to 20 ASCII letters, and replaces anything else with
// "event": "scroll" passes, while "key 65" does not because of its space and digits. The result
// may view the caller's text, so it must be used or copied while that text lives.
std::string_view ReceiverDiagnostic::kindName(std::string_view kind) {
    if (kind.empty() || kind.size() > 20) return "event";
    for (char c : kind) {
        // Plain range checks do not depend on the locale and also take negative char values, which
        // std::isalpha must not be given.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter) return "event";
    }
    return kind;
}

ReceiverDiagnostic ReceiverDiagnostic::postFailed(std::string_view kind) {
    return {Level::error,
            "output: posting " + std::string(kindName(kind)) + " failed; pen released"};
}

ReceiverDiagnostic ReceiverDiagnostic::releaseFailed(std::string_view kind) {
    return {Level::error, "output: release " + std::string(kindName(kind)) +
                              " failed; the owner must click once"};
}

// With a button and two modifiers still down, the line ends "still reads a button and 2
// modifier(s) as held".
ReceiverDiagnostic ReceiverDiagnostic::stillHeld(bool button, int modifiers) {
    return {Level::error, std::string("output: after release the desktop still reads ") +
                              (button ? "a button" : "no button") + " and " +
                              std::to_string(modifiers) + " modifier(s) as held"};
}

// The reason is used only when input is off; turning it on logs the same line whatever the reason.
ReceiverDiagnostic ReceiverDiagnostic::input(bool enabled, InputReason reason) {
    if (enabled) return {Level::info, "input: on"};
    return {Level::info, "input: off (" + std::string(rawValue(reason)) + ")"};
}

ReceiverDiagnostic ReceiverDiagnostic::controller(std::optional<ReceiverRoute> route) {
    if (!route) return {Level::info, "controller: none"};
    // The qualification is needed: inside this class a plain rawValue finds only the static
    // members, which hide the namespace's functions.
    return {Level::info, "controller: " + std::string(receiver::rawValue(*route))};
}

// Route and grade are always written; each measurement is added only when the reading has it, so a
// missing value leaves no trace instead of showing as zero. Each added part brings its own leading
// "; ", which keeps the line well formed whichever parts are absent.
ReceiverDiagnostic ReceiverDiagnostic::linkQuality(const link::LinkQualityReading& reading) {
    std::string text = "link: " + std::string(routeName(reading.route)) + " " +
                       std::string(link::label(reading.grade));
    if (reading.displayMs) text += "; round trip " + std::to_string(*reading.displayMs) + " ms";
    if (reading.delayP95Ms)
        text += "; pen delay p95 " + std::to_string(*reading.delayP95Ms) + " ms";
    if (reading.lossPerMille) text += "; lost " + std::to_string(*reading.lossPerMille) + "/1000";
    if (!reading.causes.empty()) {
        text += "; causes ";
        for (std::size_t i = 0; i < reading.causes.size(); ++i) {
            if (i > 0) text += ", ";
            text += causeText(reading.causes[i]);
        }
    }
    return {Level::info, std::move(text)};
}

// Tips are listed in the order the coaching gives them, under the grade of the reading it carries.
ReceiverDiagnostic ReceiverDiagnostic::coaching(const link::LinkCoaching& coaching) {
    std::string text =
        "link: coaching raised (" + std::string(link::label(coaching.reading.grade)) + "); tips ";
    for (std::size_t i = 0; i < coaching.tips.size(); ++i) {
        if (i > 0) text += ", ";
        text += tipName(coaching.tips[i]);
    }
    return {Level::info, std::move(text)};
}

// Device and detail are both optional. Step refused on device 7 with detail "busy" gives "usb:
// device 7 link refused (busy)", while listening without either gives "usb: usbmuxd is listening".
ReceiverDiagnostic ReceiverDiagnostic::usb(UsbStep step, std::optional<int64_t> device,
                                           std::optional<std::string_view> detail) {
    // Only these three steps are warnings; connection losses that are retried stay at info.
    const bool warning =
        step == Step::listenGaveUp || step == Step::refused || step == Step::refusalsSpent;
    std::string text = "usb:";
    if (device) text += " device " + std::to_string(*device);
    text += " ";
    text += rawValue(step);
    if (detail) text += " (" + std::string(*detail) + ")";
    return {warning ? Level::warning : Level::info, std::move(text)};
}

ReceiverDiagnostic
ReceiverDiagnostic::cableOffer(int64_t device,
                               std::optional<link::WiredOffersBase::Outcome> outcome,
                               std::string_view programName) {
    using O = link::WiredOffersBase::Outcome;
    // The null check must come first, since the outcome is dereferenced after it. Refusals such as
    // declinedBefore and busy stay at info.
    const bool warning = !outcome || *outcome == O::rateLimited;
    return {warning ? Level::warning : Level::info,
            "usb: device " + std::to_string(device) +
                " the iPad proved a key this computer has not paired; " +
                offerText(outcome, programName)};
}

ReceiverDiagnostic ReceiverDiagnostic::peerToPeer(bool on) {
    if (on) {
        return {Level::info, "wifi: peer-to-peer Wi-Fi on (an iPad asked for Direct, or none is "
                             "on the shared network)"};
    }
    return {Level::info,
            "wifi: peer-to-peer Wi-Fi off (an iPad is connected over the shared network)"};
}

ReceiverDiagnostic ReceiverDiagnostic::wifi(std::string_view step, ReceiverLogLevel level) {
    return {level, "wifi: " + std::string(step)};
}

// Unlike wifi, this adds no prefix, so the caller's line must already say what it is about.
ReceiverDiagnostic ReceiverDiagnostic::trust(std::string_view line, ReceiverLogLevel level) {
    return {level, std::string(line)};
}

// Takes the finished line by value and moves it, so a caller that passes a temporary pays for no
// copy.
ReceiverDiagnostic ReceiverDiagnostic::penStream(std::string reportLine) {
    return {Level::info, std::move(reportLine)};
}

}  // namespace vellox::receiver
