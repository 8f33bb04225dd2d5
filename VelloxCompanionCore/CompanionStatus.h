#pragma once

#include "TabletMapping/MapGeometry.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// The pen tablet's state in one block for the menu panel and the settings window: a headline
// with its tone, a device line, a detail line and the pressure preset in use.
struct CompanionStatus {
    enum class Tone : uint8_t { live, waiting, paused, attention };
    // The small status lamp the views draw beside rows and titles.
    enum class Signal : uint8_t { on, waiting, paused, failed };

    std::string headline;
    Tone tone = Tone::waiting;
    std::string device;
    std::string detail;
    std::string pressure = "\u2014";  // the controlling iPad's pressure preset
    std::optional<Tone> deviceTone;   // the device line's own colour, when it differs

    Tone deviceRowTone() const { return deviceTone.value_or(tone); }

    // The first rule that matches decides: stuck output, missing Accessibility (the rest of the
    // block as it would be with access), a version gap, failed output, no route, a controller,
    // links of trusted iPads, an iPad on the cable not yet trusted (with or without an offer to
    // pair), every iPad on the cable refused until it is plugged in again, every route failed,
    // and otherwise waiting.
    static CompanionStatus make(const receiver::ReceiverStatus& status, bool accessibilityGranted,
                                bool paused);

    // The line that stands for no iPad: "No iPad yet" until one is paired, then "No iPad
    // connected".
    static std::string_view noIPadLine(bool anyPaired);
    // What heads the windows while no receiver runs: it could not start, or, `stopped`, it ran
    // and was stopped (another program took its data folder).
    static std::string_view noReceiverTitle(bool stopped);
    // The cause said under that heading: `why`, less a lead that repeats the heading.
    static std::string noReceiverCause(std::string_view why, bool stopped);
    // The block while no receiver runs: the cause leads, as no route switch would help.
    static CompanionStatus notStarted(std::string_view why, bool stopped = false);
    // Whether pairing is unavailable (a damaged or unreadable identity or trusted-iPad list) while
    // no iPad is linked: then every link is refused, whatever route is on or iPad is opened. Not
    // while the identity and list in use still serve (only what is on the disk is damaged).
    static bool pairingBlocked(const receiver::ReceiverStatus& status);
    // The block while pairing is blocked: the problem leads, in place of a wait that cannot end.
    static CompanionStatus pairingUnavailable();
    // The block the windows show: a start failure (or, `stopped`, a stop after the start), then
    // blocked pairing, each leading with its cause; otherwise `make`.
    static CompanionStatus shown(const receiver::ReceiverStatus& status, bool accessibilityGranted,
                                 bool paused, const std::optional<std::string>& startFailure,
                                 bool stopped = false);

    // "Screen", "Screen · stretched" or "Mouse · 1.5×", with " (on lift)" while a new mapping
    // waits for the Pencil to lift.
    static std::string
    mappingLabel(const std::optional<receiver::ReceiverStatus::Mapping>& mapping);
    // "the whole main display", "the left half of all displays", ...
    static std::string mappedPlace(const std::optional<receiver::ReceiverStatus::Mapping>& mapping);
    static mapping::UnitRegion
    mappedArea(const std::optional<receiver::ReceiverStatus::Mapping>& mapping);
    // The version-gap notice of the panel's pairing row; none while an iPad controls the pen.
    static std::optional<std::string> pairRow(const receiver::ReceiverStatus& status);

    // "1×", "1.5×", "0.25×": two decimals at most, trailing zeros dropped.
    static std::string gainText(double gain);
    // Where a mouse gain sits on the slider from 0.25 to 3, 0...1.
    static double gainFraction(double gain);
    // The device and detail lines while a click or keys are stuck down.
    static std::string stuckDeviceLine(bool buttonHeld, std::string_view keys);
    static std::string releaseHint(bool buttonHeld, std::string_view keys);

    bool operator==(const CompanionStatus&) const = default;
};

}  // namespace vellox::companion
