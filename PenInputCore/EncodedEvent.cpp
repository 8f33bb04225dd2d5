/*
 * Converts field numbers and kind names to and from their enums, and looks up typed values in an
 * event's field list. Both FromRaw functions search the arrays in the header, so an enumerator
 * missing from its array would not be found.
 */
#include "PenInputCore/EncodedEvent.h"

namespace vellox::probe {

std::optional<ProbeField> probeFieldFromRaw(uint32_t raw) {
    for (ProbeField field : allProbeFields) {
        if (static_cast<uint32_t>(field) == raw) return field;
    }
    return std::nullopt;
}

std::string_view rawValue(EncodedEventKind kind) {
    switch (kind) {
    case EncodedEventKind::tabletProximity: return "tabletProximity";
    case EncodedEventKind::mouseMoved: return "mouseMoved";
    case EncodedEventKind::leftMouseDown: return "leftMouseDown";
    case EncodedEventKind::leftMouseDragged: return "leftMouseDragged";
    case EncodedEventKind::leftMouseUp: return "leftMouseUp";
    case EncodedEventKind::rightMouseDown: return "rightMouseDown";
    case EncodedEventKind::rightMouseUp: return "rightMouseUp";
    case EncodedEventKind::keyDown: return "keyDown";
    case EncodedEventKind::keyUp: return "keyUp";
    case EncodedEventKind::flagsChanged: return "flagsChanged";
    case EncodedEventKind::scrollWheel: return "scrollWheel";
    }
    // Reached only by a value that is no enumerator, such as one made by a cast; the result is
    // then an empty view.
    return {};
}

std::optional<EncodedEventKind> encodedEventKindFromRaw(std::string_view raw) {
    for (EncodedEventKind kind : allEncodedEventKinds) {
        // Comparing against rawValue keeps the names in one place, so both directions agree. The
        // match is exact, including case.
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

std::optional<int64_t> EncodedEvent::integerValue(ProbeField field) const {
    for (const FieldAssignment& assignment : fields) {
        if (assignment.field != field) continue;
        // An assignment of the right field but the other type does not end the search: with 1.5
        // followed by 3 for one field, this returns 3.
        if (const int64_t* value = std::get_if<int64_t>(&assignment.value)) return *value;
    }
    return std::nullopt;
}

std::optional<double> EncodedEvent::doubleValue(ProbeField field) const {
    for (const FieldAssignment& assignment : fields) {
        if (assignment.field != field) continue;
        // An integer is not converted: a field assigned only the integer 1 gives nothing here.
        if (const double* value = std::get_if<double>(&assignment.value)) return *value;
    }
    return std::nullopt;
}

}  // namespace vellox::probe
