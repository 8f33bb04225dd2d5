#include "VelloxReceiver/TrustProblems.h"

#include <algorithm>
#include <utility>

namespace vellox::receiver {

void TrustProblems::pairingFailed(ReceiverStatus& live, std::string text,
                                  std::optional<int64_t> cableDevice) {
    live.pairingFailure = std::move(text);
    pairingFailureOn_ = PairingFailureOn{cableDevice};
}

void TrustProblems::forgetFailed(ReceiverStatus& live, std::string fingerprintHex,
                                 std::string text) {
    forgetFailedHex_ = std::move(fingerprintHex);
    live.forgetFailure = std::move(text);
}

void TrustProblems::forgetAllFailed(ReceiverStatus& live, std::string text) {
    live.forgetAllFailure = std::move(text);
}

void TrustProblems::settle(ReceiverStatus& next,
                           const std::function<bool(int64_t device)>& cableAttached,
                           bool wifiRunning) {
    // A new question replaces what the last answer could not do, and the failure goes with its
    // iPad: a status that kept it would hide what happens next (a route that cannot listen).
    if (next.cableOffer || next.wifiAllow) next.pairingFailure.reset();
    // The iPad a Forget could not let go is gone after all (with every other one, or by another
    // program's hand): nothing is left to say.
    if (next.forgetFailure && std::none_of(next.trustedIPads.begin(), next.trustedIPads.end(),
                                           [this](const TrustedDevice& d) {
                                               return d.fingerprintHex == forgetFailedHex_;
                                           }))
        next.forgetFailure.reset();
    // Nothing is left to forget: no iPad, and no damaged list or identity that forgetting mends.
    if (next.forgetAllFailure && next.trustedIPads.empty() && !next.trustProblem)
        next.forgetAllFailure.reset();
    if (next.pairingFailure && pairingFailureOn_) {
        const auto& device = pairingFailureOn_->cableDevice;
        if (device ? !cableAttached(*device) : !wifiRunning) next.pairingFailure.reset();
    }
    if (!next.pairingFailure) pairingFailureOn_.reset();
}

}  // namespace vellox::receiver
