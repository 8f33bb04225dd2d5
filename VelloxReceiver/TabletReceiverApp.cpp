// What the app asks of the running receiver: display changes, the app lists for the iPads, and
// the owner's pairing and trust actions.

#include "VelloxReceiver/TabletReceiver.h"

#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/AppIconChunk.h"
#include "LinkFraming/FrontApp.h"
#include "Platform/SystemErrorText.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxReceiver/LinkOutcomeNames.h"
#include "VelloxReceiver/LinkOutcomeWords.h"

#include <cctype>

namespace vellox::receiver {

namespace {

constexpr std::size_t maxCatalogBytes = 199'746;

// What asks again once the folder is mended, for the route the yes was given on.
constexpr std::string_view replugCable = "unplug the iPad and plug it in again";
constexpr std::string_view askAgainOnWifi = "ask again on the iPad";

}  // namespace

void TabletReceiver::displaysChanged() {
    refreshDisplays("display changed");
}

void TabletReceiver::setCatalog(std::optional<std::vector<uint8_t>> catalog) {
    const uint64_t now = queue_.now();
    if (catalog && catalog->size() <= maxCatalogBytes &&
        framing::AppCatalog::decodeOrNil(*catalog)) {
        catalog_ = std::move(catalog);
        const uint32_t revision = framing::AppCatalog::revision(*catalog_);
        for (const ReceiverEndpoint& recipient : core_->publishCatalog(revision, now)) {
            sendAppList(recipient);
        }
        return;
    }
    catalog_.reset();
    (void)core_->publishCatalog(0, now);
}

void TabletReceiver::setInstalledApps(
    std::optional<std::vector<framing::InstalledAppList::App>> apps) {
    if (!apps) {
        installedPages_.reset();
        return;
    }
    installedPages_ = framing::InstalledAppList(*apps).pages();
}

void TabletReceiver::sendAppIcon(const std::string& bundleID, std::span<const uint8_t> png,
                                 const ReceiverPeer& peer) {
    const auto chunks = framing::AppIconChunk::messages(bundleID, png);
    if (chunks.empty()) return;
    sendPickerRecords(chunks, peer.endpoint);
}

void TabletReceiver::frontAppChanged(std::optional<std::string> bundleID) {
    const framing::FrontApp front(bundleID);
    const auto watchers = core_->setFrontApp(front.bundleID(), queue_.now());
    for (const ReceiverEndpoint& watcher : watchers)
        sendTo(watcher, front.encode());
}

void TabletReceiver::resendAppList(const ReceiverPeer& peer) {
    if (core_->allowCatalogRequest(peer.endpoint, queue_.now())) sendAppList(peer.endpoint);
}

void TabletReceiver::openPairing() {
    if (!credentials_.trust || !credentials_.identity) return;
    // A new code is a new question: what the last one could not keep is no longer news.
    status_.pairingFailure.reset();
    try {
        (void)credentials_.trust->openPairingOffer(credentials_.identity->fingerprint(),
                                                   configuration_.serviceName, queue_.now());
        log(ReceiverLogLevel::info, "Ready to pair for 2 minutes. On the iPad, scan the QR code "
                                    "or type the code this computer shows.");
    } catch (const std::exception& error) {
        log(ReceiverLogLevel::error, "Could not open pairing: " + std::string(error.what()));
    }
    publishStatus();
}

void TabletReceiver::closePairing() {
    if (credentials_.trust) credentials_.trust->closePairingOffer();
    publishStatus();
}

void TabletReceiver::setAllowListening(bool listening) {
    if (listening == allowListening_) return;
    allowListening_ = listening;
    if (wifi_.server()) {
        wifi_.server()->setAllowListening(listening);
    } else if (credentials_.trust) {
        (void)credentials_.trust->setAllowListening(listening);
    }
    publishStatus();
}

void TabletReceiver::answerWifiAllow(const std::string& fingerprintHex, bool allow,
                                     std::optional<std::string> code) {
    if (wifi_.server() && credentials_.trust) {
        const auto prompt = credentials_.trust->pendingAllowPrompt(queue_.now());
        const bool sameCode = !code || (prompt && prompt->code && prompt->code->text() == *code);
        if (prompt && prompt->fingerprint.hex() == fingerprintHex && sameCode) {
            const std::string asker = LinkOutcomeNames::peer(prompt->label, prompt->fingerprint);
            // The lines of this answer are said here; the request's close adds none.
            wifi_.allowAnswered(quic::LinkPeerID{prompt->token});
            status_.pairingFailure.reset();
            const link::AllowDecision decision =
                wifi_.server()->answerAllow(prompt->fingerprint, allow);
            if (decision.kind() == link::AllowDecision::Kind::allowed) {
                log(ReceiverLogLevel::info, "Allowed " + asker + " on Wi-Fi.");
                diagnostic(ReceiverDiagnostic::wifi("allowed an iPad on Wi-Fi"));
            } else if (decision.kind() == link::AllowDecision::Kind::refused) {
                const std::string result = LinkOutcomeNames::allowResult(*decision.result());
                if (decision.result()->code() == link::AllowResult::Code::declined) {
                    const std::string notAgain = "; it is not asked about again until " +
                                                 configuration_.programName + " restarts";
                    log(ReceiverLogLevel::info, "Not now for " + asker + notAgain + ".");
                    diagnostic(ReceiverDiagnostic::wifi("Not now for an iPad" + notAgain));
                } else {
                    log(ReceiverLogLevel::warning,
                        "Could not allow " + asker + ": " + result + ".");
                    std::string why = LinkOutcomeWords::allowResult(*decision.result());
                    std::string toldWhy = why;
                    std::optional<TrustProblems::FolderCause> folder;
                    // A list that could not be stored says why, where, and what mends it.
                    const auto failure = credentials_.trust->lastStorageFailure();
                    if (decision.result()->code() == link::AllowResult::Code::storageFailed &&
                        failure) {
                        why = LinkOutcomeWords::notStored(*failure);
                        toldWhy = LinkOutcomeWords::notStored(*failure, routeContext().dataFolder(),
                                                              askAgainOnWifi);
                        folder = TrustProblems::folderCause(*failure);
                    }
                    folder_.problems().pairingFailed(
                        status_, "Could not allow " + asker + ": " + toldWhy + ".", {}, folder);
                    diagnostic(ReceiverDiagnostic::wifi("could not allow an iPad: " + why,
                                                        ReceiverLogLevel::warning));
                }
            }
        }
    }
    publishStatus();
}

void TabletReceiver::pairCableOffer(const std::string& shownFingerprintHex) {
    if (!credentials_.trust) return;
    std::string asked = "the iPad";
    int64_t device = 0;
    try {
        // Only the offer the user was shown may be pinned: another iPad plugged in while the
        // question was open gets its own question.
        const auto live = cable_.cables().pendingOffer(queue_.now());
        if (!live || live->announcement.fingerprint.hex() != shownFingerprintHex) {
            publishStatus();
            return;
        }
        status_.pairingFailure.reset();
        asked = LinkOutcomeNames::quoted(live->announcement.label);
        device = live->link.deviceID;
        const auto accepted = cable_.cables().acceptOffer(live->announcement.fingerprint,
                                                          *credentials_.trust, queue_.now());
        if (accepted) {
            const std::string iPad = LinkOutcomeNames::peer(accepted->label, accepted->fingerprint);
            switch (accepted->pin.kind()) {
            case link::WiredPin::Kind::pinned:
            case link::WiredPin::Kind::alreadyTrusted:
                log(ReceiverLogLevel::info,
                    "Paired over USB: " + iPad + " may now use the cable and Wi-Fi.");
                cable_.tick();
                break;
            case link::WiredPin::Kind::bookFull:
                log(ReceiverLogLevel::warning, "Could not pair " +
                                                   LinkOutcomeNames::quoted(accepted->label) +
                                                   ": 8 iPads are trusted. Forget one first.");
                break;
            case link::WiredPin::Kind::nameTaken:
                // Another trusted iPad has this name; the owner renames one and pairs again.
                log(ReceiverLogLevel::warning, "Could not pair " +
                                                   LinkOutcomeNames::quoted(accepted->label) +
                                                   ": another trusted iPad has that name.");
                break;
            }
        }
    } catch (const std::exception& error) {
        // The offer is gone and the list is as it was: the owner hears why where they answered,
        // until that iPad's cable is unplugged.
        log(ReceiverLogLevel::error, "USB pairing failed: " + LinkOutcomeWords::notStored(error));
        diagnostic(ReceiverDiagnostic::trust("usb: could not pair an iPad: " +
                                                 LinkOutcomeWords::notStored(error),
                                             ReceiverLogLevel::error));
        folder_.problems().pairingFailed(
            status_,
            "Could not pair " + asked + ": " +
                LinkOutcomeWords::notStored(error, routeContext().dataFolder(), replugCable) + ".",
            device, TrustProblems::folderCause(error));
    }
    publishStatus();
}

void TabletReceiver::wifiPairingFailed(std::string text) {
    // Said for the save that failed last.
    const auto failure =
        credentials_.trust ? credentials_.trust->lastStorageFailure() : std::nullopt;
    folder_.problems().pairingFailed(status_, std::move(text), std::nullopt,
                                     failure ? TrustProblems::folderCause(*failure) : std::nullopt);
}

void TabletReceiver::dismissCableOffer() {
    cable_.cables().declineOffer();
    publishStatus();
}

void TabletReceiver::forgetIPad(const std::string& fingerprintHex) {
    if (!credentials_.trust) return;
    std::optional<link::TrustRecord> found;
    const link::TrustBook book = credentials_.trust->records();
    for (const link::TrustRecord& record : book.records()) {
        if (record.fingerprint.hex() == fingerprintHex) {
            found = record;
            break;
        }
    }
    if (!found) return;
    status_.forgetFailure.reset();
    try {
        credentials_.trust->forget(found->fingerprint);
    } catch (const std::exception& error) {
        log(ReceiverLogLevel::error,
            "Could not forget " + found->label + ": " + std::string(error.what()));
        // Said where it was asked, and in the public lines without the iPad's name: it is still
        // trusted, and the list on disk still names it.
        diagnostic(ReceiverDiagnostic::trust("could not forget an iPad: " +
                                                 LinkOutcomeWords::notStored(error, "changed"),
                                             ReceiverLogLevel::error));
        folder_.problems().forgetFailed(
            status_, fingerprintHex,
            "Could not forget " + LinkOutcomeNames::quoted(found->label) + ": " +
                LinkOutcomeWords::notStored(error, routeContext().dataFolder(),
                                            "choose Forget again", "changed") +
                ".",
            TrustProblems::folderCause(error));
        publishStatus();
        return;
    }
    log(ReceiverLogLevel::info,
        "Forgot " + found->label + " " + found->fingerprint.shortText() + ".");
    dropLinksOf({*found});
    publishStatus();
}

bool TabletReceiver::storedIdentityDamaged() {
    if (folder_.problems().identityDamaged) return true;
    if (!credentials_.identity) return false;
    try {
        (void)quic::LinkIdentityStore::find(
            configuration_.keychain.identityLabel, credentials_.identity->commonName(),
            quic::KeychainScope{services_.secrets, services_.openSecrets});
    } catch (const quic::LinkIdentityError& error) {
        return error.kind() == quic::LinkIdentityError::Kind::damaged;
    } catch (const std::exception&) {
    }
    return false;
}

void TabletReceiver::forgetAllIPads() {
    // The store the identity and the list were loaded from: the program opens its own here.
    const quic::KeychainScope scope{services_.secrets, services_.openSecrets};
    // Every link proven with an identity that is replaced below starts again with the new one.
    bool provenWithOldIdentity = false;
    status_.forgetAllFailure.reset();
    // What the owner chooses again once the folder is mended: the way out a damaged list or
    // identity names, or the iPad page's own control.
    std::string again = "choose Remove all iPads again";
    if (status_.trustProblem &&
        status_.trustProblem->find(configuration_.startAgain) != std::string::npos) {
        again = configuration_.startAgain + " again";
        again[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(again[0])));
    }
    try {
        if (credentials_.trust) {
            credentials_.trust->forgetAll();
        } else {
            auto secrets = scope.store();
            quic::KeychainTrustBookStore::deleteItem(*secrets, MacLinkKeychain::trustService,
                                                     configuration_.keychain.trustAccount);
            auto store = std::make_shared<quic::KeychainTrustBookStore>(
                secrets, MacLinkKeychain::trustService, configuration_.keychain.trustAccount,
                quic::KeychainTrustBookStore::Place::onlyWhereItIs);
            credentials_.trust = std::make_shared<quic::TrustAuthority>(store);
            folder_.useBookStore(std::move(store));
            (void)credentials_.trust->setAllowListening(allowListening_);
        }
        // Damaged where it is kept, whether found so at start or while running (the one in use
        // then could not be loaded again): the next start would refuse every iPad paired now.
        if (storedIdentityDamaged()) {
            quic::LinkIdentityStore::forget(configuration_.keychain.identityLabel, scope);
            folder_.problems().identityDamaged = false;
            provenWithOldIdentity = credentials_.identity.has_value();
            credentials_.identity.reset();
            folder_.trustLine(ReceiverLogLevel::info,
                              "Removed the damaged link identity; a new one is made.");
        }
        status_.trustProblem.reset();
        folder_.problems().trustListDamaged = false;
        log(ReceiverLogLevel::info, "Forgot every trusted iPad.");
    } catch (const std::exception& error) {
        log(ReceiverLogLevel::error,
            "Could not forget trusted iPads: " + std::string(error.what()));
        // Said where it was asked, and in the public lines without names: every iPad is still
        // trusted, and the list on disk still names them.
        diagnostic(ReceiverDiagnostic::trust("could not forget the trusted iPads: " +
                                                 LinkOutcomeWords::notStored(error, "changed"),
                                             ReceiverLogLevel::error));
        folder_.problems().forgetAllFailed(
            status_,
            "Could not forget the trusted iPads: " +
                LinkOutcomeWords::notStored(error, routeContext().dataFolder(), again, "changed") +
                ".",
            TrustProblems::folderCause(error));
    }
    wifi_.stop();
    if (provenWithOldIdentity) cable_.stop();
    pairingOpenedAtStart_ = false;
    loadIdentityAndTrust();
    cable_.tick();
    if (running_) applyRoutes();
    publishStatus();
}

}  // namespace vellox::receiver
