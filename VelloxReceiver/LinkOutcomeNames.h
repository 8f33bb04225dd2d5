#pragma once

#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxLink/TrustGate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the receiver's log lines write the outcomes of the link's trust, pairing and allow
// exchanges and why a Wi-Fi link closed: the case name, then its payload in brackets.
namespace vellox::receiver::LinkOutcomeNames {

// A name a peer chose, in double quotes, with its own quotes and backslashes escaped so that the
// line cannot be made to read as if the quote had ended.
std::string quoted(const std::string& text);
// An iPad as the log lines name it: its label quoted, then its short fingerprint.
std::string peer(const std::string& label, const link::PeerFingerprint& fingerprint);
// "identityChanged(1A2B-…)", "unknownPeer", …
std::string rejection(const link::TrustRejection& rejection);
// "wrongCode(3)", "lockedOut(30)", "noOffer", …
std::string pairResult(const link::PairResult& result);
// "coolingDown(60)", "declined", …
std::string allowResult(const link::AllowResult& result);
// "local(shutdown)", "refused(controllerBusy, 1...7)", "transport(\"text\")", …
std::string closeReason(const link::LinkCloseReason& reason);
// The same for a silence, or the iPad's close, that this computer caused by standing still for
// that long just before it: "controlTimeout; this computer stood still 3.5 s" (seconds with one
// decimal).
std::string closeReason(const link::LinkCloseReason& reason,
                        std::optional<uint64_t> stoodStillNanos);
// Seconds with one decimal, rounded to the nearest tenth, halves up: "3.5 s".
std::string secondsText(uint64_t nanos);
// What follows "; " in that form.
inline constexpr std::string_view stoodStill = "this computer stood still ";

}  // namespace vellox::receiver::LinkOutcomeNames
