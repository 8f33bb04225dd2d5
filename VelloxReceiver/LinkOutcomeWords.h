#pragma once

#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/TrustGate.h"

#include <optional>
#include <string>
#include <string_view>

// The outcomes of a Wi-Fi link in words a person reads: why the link closed, why a pairing or an
// allow request was refused, why the trust check turned an iPad away. The receiver's log keeps
// the case names (LinkOutcomeNames); its public Wi-Fi lines, tablet-probe's terminal and the
// simulated iPad say these words instead.
namespace vellox::receiver::LinkOutcomeWords {

// The words for a close reason as LinkOutcomeNames::closeReason writes it ("controlTimeout",
// "refused(controllerBusy, 1...7)"), with `peer` naming the other end ("the iPad", "the
// computer"); nothing for a reason not known here. A silence is said with this computer's limit,
// 5 s: the iPad's side, whose limit differs, says its own.
std::optional<std::string> closeReason(std::string_view named, std::string_view peer);
// The words for this reason; its case name when none are known.
std::string closeReason(const link::LinkCloseReason& reason, std::string_view peer);

// The words for a pairing or allow result as LinkOutcomeNames writes it ("wrongCode(3)",
// "coolingDown(60)"); nothing for one not known here.
std::optional<std::string> result(std::string_view named);
std::string pairResult(const link::PairResult& result);
std::string allowResult(const link::AllowResult& result);

// Why the trust check refused an iPad, without the fingerprint it expected.
std::string rejection(const link::TrustRejection& rejection);

}  // namespace vellox::receiver::LinkOutcomeWords
