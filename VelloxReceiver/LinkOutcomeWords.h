#pragma once

#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/TrustGate.h"

#include <cstdint>
#include <exception>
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
// 5 s: the iPad's side, whose limit differs, says its own. A silence this computer caused by
// standing still ("controlTimeout; this computer stood still 3.5 s"), or the iPad's close read
// after it ("transport(\"closed by the peer\"); this computer stood still 3.9 s"), is said as that
// stall, past the iPad's own limit: the iPad ended the link while this computer stood still.
std::optional<std::string> closeReason(std::string_view named, std::string_view peer);
// The words for this reason; its case name when none are known.
std::string closeReason(const link::LinkCloseReason& reason, std::string_view peer,
                        std::optional<uint64_t> stoodStillNanos = std::nullopt);

// The words for a pairing or allow result as LinkOutcomeNames writes it ("wrongCode(3)",
// "coolingDown(60)"); nothing for one not known here.
std::optional<std::string> result(std::string_view named);
std::string pairResult(const link::PairResult& result);
std::string allowResult(const link::AllowResult& result);

// Why the trust check refused an iPad, without the fingerprint it expected.
std::string rejection(const link::TrustRejection& rejection);

// Why the trusted-iPad list could not take a change, briefly and without its file's path ("the
// trusted-iPad list could not be stored (no space left on the device)"); a failure that is not the
// store's is said by its own text. `step` is what was asked of the list ("stored", "changed").
std::string notStored(const std::exception& error, std::string_view step = "stored");
// The same for the one who asked, in full: the folder the list is kept in (when known), the cause,
// what mends it, and then `next`, the step that asks again ("unplug the iPad and plug it in
// again"); a damaged list (EBADMSG) gets no remedy here, as the trust problem names it. No final
// full stop.
std::string notStored(const std::exception& error, const std::string& folder, std::string_view next,
                      std::string_view step = "stored");
// What mends a data folder that failed with this errno, as the start of a sentence ("Free some
// space on its disk").
std::string folderRemedy(int32_t status);

// The public line for the pen samples a stall of this computer held up past the pen's let-go, on
// `route` ("USB", "Wi-Fi"); `count` is at least one.
std::string heldUp(std::string_view route, uint64_t count);

}  // namespace vellox::receiver::LinkOutcomeWords
