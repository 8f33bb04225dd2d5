// The trust book followed on disk: another program on the same data folder (tablet-probe's trust
// forget, a second receiver, a hand edit) may change it while this receiver runs, and an iPad it
// forgot must not keep its link or be let in again here.

#include "VelloxReceiver/TabletReceiver.h"

#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxReceiver/LinkOutcomeNames.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace vellox::receiver {

namespace {

// A save is a temporary file renamed over the book: one look once the folder is quiet.
constexpr uint64_t trustBookQuietNanos = 100'000'000;

// What the data folder holds of this computer's link identity, against the one in use (none in
// use counts as in use).
enum class StoredIdentity { inUse, missing, another, unreadable };

StoredIdentity storedIdentity(const std::optional<quic::LinkIdentity>& inUse,
                              const std::string& label, const quic::KeychainScope& scope) {
    if (!inUse) return StoredIdentity::inUse;
    try {
        const auto stored = quic::LinkIdentityStore::find(label, inUse->commonName(), scope);
        if (!stored) return StoredIdentity::missing;
        return stored->fingerprint() == inUse->fingerprint() ? StoredIdentity::inUse
                                                             : StoredIdentity::another;
    } catch (const std::exception&) {
        // There but unreadable (or the store failed): the identity's follower says so.
        return StoredIdentity::unreadable;
    }
}

}  // namespace

void TabletReceiver::followTrustBook() {
    if (trustBookWatch_ || !services_.folderWatcher) return;
    std::shared_ptr<platform::SecretStore> store;
    try {
        store = quic::KeychainScope{services_.secrets, services_.openSecrets}.store();
    } catch (const std::exception&) {
        return;  // no store: the trust problem says so already
    }
    const std::string where =
        store->location(MacLinkKeychain::trustService, configuration_.keychain.trustAccount);
    if (where.empty()) return;
    trustBookStore_ = std::move(store);
    trustBookFolder_ = std::filesystem::path(where).parent_path();
    // The link identity's items live in the same store, so the same watch follows them.
    trustBookWatch_ = services_.folderWatcher(queue_, {trustBookFolder_}, trustBookQuietNanos,
                                              guarded([this] { trustBookChanged(); }));
}

void TabletReceiver::trustBookChanged() {
    if (!credentials_.trust || !running_) return;
    // Another receiver's identity and list are not this one's to follow: it stops instead, as
    // soon as its lock's keeper sees who took the folder.
    if (services_.dataFolderTaken && services_.dataFolderTaken()) return;
    // A folder moved away for a while (a sync or backup tool) is no forget: what cannot be found
    // there is not read as an empty list, and nothing is made in its place.
    const std::shared_ptr<platform::SecretStore> store = trustBookStore_;
    const quic::KeychainScope scope{services_.secrets, services_.openSecrets};
    // What was trusted before, to say which iPads the list read now trusts besides.
    const link::TrustBook before = credentials_.trust->records();
    // A folder back from away without the list it held is not read as an emptied list either.
    const auto folderThere = [this, &store, &before] {
        if (!store) return true;
        if (!store->isPresent()) return false;
        if (!problems_.saidDataFolderGone || before.records().empty()) return true;
        try {
            return store->find(MacLinkKeychain::trustService, configuration_.keychain.trustAccount)
                .has_value();
        } catch (const std::exception&) {
            return true;  // there but unreadable: the load says so
        }
    };
    std::optional<std::vector<link::TrustRecord>> untrusted;
    try {
        // Under the authority's lock: no pairing or forgetting here comes in between.
        untrusted = credentials_.trust->reload(folderThere);
    } catch (const std::exception& error) {
        const auto* store = dynamic_cast<const quic::TrustStoreError*>(&error);
        if (store && store->kind() == quic::TrustStoreError::Kind::unreadable) {
            reportDamagedTrustList();
        } else {
            log(ReceiverLogLevel::warning, "The trusted-iPad list changed but could not be read (" +
                                               std::string(error.what()) +
                                               "); the list in use is kept.");
        }
        // The link identity beside it is looked at all the same.
        followIdentity();
        publishStatus();
        return;
    }
    if (!untrusted) {
        if (store && store->isPresent()) {
            folderBackWithout(true, storedIdentity(credentials_.identity,
                                                   configuration_.keychain.identityLabel,
                                                   scope) == StoredIdentity::missing);
            return;
        }
        problems_.folderBackWithout.clear();
        if (!problems_.saidDataFolderGone) {
            trustLine(ReceiverLogLevel::warning, "The data folder " + trustBookFolder_.string() +
                                                     " is gone; the trusted-iPad list and link "
                                                     "identity in use are kept until it is back.");
        }
        problems_.saidDataFolderGone = true;
        return;
    }
    if (problems_.trustListDamaged) {
        // Readable again (put back from a backup, or written whole by a pairing here).
        problems_.trustListDamaged = false;
        if (status_.trustProblem == damagedTrustListProblem()) status_.trustProblem.reset();
        trustLine(ReceiverLogLevel::info, "The trusted-iPad list can be read again.");
    }
    // Back only when it holds the link identity in use: one without it is said as such, and the
    // folder counts as away until the identity is there again.
    bool cameBack = false;
    if (problems_.saidDataFolderGone) {
        const StoredIdentity identity =
            storedIdentity(credentials_.identity, configuration_.keychain.identityLabel, scope);
        if (!folderBackWithout(false, identity == StoredIdentity::missing)) {
            problems_.saidDataFolderGone = false;
            problems_.folderBackWithout.clear();
            // One holding another identity is said by its follower, as another program's.
            cameBack = identity == StoredIdentity::inUse;
            if (cameBack)
                trustLine(ReceiverLogLevel::info,
                          "The data folder " + trustBookFolder_.string() + " is back.");
        }
    }
    for (const link::TrustRecord& record : *untrusted) {
        log(ReceiverLogLevel::info, LinkOutcomeNames::peer(record.label, record.fingerprint) +
                                        " is no longer trusted: another program changed the "
                                        "trusted-iPad list.");
    }
    // A folder put back (by a sync or backup tool) may trust iPads this receiver let go or never
    // had: each is said, as one let go is.
    const link::TrustBook now = credentials_.trust->records();
    for (const link::TrustRecord& record : now.records()) {
        if (before.record(record.fingerprint)) continue;
        log(ReceiverLogLevel::info,
            LinkOutcomeNames::peer(record.label, record.fingerprint) +
                (cameBack ? " is trusted again: the data folder " + trustBookFolder_.string() +
                                " came back with it."
                          : " is trusted now: another program changed the trusted-iPad list."));
    }
    if (!untrusted->empty()) dropLinksOfUntrusted(*untrusted);
    followIdentity();
    publishStatus();
}

bool TabletReceiver::folderBackWithout(bool listMissing, bool identityMissing) {
    if (!listMissing && !identityMissing) return false;
    const std::string missing = listMissing && identityMissing
                                    ? "the trusted-iPad list and this computer's link identity"
                                : listMissing ? "the trusted-iPad list"
                                              : "this computer's link identity";
    // Said once for what it lacks. What is in use is kept: the next start would pair every iPad
    // again without it, unless the folder that holds it is put back first.
    if (problems_.folderBackWithout == missing) return true;
    problems_.folderBackWithout = missing;
    trustLine(ReceiverLogLevel::warning,
              "The data folder " + trustBookFolder_.string() + " is there again without " +
                  missing + "; what is in use is kept, but unless the folder that holds " +
                  (listMissing && identityMissing ? "them" : "it") + " is put back before " +
                  configuration_.programName + " quits, every iPad pairs again after " +
                  configuration_.programName + " starts next.");
    return true;
}

std::string TabletReceiver::damagedTrustListProblem() const {
    return "The trusted-iPad list is damaged. " + configuration_.startAgain + " to start again.";
}

void TabletReceiver::reportDamagedTrustList() {
    // Damaged where it is kept: the list in use goes on serving the links, but the next start
    // could not load it and would refuse every iPad, so it is said now as it would be then (a
    // save is a rename, so what is read here is never half written). Said once: the folder's
    // watch looks again at every change there.
    if (problems_.trustListDamaged) return;
    problems_.trustListDamaged = true;
    // A damaged link identity, said already, keeps its words: the same Forget all mends both.
    if (status_.trustProblem) return;
    reportTrustProblem(damagedTrustListProblem());
}

void TabletReceiver::followIdentity() {
    // Without an identity in use the trust problem stands; starting again mends it.
    if (!credentials_.identity) return;
    std::optional<quic::LinkIdentity> stored;
    try {
        stored = quic::LinkIdentityStore::find(
            configuration_.keychain.identityLabel, credentials_.identity->commonName(),
            quic::KeychainScope{services_.secrets, services_.openSecrets});
    } catch (const quic::LinkIdentityError& error) {
        // Damaged where it is kept: the one in use goes on serving the links, but the next start
        // could not load it, so it is said now as it would be then (a save is a rename, so what
        // is read here is never half written).
        if (error.kind() == quic::LinkIdentityError::Kind::damaged) reportDamagedIdentity(error);
        return;
    } catch (const std::exception&) {
        return;  // the store cannot be read now: the one in use stays
    }
    if (!stored) {
        // Removed while damaged, with the folder there: another program started again (the
        // probe's trust forget), so a new one is made now, as the next start would make it, and
        // the iPads paired from now on stay paired after it.
        const bool folderThere = !trustBookStore_ || trustBookStore_->isPresent();
        if (problems_.identityDamaged && folderThere) {
            problems_.identityDamaged = false;
            status_.trustProblem.reset();
            credentials_.identity.reset();
            trustLine(ReceiverLogLevel::info,
                      "The damaged link identity was removed; a new one is made.");
            loadIdentityAndTrust();
            wifi_.stop();
            cable_.stop();
            if (running_) applyRoutes();
        }
        // Otherwise gone perhaps with its folder, for a while: the one in use stays.
        return;
    }
    if (problems_.identityDamaged) {
        // Readable again (put back from a backup, or replaced): nothing is left to mend.
        problems_.identityDamaged = false;
        status_.trustProblem.reset();
        trustLine(ReceiverLogLevel::info, "This computer's link identity can be read again.");
    }
    if (stored->fingerprint() == credentials_.identity->fingerprint()) return;
    credentials_.identity = std::move(*stored);
    trustLine(
        ReceiverLogLevel::info,
        "Another program replaced this computer's link identity; the links start again with its "
        "fingerprint " +
            credentials_.identity->fingerprint().shortText() + ".");
    // The Wi-Fi server presents the identity and each cable link was proven with it.
    wifi_.stop();
    cable_.stop();
    applyRoutes();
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
