#pragma once

#include "DisplayCore/DisplayStopReason.h"
#include "PenInputCore/SystemSuspension.h"

#include <set>
#include <utility>
#include <vector>

namespace vellox::receiver {

using SuspensionReason = probe::SystemSuspension::Reason;

// The reasons present now and not before (added) and those gone (removed), each in the order
// asleep, session inactive, screen locked. The app suspends and resumes Display mode per reason.
std::pair<std::vector<SuspensionReason>, std::vector<SuspensionReason>>
suspensionReasonChanges(const std::set<SuspensionReason>& before,
                        const std::set<SuspensionReason>& now);

// Why a Display-mode session stops for a suspension reason.
display::DisplayStopReason displayStopReason(SuspensionReason reason);

}  // namespace vellox::receiver
