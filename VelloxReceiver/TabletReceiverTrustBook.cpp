// The trust book followed on disk: another program on the same data folder (tablet-probe's trust
// forget, a second receiver, a hand edit) may change it while this receiver runs, and an iPad it
// forgot must not keep its link or be let in again here.

#include "VelloxReceiver/TabletReceiver.h"

#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxReceiver/LinkOutcomeNames.h"

#include <algorithm>
#include <filesystem>

namespace vellox::receiver {

namespace {

// A save is a temporary file renamed over the book: one look once the folder is quiet.
constexpr uint64_t trustBookQuietNanos = 100'000'000;

}  // namespace

void TabletReceiver::followTrustBook() {
    if (trustBookWatch_ || !services_.folderWatcher) return;
    std::string where;
    try {
        where = quic::KeychainScope{services_.secrets, services_.openSecrets}.store()->location(
            MacLinkKeychain::trustService, configuration_.keychain.trustAccount);
    } catch (const std::exception&) {
        return;  // no store: the trust problem says so already
    }
    if (where.empty()) return;
    const std::filesystem::path folder = std::filesystem::path(where).parent_path();
    trustBookWatch_ = services_.folderWatcher(queue_, {folder}, trustBookQuietNanos,
                                              guarded([this] { trustBookChanged(); }));
}

void TabletReceiver::trustBookChanged() {
    if (!credentials_.trust || !running_) return;
    std::vector<link::TrustRecord> untrusted;
    try {
        // Under the authority's lock: no pairing or forgetting here comes in between.
        untrusted = credentials_.trust->reload();
    } catch (const std::exception& error) {
        log(ReceiverLogLevel::warning, "The trusted-iPad list changed but could not be read (" +
                                           std::string(error.what()) +
                                           "); the list in use is kept.");
        return;
    }
    for (const link::TrustRecord& record : untrusted) {
        log(ReceiverLogLevel::info, LinkOutcomeNames::peer(record.label, record.fingerprint) +
                                        " is no longer trusted: another program changed the "
                                        "trusted-iPad list.");
    }
    if (!untrusted.empty()) dropLinksOfUntrusted(untrusted);
    publishStatus();
}

void TabletReceiver::dropLinksOfUntrusted(const std::vector<link::TrustRecord>& untrusted) {
    const auto forgotten = [&untrusted](const link::PeerFingerprint& fingerprint) {
        return std::any_of(untrusted.begin(), untrusted.end(), [&](const link::TrustRecord& r) {
            return r.fingerprint == fingerprint;
        });
    };
    if (wifi_.server()) {
        const auto peers = wifi_.peers();
        for (const auto& [peer, certificate] : peers) {
            if (wifi_.server() && forgotten(certificate.fingerprint))
                wifi_.server()->disconnect(peer, link::ControlRecord::GoodbyeReason::shutdown);
        }
    }
    // A cable link is checked against the book at every tick; this one closes it now.
    cable_.tick();
}

}  // namespace vellox::receiver
