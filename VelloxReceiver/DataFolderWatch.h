#pragma once

#include "Platform/FolderWatcher.h"
#include "Platform/SecretStore.h"
#include "Platform/SerialQueue.h"
#include "VelloxLink/TrustBook.h"
#include "VelloxReceiver/RouteOwner.h"
#include "VelloxReceiver/TrustProblems.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellox::quic {
class KeychainTrustBookStore;
class LinkIdentityError;
}  // namespace vellox::quic

namespace vellox::receiver {

// What the data folder's watch asks of the receiver that owns it, besides what a route asks: the
// links it owns are the receiver's to start again or drop.
class DataFolderOwner : public RouteOwner {
public:
    // This computer's link identity in use changed: the Wi-Fi server presents it and each cable
    // link was proven with the one before, so every link starts again (while running).
    virtual void linksStartAgain() = 0;
    // These iPads are no longer trusted: their links go now.
    virtual void dropLinksOf(const std::vector<link::TrustRecord>& untrusted) = 0;
    // The iPads linked now, on either route, with the identity in use.
    virtual std::vector<link::PeerFingerprint> linkedPeers() const = 0;
};

// The data folder followed on disk while the receiver runs, and what is wrong with the link
// identity and trusted-iPad list kept in it. Another program on the same folder (tablet-probe's
// trust forget, a second receiver, a hand edit) may change the list or the identity: an iPad it
// forgot loses its link here too, an identity replaced is taken up. A folder that goes away for a
// while (a sync or backup tool) is no forget: what is in use is kept, nothing is made in its
// place, no save goes where the identity in use is not, and the status says so until it is back.
// Each problem is said once, and each failure the folder caused goes once its cause has gone.
//
// Lives on the receiver queue, with the folder's watcher; it changes the receiver's credentials
// and the trust fields of its live status, and publishes through its owner.
class DataFolderWatch {
public:
    DataFolderWatch(DataFolderOwner& owner, platform::SerialQueue& queue,
                    const ReceiverConfiguration& configuration, const ReceiverServices& services,
                    const bool& running, ReceiverStatus& status, LinkCredentials& credentials,
                    std::weak_ptr<bool> life);
    ~DataFolderWatch();

    DataFolderWatch(const DataFolderWatch&) = delete;
    DataFolderWatch& operator=(const DataFolderWatch&) = delete;

    // Starts watching the folder the list is kept in (nothing when the store keeps it nowhere a
    // person can go); stop ends it.
    void follow();
    void stop();
    // The store of the list in use, told what a save must find beside it from now on.
    void useBookStore(std::shared_ptr<quic::KeychainTrustBookStore> store);
    // Tells the list's store the identity in use and what the folder lacks, so that no save goes
    // where they are not.
    void keepIdentityBesideList();
    // A new link identity was made while the list names iPads: said, and kept for the status
    // until each of them links with it.
    void identityMadeAnew();

    // Keeps a link identity or trust list problem in the status and logs it once.
    void reportTrustProblem(std::string problem);
    // A line about this computer's link identity or trust list, which names no iPad: logged, and
    // given to the app's log too as a diagnostic in the same words.
    void trustLine(ReceiverLogLevel level, const std::string& text);
    // The stored link identity cannot be read (at start, or found so while running): said once,
    // kept until Forget all iPads replaces it.
    void reportDamagedIdentity(const quic::LinkIdentityError& error);
    // The stored trusted-iPad list was found damaged while the one in use serves on.
    void reportDamagedTrustList();
    std::string damagedTrustListProblem() const;

    // The status's words for the data folder while it is away.
    std::optional<std::string> awayText(bool anyTrusted) const;
    // The labels of the iPads that must pair again, less those that linked since or are no longer
    // trusted.
    std::vector<std::string> mustPairAgain();

    // Drops from a rebuilt status each failure whose iPad or question is gone (TrustProblems), and
    // asks the folder every two seconds whether it takes writes again while a failure of a write
    // it refused stands (a disk made writable again is seen by no watch), so that failure goes
    // with its cause.
    void settle(ReceiverStatus& next, const std::function<bool(int64_t device)>& cableAttached,
                bool wifiRunning);

    TrustProblems& problems() { return problems_; }
    const TrustProblems& problems() const { return problems_; }

    static constexpr uint64_t writesLookNanos = 2'000'000'000;

private:
    // Runs the step only while the receiver lives.
    std::function<void()> guarded(std::function<void()> step) const;
    void changed();
    void lookAtWrites();
    void followIdentity();
    // Whether the folder, back after it was gone, lacks the list or the identity in use (as
    // told); says so once for what it lacks.
    bool backWithout(bool listMissing, bool identityMissing);
    // The data folder as the watch found it (TrustProblems::folderState's words; nothing: there
    // with what is in use): the failures it no longer explains go, and the list's store is told.
    void folderIs(const std::optional<std::string>& state);

    DataFolderOwner& owner_;
    platform::SerialQueue& queue_;
    const ReceiverConfiguration& configuration_;
    const ReceiverServices& services_;
    const bool& running_;
    ReceiverStatus& status_;
    LinkCredentials& credentials_;
    std::weak_ptr<bool> life_;
    std::unique_ptr<platform::FolderWatcher> watch_;
    std::shared_ptr<platform::SecretStore> store_;
    std::shared_ptr<quic::KeychainTrustBookStore> bookStore_;
    std::filesystem::path folder_;
    TrustProblems problems_;
    // Armed while a failure of a write the folder refused stands.
    std::unique_ptr<platform::QueueSource> writesLook_;
};

}  // namespace vellox::receiver
