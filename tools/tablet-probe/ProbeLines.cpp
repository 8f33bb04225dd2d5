#include "tools/tablet-probe/ProbeLines.h"

#include "VelloxReceiver/LinkOutcomeWords.h"
#include "VelloxReceiver/Values/ReceiverDiagnostic.h"

namespace vellox::probe::tool::ProbeLines {

namespace {

constexpr std::string_view disconnected = "iPad disconnected from Wi-Fi (";

}  // namespace

std::string inWords(std::string_view line) {
    if (line.starts_with(disconnected) && line.ends_with(").")) {
        const auto reason = line.substr(disconnected.size(), line.size() - disconnected.size() - 2);
        if (auto words = receiver::LinkOutcomeWords::closeReason(reason, "the iPad"))
            return "iPad disconnected from Wi-Fi: " + *words + ".";
    }
    return std::string(line);
}

std::string whileXServerGone(std::string_view line) {
    using Reason = receiver::ReceiverDiagnostic::InputReason;
    const std::string accessOff =
        "Input off (" + std::string(receiver::ReceiverDiagnostic::rawValue(Reason::notPermitted)) +
        ").";
    if (line == accessOff) return "Input off (the X server went away).";
    return std::string(line);
}

}  // namespace vellox::probe::tool::ProbeLines
