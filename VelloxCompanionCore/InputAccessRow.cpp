/*
 * Turns how far posted input reaches into the words and the allowed flag of one row. limit takes
 * its rows from make, so a partial reach reads the same through either.
 */
#include "VelloxCompanionCore/InputAccessRow.h"

#include "VelloxCompanionCore/PermissionCopy.h"

namespace vellox::companion {

InputAccessRow InputAccessRow::make(probe::PostingReach reach) {
    using probe::PostingReach;
    switch (reach) {
    case PostingReach::full: return {InputAccessTexts::title, PermissionCopy::allowed, true};
    case PostingReach::noPressure:
        return {InputAccessTexts::noPressureTitle, InputAccessTexts::noPressure, false};
    case PostingReach::x11ProgramsOnly:
        return {InputAccessTexts::x11OnlyTitle, InputAccessTexts::x11Only, false};
    case PostingReach::none: break;
    }
    // A value outside the enum also ends here, so it reads as off and not as allowed.
    return {InputAccessTexts::offTitle, PermissionCopy::off, false};
}

std::optional<InputAccessRow> InputAccessRow::limit(probe::PostingReach reach) {
    if (reach == probe::PostingReach::full || reach == probe::PostingReach::none)
        return std::nullopt;
    return make(reach);
}

}  // namespace vellox::companion
