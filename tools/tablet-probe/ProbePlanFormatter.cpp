/*
 * Turns a plan into text without changing it or posting anything. summary reads the whole plan and
 * its options, while line takes one step together with the event already encoded for it, so
 * encoding and the order of printing stay with the caller. Both build their numbers with format,
 * and line names and prints the encoded fields through fieldName and valueText. Values are rounded
 * for reading, so steps that differ slightly can print alike. No state is kept between calls.
 */
#include "tools/tablet-probe/ProbePlanFormatter.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace vellox::probe {

namespace {

// printf formatting into a string. The tool never changes the C locale, so the decimal
// separator is always a point.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
    // The pattern runs twice, first into no buffer to learn the length, then into a string of that
    // size. A va_list cannot be read again once vsnprintf has used it, hence the copy for the
    // measuring pass.
    va_list arguments;
    va_start(arguments, pattern);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The size passed is one more than the text because vsnprintf also writes a terminating zero,
    // which lands on the string's own terminator. A negative length, its sign of failure, gives an
    // empty string.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
    va_end(arguments);
    return text;
}

std::string rectText(const DisplayRect& rect) {
    return format("x=%.1f y=%.1f w=%.1f h=%.1f", rect.x(), rect.y(), rect.width(), rect.height());
}

// The views point at string literals, so they stay valid for the whole run. Without a default case
// the compiler can warn when a new enumerator has no name here; a value outside the enumeration
// reads "unknown".
std::string_view fieldName(ProbeField field) {
    switch (field) {
    case ProbeField::mouseEventClickState: return "mouseEventClickState";
    case ProbeField::mouseEventPressure: return "mouseEventPressure";
    case ProbeField::mouseEventButtonNumber: return "mouseEventButtonNumber";
    case ProbeField::mouseEventSubtype: return "mouseEventSubtype";
    case ProbeField::keyboardEventKeycode: return "keyboardEventKeycode";
    case ProbeField::tabletEventPointX: return "tabletEventPointX";
    case ProbeField::tabletEventPointY: return "tabletEventPointY";
    case ProbeField::tabletEventPointButtons: return "tabletEventPointButtons";
    case ProbeField::tabletEventPointPressure: return "tabletEventPointPressure";
    case ProbeField::tabletEventTiltX: return "tabletEventTiltX";
    case ProbeField::tabletEventTiltY: return "tabletEventTiltY";
    case ProbeField::tabletEventRotation: return "tabletEventRotation";
    case ProbeField::tabletEventDeviceID: return "tabletEventDeviceID";
    case ProbeField::tabletProximityEventVendorID: return "tabletProximityEventVendorID";
    case ProbeField::tabletProximityEventTabletID: return "tabletProximityEventTabletID";
    case ProbeField::tabletProximityEventPointerID: return "tabletProximityEventPointerID";
    case ProbeField::tabletProximityEventDeviceID: return "tabletProximityEventDeviceID";
    case ProbeField::tabletProximityEventSystemTabletID:
        return "tabletProximityEventSystemTabletID";
    case ProbeField::tabletProximityEventVendorPointerType:
        return "tabletProximityEventVendorPointerType";
    case ProbeField::tabletProximityEventVendorPointerSerialNumber:
        return "tabletProximityEventVendorPointerSerialNumber";
    case ProbeField::tabletProximityEventVendorUniqueID:
        return "tabletProximityEventVendorUniqueID";
    case ProbeField::tabletProximityEventCapabilityMask:
        return "tabletProximityEventCapabilityMask";
    case ProbeField::tabletProximityEventPointerType: return "tabletProximityEventPointerType";
    case ProbeField::tabletProximityEventEnterProximity:
        return "tabletProximityEventEnterProximity";
    case ProbeField::eventSourceUserData: return "eventSourceUserData";
    case ProbeField::scrollWheelEventIsContinuous: return "scrollWheelEventIsContinuous";
    case ProbeField::scrollWheelEventScrollPhase: return "scrollWheelEventScrollPhase";
    case ProbeField::scrollWheelEventMomentumPhase: return "scrollWheelEventMomentumPhase";
    }
    return "unknown";
}

// The alternative held decides the form, not the field: a double 0.5 gives "0.500", an integer 3
// gives "3".
std::string valueText(const FieldValue& value) {
    if (const double* number = std::get_if<double>(&value)) return format("%.3f", *number);
    return std::to_string(std::get<int64_t>(value));
}

}  // namespace

std::vector<std::string> ProbePlanFormatter::summary(const ProbePlan& plan,
                                                     const StrokeOptions& options) {
    const ProbeConfiguration& configuration = options.configuration;
    std::vector<std::string> lines;
    lines.reserve(5);
    lines.push_back("mode: " + std::string(rawValue(options.mode)) +
                    "  proximity: " + std::string(rawValue(options.proximityStyle)));
    // The cast matches %lld, since int64_t is plain long on some platforms.
    lines.push_back(format("rate: %.0f Hz  hover: %.2f s  stroke: %.2f s  countdown: %lld s",
                           configuration.rateHz, configuration.hoverSeconds,
                           configuration.strokeSeconds,
                           static_cast<long long>(configuration.countdownSeconds)));
    lines.push_back("display: " + rectText(plan.display));
    lines.push_back("drawing rect: " + rectText(plan.drawingRect));

    // Counted by the action's numeric value but labelled by position in allProbeActions, so the
    // enumerators must run from 0 in that list's order. One missing from the list would be counted
    // under a wrong name or past the end of the array.
    std::array<std::size_t, allProbeActions.size()> counts{};
    for (const ProbeStep& step : plan.steps)
        ++counts[static_cast<std::size_t>(step.event.action)];
    std::string events = "events: " + std::to_string(plan.steps.size()) + " (";
    for (std::size_t index = 0; index < allProbeActions.size(); ++index) {
        if (index > 0) events += ' ';
        events +=
            std::string(rawValue(allProbeActions[index])) + "=" + std::to_string(counts[index]);
    }
    // back() needs at least one step, so an empty plan reports 0. The last step is taken as the
    // latest, which holds while offsets never decrease.
    const double last =
        plan.steps.empty() ? 0.0 : static_cast<double>(plan.steps.back().offsetNanoseconds) / 1e9;
    events += format("); last at +%.3f s", last);
    lines.push_back(std::move(events));
    return lines;
}

// Writes the sample first, then what it was encoded to, so a step that posts nothing still shows
// its time, position and pen values.
std::string ProbePlanFormatter::line(const ProbeStep& step,
                                     const std::optional<EncodedEvent>& encoded) {
    std::string name(rawValue(step.event.action));
    // Pads short names to 14 columns so that the positions line up: "hover" gets nine spaces. A
    // longer name is kept whole and shifts its line.
    if (name.size() < 14) name.append(14 - name.size(), ' ');
    const PenSample& sample = step.event.sample;
    std::string text = format("+%.4fs %s (%.1f, %.1f) p=%.3f tilt=(%.2f, %.2f) rot=%.1f",
                              static_cast<double>(step.offsetNanoseconds) / 1e9, name.c_str(),
                              sample.location().x, sample.location().y, sample.pressure(),
                              sample.tilt().x(), sample.tilt().y(), sample.rotationDegrees());
    if (!encoded) return text + "  -> (not posted in this mode)";
    text += "  -> " + std::string(rawValue(encoded->kind)) + " [";
    bool first = true;
    for (const FieldAssignment& assignment : encoded->fields) {
        // Skipped before the separator is handled, so leaving this field out adds no stray space,
        // even when it comes first. That is also why a flag, not the index, tells the first
        // printed field.
        if (assignment.field == ProbeField::eventSourceUserData) continue;
        if (!first) text += ' ';
        first = false;
        text += std::string(fieldName(assignment.field)) + "=" + valueText(assignment.value);
    }
    return text + "]";
}

}  // namespace vellox::probe
