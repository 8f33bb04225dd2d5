#include "VelloxReceiver/TrustProblems.h"

#include "VelloxQUIC/TrustBookStore.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vellox::receiver {

namespace {

constexpr std::string_view goneState = "gone";

}  // namespace

void TrustProblems::pairingFailed(ReceiverStatus& live, std::string text,
                                  std::optional<int64_t> cableDevice,
                                  std::optional<FolderCause> folder) {
    live.pairingFailure = std::move(text);
    pairingFailureOn_ = PairingFailureOn{cableDevice};
    pairingFolder_ = std::move(folder);
}

void TrustProblems::forgetFailed(ReceiverStatus& live, std::string fingerprintHex, std::string text,
                                 std::optional<FolderCause> folder) {
    forgetFailedHex_ = std::move(fingerprintHex);
    live.forgetFailure = std::move(text);
    forgetFolder_ = std::move(folder);
    live.forgetAllFailure.reset();
    forgetAllFolder_.reset();
}

void TrustProblems::forgetAllFailed(ReceiverStatus& live, std::string text,
                                    std::optional<FolderCause> folder) {
    live.forgetAllFailure = std::move(text);
    forgetAllFolder_ = std::move(folder);
    live.forgetFailure.reset();
    forgetFolder_.reset();
}

std::optional<std::string> TrustProblems::folderState(const std::exception& error) {
    const auto* store = dynamic_cast<const quic::TrustStoreError*>(&error);
    if (!store) return std::nullopt;
    if (store->kind() == quic::TrustStoreError::Kind::incomplete) return store->lacking();
    if (store->kind() == quic::TrustStoreError::Kind::keychain && store->status() == ENOENT)
        return std::string(goneState);
    return std::nullopt;
}

std::optional<TrustProblems::FolderCause> TrustProblems::folderCause(const std::exception& error) {
    if (auto state = folderState(error)) return FolderCause{std::move(state), 0};
    const auto* store = dynamic_cast<const quic::TrustStoreError*>(&error);
    // A damaged list is no write refused: writing does not mend it.
    if (!store || store->kind() != quic::TrustStoreError::Kind::keychain || store->status() == 0 ||
        store->status() == EBADMSG)
        return std::nullopt;
    return FolderCause{std::nullopt, store->status()};
}

void TrustProblems::folderFound(ReceiverStatus& live, const std::optional<std::string>& state) {
    // A write refused was refused by the folder there; one away or without what is in use says
    // what is so now.
    const auto stale = [&state](std::optional<FolderCause>& cause) {
        if (!cause || (cause->state ? cause->state == state : !state)) return false;
        cause.reset();
        return true;
    };
    if (stale(pairingFolder_)) live.pairingFailure.reset();
    if (stale(forgetFolder_)) live.forgetFailure.reset();
    if (stale(forgetAllFolder_)) live.forgetAllFailure.reset();
}

void TrustProblems::folderTakesWrites(ReceiverStatus& live) {
    const auto stale = [](std::optional<FolderCause>& cause) {
        if (!cause || cause->refused == 0) return false;
        cause.reset();
        return true;
    };
    if (stale(pairingFolder_)) live.pairingFailure.reset();
    if (stale(forgetFolder_)) live.forgetFailure.reset();
    if (stale(forgetAllFolder_)) live.forgetAllFailure.reset();
}

bool TrustProblems::awaitsWrites() const {
    const auto refused = [](const std::optional<FolderCause>& cause) {
        return cause && cause->refused != 0;
    };
    return refused(pairingFolder_) || refused(forgetFolder_) || refused(forgetAllFolder_);
}

std::optional<std::string> TrustProblems::folderAway() const {
    if (!folderBackWithout.empty()) return folderBackWithout;
    if (saidDataFolderGone) return std::string(goneState);
    return std::nullopt;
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
    if (!next.pairingFailure) {
        pairingFailureOn_.reset();
        pairingFolder_.reset();
    }
    if (!next.forgetFailure) forgetFolder_.reset();
    if (!next.forgetAllFailure) forgetAllFolder_.reset();
}

}  // namespace vellox::receiver
