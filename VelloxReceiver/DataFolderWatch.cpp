#include "VelloxReceiver/DataFolderWatch.h"

#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/TrustAuthority.h"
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

DataFolderWatch::DataFolderWatch(DataFolderOwner& owner, platform::SerialQueue& queue,
                                 const ReceiverConfiguration& configuration,
                                 const ReceiverServices& services, const bool& running,
                                 ReceiverStatus& status, LinkCredentials& credentials,
                                 std::weak_ptr<bool> life)
    : owner_(owner), queue_(queue), configuration_(configuration), services_(services),
      running_(running), status_(status), credentials_(credentials), life_(std::move(life)) {}

DataFolderWatch::~DataFolderWatch() = default;

void DataFolderWatch::follow() {
    if (watch_ || !services_.folderWatcher) return;
    std::shared_ptr<platform::SecretStore> store;
    try {
        store = quic::KeychainScope{services_.secrets, services_.openSecrets}.store();
    } catch (const std::exception&) {
        return;  // no store: the trust problem says so already
    }
    const std::string where =
        store->location(MacLinkKeychain::trustService, configuration_.keychain.trustAccount);
    if (where.empty()) return;
    store_ = std::move(store);
    folder_ = std::filesystem::path(where).parent_path();
    // The link identity's items live in the same store, so the same watch follows them.
    watch_ = services_.folderWatcher(queue_, {folder_}, trustBookQuietNanos,
                                     guarded([this] { changed(); }));
}

void DataFolderWatch::stop() {
    watch_.reset();
    writesLook_.reset();
}

std::function<void()> DataFolderWatch::guarded(std::function<void()> step) const {
    return [life = life_, step = std::move(step)] {
        const auto alive = life.lock();
        if (alive && *alive) step();
    };
}

void DataFolderWatch::settle(ReceiverStatus& next,
                             const std::function<bool(int64_t device)>& cableAttached,
                             bool wifiRunning) {
    problems_.settle(next, cableAttached, wifiRunning);
    if (!running_ || !problems_.awaitsWrites()) {
        writesLook_.reset();
    } else if (!writesLook_) {
        writesLook_ = queue_.repeating(queue_.now() + writesLookNanos, writesLookNanos,
                                       guarded([this] { lookAtWrites(); }));
    }
}

void DataFolderWatch::lookAtWrites() {
    std::optional<int32_t> refusal;
    try {
        refusal =
            quic::KeychainScope{services_.secrets, services_.openSecrets}.store()->writeRefusal();
    } catch (const std::exception&) {
        return;
    }
    if (refusal != 0) return;
    problems_.folderTakesWrites(status_);
    owner_.publishStatus();
}

void DataFolderWatch::useBookStore(std::shared_ptr<quic::KeychainTrustBookStore> store) {
    bookStore_ = std::move(store);
}

void DataFolderWatch::reportTrustProblem(std::string problem) {
    status_.trustProblem = std::move(problem);
    // Without Wi-Fi the problem is the cable's: it refuses every link until it is mended.
    trustLine(ReceiverLogLevel::error,
              (configuration_.wifi ? "Wi-Fi: " : "USB: ") + *status_.trustProblem);
}

void DataFolderWatch::trustLine(ReceiverLogLevel level, const std::string& text) {
    owner_.log(level, text);
    owner_.diagnostic(ReceiverDiagnostic::trust(text, level));
}

void DataFolderWatch::reportDamagedIdentity(const quic::LinkIdentityError& error) {
    // Kept as it is: a new identity would leave every iPad that trusts this computer unable to
    // recognise it. Only the user's Forget all iPads starts again.
    std::string problem = "This computer's link identity is damaged (" + error.text() + "). " +
                          configuration_.startAgain +
                          " to make a new one; every iPad then pairs again.";
    // Said once: the folder's watch looks again at every change there.
    if (problems_.identityDamaged && status_.trustProblem == problem) return;
    problems_.identityDamaged = true;
    reportTrustProblem(std::move(problem));
}

void DataFolderWatch::changed() {
    if (!credentials_.trust || !running_) return;
    // Another receiver's identity and list are not this one's to follow: it stops instead, as
    // soon as its lock's keeper sees who took the folder.
    if (services_.dataFolderTaken && services_.dataFolderTaken()) return;
    // A folder moved away for a while (a sync or backup tool) is no forget: what cannot be found
    // there is not read as an empty list, and nothing is made in its place.
    const std::shared_ptr<platform::SecretStore> store = store_;
    const quic::KeychainScope scope{services_.secrets, services_.openSecrets};
    // What was trusted before, to say which iPads the list read now trusts besides.
    const link::TrustBook before = credentials_.trust->records();
    // A folder is this computer's only while it holds the link identity in use: one put back
    // empty, or with the list alone, is not read as an emptied list (or a shorter one). Nor is
    // one back from away without the list it held. A damaged identity removed is another
    // program's start over (the probe's trust forget): its follower makes a new one.
    std::optional<StoredIdentity> identity;
    const auto identityThere = [&] {
        identity =
            storedIdentity(credentials_.identity, configuration_.keychain.identityLabel, scope);
        return *identity != StoredIdentity::missing || problems_.identityDamaged;
    };
    const auto listThere = [this, &store] {
        try {
            return store->find(MacLinkKeychain::trustService, configuration_.keychain.trustAccount)
                .has_value();
        } catch (const std::exception&) {
            return true;  // there but unreadable: the load says so
        }
    };
    const auto folderThere = [&] {
        if (!store) return true;
        if (!store->isPresent() || !identityThere()) return false;
        if (!problems_.folderAway() || before.records().empty()) return true;
        return listThere();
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
            owner_.log(ReceiverLogLevel::warning,
                       "The trusted-iPad list changed but could not be read (" +
                           std::string(error.what()) + "); the list in use is kept.");
        }
        // The link identity beside it is looked at all the same.
        followIdentity();
        owner_.publishStatus();
        return;
    }
    if (!untrusted) {
        if (store && store->isPresent()) {
            const bool identityMissing = !identityThere();
            backWithout(!before.records().empty() && !listThere(), identityMissing);
        } else {
            problems_.folderBackWithout.clear();
            if (!problems_.saidDataFolderGone) {
                trustLine(ReceiverLogLevel::warning,
                          "The data folder " + folder_.string() +
                              " is gone; the trusted-iPad list and link identity in use are kept "
                              "until it is back.");
            }
            problems_.saidDataFolderGone = true;
        }
        folderIs(problems_.folderAway());
        owner_.publishStatus();
        return;
    }
    if (problems_.trustListDamaged) {
        // Readable again (put back from a backup, or written whole by a pairing here).
        problems_.trustListDamaged = false;
        if (status_.trustProblem == damagedTrustListProblem()) status_.trustProblem.reset();
        trustLine(ReceiverLogLevel::info, "The trusted-iPad list can be read again.");
    }
    // Back, as it holds the link identity in use: the folder counted as away until then. One
    // holding another identity is said by its follower, as another program's.
    bool cameBack = false;
    if (problems_.folderAway()) {
        problems_.saidDataFolderGone = false;
        problems_.folderBackWithout.clear();
        cameBack = identity == StoredIdentity::inUse;
        if (cameBack)
            trustLine(ReceiverLogLevel::info, "The data folder " + folder_.string() + " is back.");
    }
    folderIs(std::nullopt);
    for (const link::TrustRecord& record : *untrusted) {
        owner_.log(ReceiverLogLevel::info,
                   LinkOutcomeNames::peer(record.label, record.fingerprint) +
                       " is no longer trusted: another program changed the "
                       "trusted-iPad list.");
    }
    // A folder put back (by a sync or backup tool) may trust iPads this receiver let go or never
    // had: each is said, as one let go is.
    const link::TrustBook now = credentials_.trust->records();
    for (const link::TrustRecord& record : now.records()) {
        if (before.record(record.fingerprint)) continue;
        owner_.log(ReceiverLogLevel::info,
                   LinkOutcomeNames::peer(record.label, record.fingerprint) +
                       (cameBack
                            ? " is trusted again: the data folder " + folder_.string() +
                                  " came back with it."
                            : " is trusted now: another program changed the trusted-iPad list."));
    }
    if (!untrusted->empty()) owner_.dropLinksOf(*untrusted);
    followIdentity();
    owner_.publishStatus();
}

bool DataFolderWatch::backWithout(bool listMissing, bool identityMissing) {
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
              "The data folder " + folder_.string() + " is there again without " + missing +
                  "; what is in use is kept, but unless the folder that holds " +
                  (listMissing && identityMissing ? "them" : "it") + " is put back before " +
                  configuration_.programName + " quits, every iPad pairs again after " +
                  configuration_.programName + " starts next.");
    return true;
}

void DataFolderWatch::folderIs(const std::optional<std::string>& state) {
    problems_.folderFound(status_, state);
    keepIdentityBesideList();
}

void DataFolderWatch::keepIdentityBesideList() {
    if (!bookStore_) return;
    std::optional<quic::KeychainTrustBookStore::IdentityInUse> identity;
    if (credentials_.identity)
        identity = {configuration_.keychain.identityLabel, credentials_.identity->fingerprint()};
    bookStore_->keepBeside(std::move(identity));
    // A folder back without what it held takes no save: merged into it, a list would hold only
    // what this receiver changed.
    bookStore_->holdWhileLacking(problems_.folderBackWithout.empty()
                                     ? std::nullopt
                                     : std::optional(problems_.folderBackWithout));
}

void DataFolderWatch::identityMadeAnew() {
    const std::vector<link::TrustRecord> paired = credentials_.trust->records().records();
    problems_.mustPairAgain = paired;
    if (paired.empty()) return;
    std::string names;
    for (std::size_t i = 0; i < paired.size(); ++i) {
        if (i > 0) names += i + 1 == paired.size() ? " and " : ", ";
        names += LinkOutcomeNames::peer(paired[i].label, paired[i].fingerprint);
    }
    owner_.log(ReceiverLogLevel::warning, "This computer's link identity is new: " + names +
                                              (paired.size() == 1 ? " knows" : " know") +
                                              " only the one before and must pair again.");
    // The public line names no iPad.
    const std::string count =
        paired.size() == 1 ? "1 iPad" : std::to_string(paired.size()) + " iPads";
    owner_.diagnostic(ReceiverDiagnostic::trust("This computer's link identity is new: " + count +
                                                    " paired with the one before must pair again.",
                                                ReceiverLogLevel::warning));
}

std::optional<std::string> DataFolderWatch::awayText(bool anyTrusted) const {
    const auto away = problems_.folderAway();
    if (!away) return std::nullopt;
    const std::string& program = configuration_.programName;
    const std::string folder = "The data folder " + folder_.string();
    std::string text;
    if (!problems_.folderBackWithout.empty()) {
        const std::string holds =
            "the folder that holds " +
            std::string(away->find(" and ") != std::string::npos ? "them" : "it");
        text = folder + " is there again without " + *away +
               ": no pairing or Forget can be stored in it";
        text += anyTrusted ? ", and unless " + holds + " is put back before " + program +
                                 " quits, every iPad pairs again after " + program + " starts next."
                           : " until " + holds + " is put back.";
        return text;
    }
    text =
        folder + " is gone: no pairing or Forget can be stored until it is put back where it was";
    text += anyTrusted ? ", and unless it is back before " + program +
                             " quits, every iPad pairs again after " + program + " starts next."
                       : ".";
    return text;
}

std::vector<std::string> DataFolderWatch::mustPairAgain() {
    auto& waiting = problems_.mustPairAgain;
    if (waiting.empty() || !credentials_.trust) return {};
    // Linked with the identity in use, or no longer trusted: nothing is left to do for it.
    const std::vector<link::PeerFingerprint> linked = owner_.linkedPeers();
    const link::TrustBook book = credentials_.trust->records();
    std::erase_if(waiting, [&](const link::TrustRecord& record) {
        return std::find(linked.begin(), linked.end(), record.fingerprint) != linked.end() ||
               !book.record(record.fingerprint);
    });
    std::vector<std::string> labels;
    for (const link::TrustRecord& record : waiting)
        labels.push_back(record.label);
    return labels;
}

std::string DataFolderWatch::damagedTrustListProblem() const {
    return "The trusted-iPad list is damaged. " + configuration_.startAgain + " to start again.";
}

void DataFolderWatch::reportDamagedTrustList() {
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

void DataFolderWatch::followIdentity() {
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
        const bool folderThere = !store_ || store_->isPresent();
        if (problems_.identityDamaged && folderThere) {
            problems_.identityDamaged = false;
            status_.trustProblem.reset();
            credentials_.identity.reset();
            trustLine(ReceiverLogLevel::info,
                      "The damaged link identity was removed; a new one is made.");
            owner_.loadIdentityAndTrust();
            owner_.linksStartAgain();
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
    keepIdentityBesideList();
    trustLine(
        ReceiverLogLevel::info,
        "Another program replaced this computer's link identity; the links start again with its "
        "fingerprint " +
            credentials_.identity->fingerprint().shortText() + ".");
    // The Wi-Fi server presents the identity and each cable link was proven with it.
    owner_.linksStartAgain();
}

}  // namespace vellox::receiver
