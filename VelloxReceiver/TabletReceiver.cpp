/*
 * Builds the receiver around its pen input core, starts and stops the cable and Wi-Fi routes with
 * their timers, and loads the credentials those routes read. Input is enabled in the core while
 * the owner's switch and the posting permission both allow it; the suspend gate separately decides
 * whether start may run. Closing keeps an order: held output is released, iPads may be told why,
 * then the links stop. Display changes are read on a separate queue when one is given and applied
 * on the receiver's own. Failures while loading credentials are reported as trust problems instead
 * of reaching the caller.
 */
#include "VelloxReceiver/TabletReceiver.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputCore/SpikeReceiverLimits.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemErrorText.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxReceiver/LinkOutcomeWords.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <utility>

namespace vellox::receiver {

namespace {

// The trust problem of an identity or list that could not be loaded or kept, around what went
// wrong.
std::string unavailable(const std::string& description) {
    return "Link identity unavailable (" + description + ").";
}

}  // namespace

std::string_view TabletReceiver::bonjourServiceType() {
    return link::LinkProtocol::serviceType;
}

// The routes and the folder watch take references to members such as the status and the
// credentials, so those must stay declared ahead of them in the class. The core does not exist
// until the body runs, so nothing called from the initialisers may use it.
TabletReceiver::TabletReceiver(platform::SerialQueue& queue, ReceiverConfiguration configuration,
                               ReceiverServices services, PermissionCheck permissionCheck,
                               SessionCheck sessionCheck, EventHandler onEvent)
    : queue_(queue), onEvent_(std::move(onEvent)), configuration_(std::move(configuration)),
      services_(std::move(services)), permissionCheck_(std::move(permissionCheck)),
      sessionCheck_(std::move(sessionCheck)),
      statusPublisher_(
          status_, [this](ReceiverStatus& next, uint64_t now) { rebuildStatus(next, now); },
          [this](const ReceiverEvent& event) { emit(event); }),
      folder_(*this, queue_, configuration_, services_, running_, status_, credentials_, life_),
      cable_(routeContext()), wifi_(routeContext()) {
    // Nothing is kept when the main display cannot be measured.
    const probe::DisplayRect main = services_.desktop->mainDisplay();
    coreSink_ = std::make_shared<TypingFailureWitness>(services_.sink);
    core_ = std::make_unique<Core>(probe::SpikeReceiverLimits{}, coreSink_,
                                   configuration_.allowedApps, main);
    // Nothing is held yet, so there is nothing to release.
    (void)core_->setDisplays(main, services_.desktop->allDisplays());
    core_->setAllowedShortcuts(configuration_.allowedShortcuts);
    core_->setAllowedChords(configuration_.allowedChords);
    (void)core_->setInputEnabled(false);
    // A new X server may have other displays. They are asked for once the post that found it has
    // returned.
    services_.desktop->setReplaced(
        [this] { queue_.post(guarded([this] { refreshDisplays("display changed"); })); });
}

TabletReceiver::~TabletReceiver() {
    // Timers and the services hold the receiver weakly; the owner stops it before this.
    *life_ = false;
    // The callback holds a plain `this` and calls guarded on it before any check of life_, so it
    // has to be taken out of the desktop here.
    services_.desktop->setReplaced({});
    ticksRunning_ = false;
    tenthTick_.reset();
    halfTick_.reset();
    countdownWake_.reset();
}

// Hands out references to the receiver's own members, not copies, so a route sees each later
// change. life_ becomes a weak pointer here, so a context does not prolong the receiver's life.
RouteContext TabletReceiver::routeContext() {
    return RouteContext{queue_,  *this,      configuration_, services_,     running_,
                        status_, ownership_, credentials_,   *penArrivals_, life_};
}

// Both routes stop even when the receiver is not running; they come back only if it is.
void TabletReceiver::linksStartAgain() {
    wifi_.stop();
    cable_.stop();
    if (running_) applyRoutes();
}

void TabletReceiver::dropLinksOf(const std::vector<link::TrustRecord>& untrusted) {
    const auto forgotten = [&untrusted](const link::PeerFingerprint& fingerprint) {
        return std::any_of(untrusted.begin(), untrusted.end(), [&](const link::TrustRecord& r) {
            return r.fingerprint == fingerprint;
        });
    };
    if (wifi_.server()) {
        // A copy, because disconnect can call back synchronously and change the route's own peers
        // during the loop. The server is looked up again on each pass for the same reason.
        const auto peers = wifi_.peers();
        for (const auto& [peer, certificate] : peers) {
            if (wifi_.server() && forgotten(certificate.fingerprint))
                wifi_.server()->disconnect(peer, link::ControlRecord::GoodbyeReason::shutdown);
        }
    }
    // A cable link is checked against the book at every tick; this one closes it now.
    cable_.tick();
}

// An iPad linked by Wi-Fi and by cable at once is listed twice. A cable counts once it is
// established and its peer is proven.
std::vector<link::PeerFingerprint> TabletReceiver::linkedPeers() const {
    std::vector<link::PeerFingerprint> linked;
    for (const auto& [peer, certificate] : wifi_.peers())
        linked.push_back(certificate.fingerprint);
    for (const auto& cable : cable_.cables().links()) {
        if (!cable_.cables().isEstablished(cable)) continue;
        if (auto proven = cable_.cables().provenPeer(cable)) linked.push_back(*proven);
    }
    return linked;
}

std::function<void()> TabletReceiver::guarded(std::function<void()> step) {
    return routeContext().guarded(std::move(step));
}

void TabletReceiver::emit(const ReceiverEvent& event) {
    if (onEvent_) onEvent_(event);
}

void TabletReceiver::applyNaturalScrolling() {
    core_->setNaturalScrolling(services_.desktop->naturalScrolling());
}

void TabletReceiver::start() {
    if (running_ || gate_.suspended) return;
    // Set before anything below runs, since the routes read this flag by reference.
    running_ = true;
    diagnostic(ReceiverDiagnostic::started());
    // Without a permission check, posting counts as not allowed.
    const bool allowed = permissionCheck_ ? permissionCheck_() : false;
    if (allowed != postingAllowed_) {
        // postingAllowed_ begins false, so the first start with permission granted passes through
        // the gate and can open input; an unchanged answer leaves the gate alone.
        postingAllowed_ = allowed;
        applyInputGate(ReceiverDiagnostic::InputReason::notPermitted);
    }
    applyNaturalScrolling();
    // Has to precede applyRoutes, so that the routes find the identity and trust book in place
    // when they start.
    loadIdentityAndTrust();
    folder_.follow();
    wifi_.startPathMonitor();
    applyRoutes();
    armTimers();
    publishStatus();
}

// Must run before stop: it needs running_ still true to give "receiver stopped" as the reason, and
// stop itself releases nothing the core holds.
void TabletReceiver::releaseForStop() {
    const Release release = core_->releaseAll();
    releaseHeldOutput(release, running_ ? std::optional<std::string_view>("receiver stopped")
                                        : std::nullopt);
    // The texts cut short owe no answer: the links are about to go.
    while (core_->takeTypingInterruption()) {
    }
}

void TabletReceiver::stop() {
    if (running_) diagnostic(ReceiverDiagnostic::stopped());
    // Cleared before the routes stop, because they may call back synchronously while closing and
    // should then find the receiver no longer running.
    running_ = false;
    folder_.stop();
    wifi_.stopPathMonitor();
    wifi_.stop();
    cable_.stop();
    ticksRunning_ = false;
    tenthTick_.reset();
    halfTick_.reset();
    countdownWake_.reset();
    timing_.clearLost();
    publishStatus();
}

void TabletReceiver::shutdown() {
    releaseForStop();
    stop();
}

void TabletReceiver::stopSynchronously() {
    queue_.runSync([this] { shutdown(); });
}

// The gate is suspended even when the receiver was not running, so a later start is refused until
// resume. The notice goes out after the release and before stop, while there are still links to
// carry it.
uint64_t TabletReceiver::suspend(std::optional<framing::MacAway::Reason> reason) {
    uint64_t epoch = 0;
    queue_.runSync([&] {
        epoch = gate_.suspend();
        const bool wasRunning = running_;
        releaseForStop();
        if (reason && wasRunning) tellPeersWhyClosing(*reason);
        stop();
    });
    return epoch;
}

void TabletReceiver::tellPeersWhyClosing(framing::MacAway::Reason reason) {
    const std::vector<uint8_t> message = framing::MacAway{reason}.encode();
    // The core picks the recipients; with none, the queued mark is cleared and nothing is logged.
    // A Wi-Fi watcher is skipped when the server is gone, and send results are ignored since the
    // links close next anyway.
    const std::vector<ReceiverEndpoint> watchers = core_->awayNoticeRecipients();
    if (watchers.empty()) {
        wifi_.setAwayNoticeQueued(false);
        return;
    }
    for (const ReceiverEndpoint& watcher : watchers) {
        if (const auto* peer = watcher.wifiPeer()) {
            if (wifi_.server()) (void)wifi_.server()->sendCommand(message, *peer);
        } else {
            (void)cable_.send({message}, *watcher.usbLink());
        }
    }
    wifi_.setAwayNoticeQueued(true);
    const std::string why(framing::MacAway::reasonName(reason));
    if (watchers.size() == 1) {
        log(ReceiverLogLevel::info, "Told the iPad why the link closes (" + why + ").");
    } else {
        log(ReceiverLogLevel::info, "Told " + std::to_string(watchers.size()) +
                                        " links why the link closes (" + why + ").");
    }
}

bool TabletReceiver::resume(uint64_t epoch) {
    // If two suspensions returned epochs 4 and 5, resume(4) changes nothing and returns false;
    // only resume(5) lifts the suspension.
    if (!gate_.suspended || epoch != gate_.epoch) return false;
    // Cleared first, because start returns at once while the gate is suspended. The display
    // refresh only posts a reading, so its layout arrives after start.
    gate_.suspended = false;
    refreshDisplays("display changed");
    start();
    return running_;
}

// The reason is carried as a plain pointer through both posts, so it must be a string literal or
// something that lives as long.
void TabletReceiver::refreshDisplays(const char* reason) {
    // The reading under way may have begun before this change: one more follows it.
    if (displaysReading_) {
        // A flag, not a count: three changes during one reading lead to a single further reading.
        displaysReadAgain_ = true;
        return;
    }
    displaysReading_ = true;
    // Reading them may wait on the desktop: it is done on a queue of its own, and only what was
    // read comes back to this one.
    std::weak_ptr<bool> life = life_;
    platform::SerialQueue* home = &queue_;
    // With no display queue given, the reading is still posted, but it then occupies the
    // receiver's queue while it waits.
    platform::SerialQueue& reading = services_.displayQueue ? *services_.displayQueue : queue_;
    // The desktop is captured on its own so that the reading touches no member of the receiver,
    // which may be gone by then. `this` is used only back home, after life has been checked.
    reading.post([this, life, home, desktop = services_.desktop, reason] {
        std::function<void()> take = desktop->readDisplaysAgain();
        home->post([this, life, take = std::move(take), reason] {
            const auto alive = life.lock();
            if (!alive || !*alive) return;
            routeContext().requireOnQueue("display reading");
            displaysReading_ = false;
            // Runs ahead of takeUpDisplays, which asks the same desktop for its layout. It may be
            // empty.
            if (take) take();
            takeUpDisplays(reason);
            // displaysReading_ is already false here, so this call starts a new reading instead of
            // setting the flag again.
            if (std::exchange(displaysReadAgain_, false)) refreshDisplays(reason);
        });
    });
}

void TabletReceiver::takeUpDisplays(const char* reason) {
    std::optional<probe::DisplayRect> main;
    try {
        main = services_.desktop->mainDisplay();
    } catch (const probe::CoreGraphicsAdapterError&) {
        return;  // keep the layout the core has
    }
    releaseHeldOutput(core_->setDisplays(*main, services_.desktop->allDisplays()), reason);
    publishStatus();
}

void TabletReceiver::updateConfiguration(ReceiverConfiguration configuration) {
    // The old values are kept for comparison, so the core is given only the lists that changed.
    const ReceiverConfiguration old = std::exchange(configuration_, std::move(configuration));
    if (old.allowedApps != configuration_.allowedApps) {
        core_->setAllowedApps(configuration_.allowedApps);
    }
    if (old.allowedShortcuts != configuration_.allowedShortcuts) {
        core_->setAllowedShortcuts(configuration_.allowedShortcuts);
    }
    if (old.allowedChords != configuration_.allowedChords) {
        core_->setAllowedChords(configuration_.allowedChords);
    }
    // A route whose setting changed is only stopped here; applyRoutes starts it again with the new
    // value, provided the receiver runs and the configuration still wants it.
    if (old.serviceName != configuration_.serviceName && wifi_.server()) wifi_.stop();
    if (old.usbAnyProduct != configuration_.usbAnyProduct) cable_.stop();
    if (running_) applyRoutes();
    publishStatus();
}

// Runs again at each configuration change while running, so start is also called on a route that
// is already up and stop on one already down.
void TabletReceiver::applyRoutes() {
    if (configuration_.wifi) {
        wifi_.start();
    } else {
        wifi_.stop();
    }
    if (configuration_.usb) {
        cable_.start();
    } else {
        cable_.stop();
    }
}

void TabletReceiver::setOwnerEnabled(bool enabled) {
    ownerEnabled_ = enabled;
    applyInputGate(ReceiverDiagnostic::InputReason::paused);
}

void TabletReceiver::setPostingAllowed(bool allowed) {
    postingAllowed_ = allowed;
    applyInputGate(ReceiverDiagnostic::InputReason::notPermitted);
}

// Combines both switches and acts on a real change only. Granting permission while the owner has
// paused gives false && true, the core is already off, and nothing is released, logged or
// published.
void TabletReceiver::applyInputGate(ReceiverDiagnostic::InputReason reason) {
    const bool wanted = ownerEnabled_ && postingAllowed_;
    if (core_->inputEnabled() == wanted) return;
    const std::optional<Release> release = core_->setInputEnabled(wanted);
    // A missing permission is named ahead of the caller's reason, since lifting a pause alone
    // would not bring input back.
    const auto told = postingAllowed_ ? reason : ReceiverDiagnostic::InputReason::notPermitted;
    const std::string toldText(ReceiverDiagnostic::rawValue(told));
    releaseHeldOutput(release, toldText);
    reportTypingInterruption();
    diagnostic(ReceiverDiagnostic::input(wanted, told));
    log(ReceiverLogLevel::info, wanted ? "Input resumed." : "Input off (" + toldText + ").");
    publishStatus();
}

std::optional<std::string> TabletReceiver::unusableDataFolder(int32_t status) const {
    std::string where;
    try {
        where = quic::KeychainScope{services_.secrets, services_.openSecrets}.store()->location(
            MacLinkKeychain::trustService, configuration_.keychain.trustAccount);
    } catch (const std::exception&) {
        // No location means no folder to describe; callers then fall back on the text of their own
        // error.
        return std::nullopt;
    }
    if (where.empty() || status == 0) return std::nullopt;
    const std::string folder = std::filesystem::path(where).parent_path().string();
    // What mends it, and a start, which is sure to look at the folder again.
    std::string remedy = LinkOutcomeWords::folderRemedy(status);
    // The remedy continues a sentence after a semicolon, so its first letter is lowered. The cast
    // matters because tolower is undefined for negative char values.
    remedy[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(remedy[0])));
    std::string text = "the data folder ";
    text.append(folder)
        .append(": ")
        .append(platform::systemErrorText(status))
        .append("; ")
        .append(remedy)
        .append(", then quit Stylora and open it again");
    return text;
}

// May be called repeatedly: each part is loaded only while missing, so after a failure the next
// call retries just what is absent. If the identity loads and the trust book throws, the identity
// stays.
void TabletReceiver::loadIdentityAndTrust() {
    const std::string service = MacLinkKeychain::trustService;
    // Whether this call made a new identity: the iPads paired with the one before cannot know it.
    bool madeIdentity = false;
    // With both loaded only the pairing-at-start rule below is left to apply.
    if (!credentials_.identity || !credentials_.trust) try {
            quic::KeychainScope scope{services_.secrets, services_.openSecrets};
            // Turns false only when the identity was missing but the trust authority was there, so
            // the existing authority is kept instead of being replaced.
            bool needTrust = true;
            if (!credentials_.identity) {
                const std::string host = services_.desktop->hostName();
                const std::string commonName = "Vellox Mac " + host;
                // Fails as the load would, where one is there but cannot be read.
                madeIdentity = !quic::LinkIdentityStore::find(configuration_.keychain.identityLabel,
                                                              commonName, scope);
                // The search above has to come first: after this call an identity is present
                // either way, and a new one could not be told from a stored one.
                credentials_.identity = quic::LinkIdentityStore::loadOrCreate(
                    configuration_.keychain.identityLabel, commonName, scope);
                if (credentials_.trust) {
                    // Made anew in place of a damaged one: the iPads pair with this one now.
                    status_.trustProblem.reset();
                    needTrust = false;
                    folder_.trustLine(ReceiverLogLevel::info,
                                      "This computer's link fingerprint: " +
                                          credentials_.identity->fingerprint().shortText());
                }
            }
            if (needTrust) {
                // Kept beside the identity: a save never makes the folder again while it is
                // away.
                auto store = std::make_shared<quic::KeychainTrustBookStore>(
                    scope.store(), service, configuration_.keychain.trustAccount,
                    quic::KeychainTrustBookStore::Place::onlyWhereItIs);
                // A fresh authority knows nothing of the listening choice, so allowListening_ is
                // handed to it again below. The folder watch receives the same store object the
                // authority uses.
                credentials_.trust = std::make_shared<quic::TrustAuthority>(store);
                folder_.useBookStore(store);
                (void)credentials_.trust->setAllowListening(allowListening_);
                folder_.trustLine(ReceiverLogLevel::info,
                                  "This computer's link fingerprint: " +
                                      (credentials_.identity
                                           ? credentials_.identity->fingerprint().shortText()
                                           : std::string("?")));
                status_.trustProblem.reset();
            }
        } catch (const quic::LinkIdentityError& error) {
            using Kind = quic::LinkIdentityError::Kind;
            // Stays empty unless the error carries both a status and a path; the message then uses
            // the error's own text.
            std::optional<std::string> folder;
            if ((error.kind() == Kind::keychain || error.kind() == Kind::keyGeneration) &&
                error.status() != 0 && !error.path().empty())
                folder = unusableDataFolder(error.status());
            if (error.kind() == Kind::damaged) {
                folder_.reportDamagedIdentity(error);
            } else {
                folder_.reportTrustProblem(unavailable(folder.value_or(error.what())));
            }
        } catch (const quic::TrustStoreError& error) {
            if (error.kind() == quic::TrustStoreError::Kind::unreadable) {
                folder_.reportTrustProblem(folder_.damagedTrustListProblem());
            } else {
                folder_.reportTrustProblem(
                    unavailable(unusableDataFolder(error.status()).value_or(error.what())));
            }
        } catch (const platform::SecretStoreError& error) {
            std::optional<std::string> folder;
            if (!error.path().empty()) folder = unusableDataFolder(error.status());
            folder_.reportTrustProblem(unavailable(folder.value_or(error.what())));
        } catch (const std::exception& error) {
            // Kept last so that the handlers above can choose more exact words first.
            folder_.reportTrustProblem(unavailable(error.what()));
        }
    // Also reached after a failure caught above. madeIdentity may be true although creating the
    // identity then threw, hence the check of both credentials.
    if (madeIdentity && credentials_.identity && credentials_.trust) folder_.identityMadeAnew();
    folder_.keepIdentityBesideList();
    // Links refused for want of either are taken back: their iPads are tried again at once.
    if (credentials_.identity && credentials_.trust) cable_.verifyingAgain();
    if (credentials_.trust && !pairingOpenedAtStart_) {
        // The rule is applied once in the receiver's life, the first time a trust book is
        // available. Stopping and starting, or forgetting iPads later, does not apply it again; if
        // the book could not be loaded, it waits for a later call.
        pairingOpenedAtStart_ = true;
        const auto trusted = static_cast<int64_t>(credentials_.trust->records().records().size());
        if (configuration_.opensPairingAtStart(trusted)) openPairing();
    }
}

}  // namespace vellox::receiver
