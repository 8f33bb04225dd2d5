/*
 * Runs the links to iPads that reach this computer over a USB cable. Events about usbmuxd, devices
 * and links arrive through one callback, and handle() turns them into status, log lines,
 * diagnostics and link changes. An opened link begins an identity exchange; its payloads go
 * through cables_, which fills a step that apply() carries out, and tick() feeds timed steps into
 * the same apply(). Teardown goes through forget(), whose result keeps the end of a link from
 * being handled twice. start() creates the service, and stop() closes every link and clears the
 * per-device records so that start() can be called again.
 */
#include "VelloxReceiver/CableRoute.h"

#include "LinkFraming/SpikePacket.h"
#include "VelloxQUIC/LinkRandom.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/LinkOutcomeNames.h"
#include "VelloxUSB/UsbLinkService.h"

#include <cstdio>
#include <utility>

namespace vellox::receiver {

namespace {

using UsbStep = ReceiverDiagnostic::UsbStep;
using Failure = link::UsbPeerAuth::Failure;

// The fixed text, diagnostic and refusal of each way a cable link must close.
struct CloseRow {
    // Used three times by apply(): in the log line, as the diagnostic detail and as the reason
    // passed to close().
    const char* text;
    UsbStep step;
    // Makes close() call usb_->refuse instead of usb_->close. In the rows below it is true exactly
    // where the step is UsbStep::refused; a local signing failure, a pairing timeout and a
    // forgotten iPad end as plain closes.
    bool refuse;
};

// Maps a close decided by the identity exchange to its row. Input before proof can arrive either
// as its own kind or as a failure value, and both give the same text and refusal.
CloseRow closeRow(const CableRoute::Cables::Close& close) {
    using Kind = CableRoute::Cables::Close::Kind;
    if (close.kind() == Kind::inputBeforeProof) {
        return {"it sent input before proving its identity", UsbStep::refused, true};
    }
    // Relies on a failure being present for every kind other than inputBeforeProof, since the
    // optional is read without a check.
    switch (*close.failure()) {
    case Failure::malformed:
    case Failure::outOfOrder: return {"identity exchange protocol error", UsbStep::refused, true};
    case Failure::reflected:
        return {"it replayed this computer's own challenge", UsbStep::refused, true};
    case Failure::keyMismatch:
        return {"its proof used a different key than it claimed", UsbStep::refused, true};
    case Failure::badSignature:
        return {"its identity proof did not verify", UsbStep::refused, true};
    case Failure::badTag:
        return {"a frame failed authentication (altered or injected)", UsbStep::refused, true};
    case Failure::sequence: return {"a frame was replayed or out of order", UsbStep::refused, true};
    case Failure::inputBeforeProof:
        return {"it sent input before proving its identity", UsbStep::refused, true};
    case Failure::signingFailed:
        return {"this computer could not sign with its link identity", UsbStep::closed, false};
    case Failure::timeout: return {"no identity proof in time", UsbStep::refused, true};
    case Failure::pairingTimedOut: return {"not paired within 2 minutes", UsbStep::closed, false};
    case Failure::revoked: return {"this iPad was forgotten", UsbStep::closed, false};
    }
    // Reached by a failure value with no case above; it is handled like a malformed message, so an
    // unlisted failure still refuses the link.
    return {"identity exchange protocol error", UsbStep::refused, true};
}

// Reduces the service's free-form reason to one of a few fixed phrases for the diagnostic, so the
// raw reason appears only in the log. Matching is a case-sensitive substring search.
std::string_view connectFailureText(std::string_view reason) {
    struct Row {
        std::string_view contains;
        std::string_view detail;
    };
    // Order matters because the first match wins: a reason containing both "hello" and "closed the
    // connection" is reported as "no hello from the iPad".
    static constexpr Row rows[] = {
        {"connectionRefused", "port closed: Stylora is not listening on the iPad"},
        {"badDevice", "usbmuxd does not know the device"},
        {"no Connect result", "usbmuxd did not answer"},
        {"hello", "no hello from the iPad"},
        {"closed the connection", "the iPad closed it"},
    };
    for (const Row& row : rows) {
        if (reason.find(row.contains) != std::string_view::npos) return row.detail;
    }
    return "other";
}

// Builds the device part of log lines. Device 5 with no connection type and no product ID becomes
// "device 5 (?, product none)".
std::string deviceText(const usb::UsbDevice& device) {
    std::string text = "device " + std::to_string(device.deviceID) + " (" +
                       device.connectionType.value_or("?") + ", product ";
    if (device.productID) {
        char hex[16];
        // Pads to at least four digits, so a product ID of 171 prints as 0x00AB. The size argument
        // bounds the write to the buffer; a longer value would be cut, not overrun it.
        std::snprintf(hex, sizeof hex, "0x%04llX",
                      static_cast<unsigned long long>(*device.productID));
        text += hex;
    } else {
        text += "none";
    }
    return text + ")";
}

DisplayLinkEvent displayClosed(const usb::UsbLinkID& link) {
    return DisplayLinkEvent{DisplayLinkEvent::Closed{DisplayEndpoint{ReceiverEndpoint::usb(link)}}};
}

}  // namespace

CableRoute::CableRoute(const RouteContext& receiver) : receiver_(receiver) {}

// Stops only the service. The owner hears of closed links from stop(), so an orderly shutdown
// calls that first.
CableRoute::~CableRoute() {
    if (usb_) usb_->stop();
}

void CableRoute::diagnostic(UsbStep step, std::optional<int64_t> device,
                            std::optional<std::string_view> detail) {
    receiver_.owner.diagnostic(ReceiverDiagnostic::usb(step, device, detail));
}

// Does nothing while a service exists, so a repeated call keeps the running one and its links. The
// service is built completely and stored in usb_ before it is started, because handlers reach it
// through that member.
void CableRoute::start() {
    if (usb_) return;
    const ReceiverConfiguration& configuration = receiver_.configuration;
    receiver_.status.usb = ReceiverStatus::Transport::starting();
    usb::UsbLinkConfiguration config(configuration.usbProgName);
    config.socketPath = receiver_.services.usbmuxdSocketPath;
    config.port = port;
    config.clientVersion = clientVersion;
    config.filter.allowAnyProduct = configuration.usbAnyProduct;
    config.connectToDevices = true;
    // Lets the waiting text be logged once more for this run, even if an earlier run already said
    // it.
    waitingSaid_ = false;
    usb_ = std::make_unique<usb::UsbLinkService>(
        receiver_.queue, std::move(config),
        [this, life = receiver_.life](const usb::UsbLinkEvent& event) {
            auto alive = life.lock();
            if (!alive || !*alive || stopping_) return;
            receiver_.requireOnQueue("CableRoute::usbEventCallback");
            handle(event);
        },
        receiver_.services.folderWatcher);
    usb_->start();
    receiver_.owner.log(ReceiverLogLevel::info,
                        "USB: watching usbmuxd for an iPad on a cable (port " +
                            std::to_string(port) + ").");
}

// Takes the service out of usb_ first, so that code running during the teardown sees no service
// and start() can later build a new one. Links are forgotten before the service stops, and the
// owner is told only after the service has been destroyed.
void CableRoute::stop() {
    if (!usb_) return;
    // What the service reports while it stops is not listened to: every link is closed below.
    std::unique_ptr<usb::UsbLinkService> service = std::move(usb_);
    // A copy of the list is needed: forget() changes cables_ while the loop runs, and the same
    // links are walked again below to tell the owner.
    const std::vector<usb::UsbLinkID> links = cables_.links();
    for (const usb::UsbLinkID& link : links)
        (void)forget(link);
    // Makes the service callback return early for whatever is raised during stop() and
    // destruction; it is cleared afterwards so that a later start() receives events again.
    stopping_ = true;
    service->stop();
    service.reset();
    stopping_ = false;
    // Every cable endpoint closes as a Wi-Fi link does: the core forgets it, whatever it held is
    // released, and Display mode on that cable ends.
    for (const usb::UsbLinkID& link : links) {
        receiver_.owner.emit(ReceiverEvent{ReceiverEvent::Display{displayClosed(link)}});
        receiver_.owner.linkClosed(ReceiverEndpoint::usb(link), "USB stopped");
    }
    devices_.clear();
    unanswered_.clear();
    failures_.clear();
    refusedUnverified_.clear();
    givenUp_.clear();
    receiver_.status.usb = ReceiverStatus::Transport::off();
}

// Takes one service event, updates the shared status and per-device records, and publishes the
// status at the end. Payloads and closes for links no longer held return early and publish
// nothing.
void CableRoute::handle(const usb::UsbLinkEvent& event) {
    using E = usb::UsbLinkEvent;
    RouteOwner& owner = receiver_.owner;
    ReceiverStatus& status = receiver_.status;
    const auto& value = event.value;
    if (std::holds_alternative<E::Listening>(value)) {
        // Reaching the daemon re-arms the waiting message, so it is logged again if the daemon
        // later goes away.
        waitingSaid_ = false;
        status.usb = ReceiverStatus::Transport::ready();
        owner.log(ReceiverLogLevel::info, "USB: usbmuxd is listening for devices.");
        diagnostic(UsbStep::listening, std::nullopt);
    } else if (const auto* failed = std::get_if<E::ListenFailed>(&value);
               failed && failed->retrying && failed->usbmuxdAbsent) {
        // The ordinary state of a computer with no iPad plugged in: said once, not at every
        // retry, until the daemon has been reached again.
        status.usb = ReceiverStatus::Transport::waiting("usbmuxd");
        if (!waitingSaid_) {
            waitingSaid_ = true;
            owner.log(ReceiverLogLevel::info, std::string(waitingText));
        }
    } else if (const auto* failed = std::get_if<E::ListenFailed>(&value)) {
        // A retrying failure goes back to starting, since the service is still trying; only a
        // final one shows as failed with its reason.
        status.usb = failed->retrying ? ReceiverStatus::Transport::starting()
                                      : ReceiverStatus::Transport::failed(failed->reason);
        owner.log(ReceiverLogLevel::error,
                  "USB: " + failed->reason +
                      (failed->retrying ? "; retrying" : "; giving up on USB"));
        diagnostic(failed->retrying ? UsbStep::listenLost : UsbStep::listenGaveUp, std::nullopt);
    } else if (const auto* attached = std::get_if<E::DeviceAttached>(&value)) {
        const std::string device = deviceText(attached->device);
        switch (attached->verdict) {
        case usb::UsbDeviceFilter::Verdict::notUSB:
            owner.log(ReceiverLogLevel::info, "USB: " + device + " ignored: not on a cable.");
            break;
        case usb::UsbDeviceFilter::Verdict::notAniPad:
            owner.log(ReceiverLogLevel::info,
                      "USB: " + device + " ignored: not a known iPad product ID.");
            diagnostic(UsbStep::ignored, attached->device.deviceID);
            break;
        case usb::UsbDeviceFilter::Verdict::accept:
            devices_.insert(attached->device.deviceID);
            // Holds attached devices whose first connection attempt has had no result yet; a
            // failed connect, an opened link or a detach takes the device out.
            unanswered_.insert(attached->device.deviceID);
            failures_[attached->device.deviceID] = 0;
            owner.log(ReceiverLogLevel::info,
                      "USB: " + device + " attached; connecting to the Stylora app.");
            diagnostic(UsbStep::attached, attached->device.deviceID);
            break;
        }
    } else if (const auto* detached = std::get_if<E::DeviceDetached>(&value)) {
        devices_.erase(detached->deviceID);
        unanswered_.erase(detached->deviceID);
        failures_.erase(detached->deviceID);
        refusedUnverified_.erase(detached->deviceID);
        givenUp_.erase(detached->deviceID);
        // A version gap is one value for the whole route, not one per device: with two iPads
        // attached, unplugging one keeps it, and unplugging the second clears it.
        if (devices_.empty()) status.versionGap.reset();
        owner.log(ReceiverLogLevel::info,
                  "USB: device " + std::to_string(detached->deviceID) + " detached.");
        diagnostic(UsbStep::detached, detached->deviceID);
    } else if (const auto* connect = std::get_if<E::ConnectFailed>(&value)) {
        if (auto gap = ReceiverStatus::versionGapFromCloseReason(connect->reason, linkVersion)) {
            status.versionGap = gap;
        }
        const std::string device = std::to_string(connect->deviceID);
        owner.log(
            ReceiverLogLevel::info,
            "USB: device " + device + ": " + connect->reason +
                (connect->gaveUp ? "; giving up until it is plugged in again" : "; retrying"));
        // A failure is also an answer, so the device no longer counts as unanswered.
        unanswered_.erase(connect->deviceID);
        auto known = failures_.find(connect->deviceID);
        // A device without an entry counts from zero, so its first failure gives 1. The count is
        // stored only for a device still attached, so a late failure after a detach does not bring
        // its entry back.
        const int64_t count = (known == failures_.end() ? 0 : known->second) + 1;
        if (devices_.contains(connect->deviceID)) failures_[connect->deviceID] = count;
        if (connect->gaveUp) {
            if (devices_.contains(connect->deviceID)) givenUp_.insert(connect->deviceID);
            // Giving up is reported whatever the count is, outside the thinning used for ordinary
            // failures.
            diagnostic(UsbStep::refusalsSpent, connect->deviceID);
        } else if (count == 1 || count == 10 || count % 60 == 0) {
            diagnostic(UsbStep::connectFailed, connect->deviceID,
                       connectFailureText(connect->reason));
        }
    } else if (const auto* opened = std::get_if<E::Opened>(&value)) {
        status.versionGap.reset();
        unanswered_.erase(opened->id.deviceID);
        this->opened(opened->id);
    } else if (const auto* payload = std::get_if<E::Payload>(&value)) {
        // Drops bytes still arriving from a link that this side has already forgotten or never
        // took in.
        if (!cables_.contains(payload->from)) return;
        received(payload->bytes, payload->from);
    } else if (const auto* closed = std::get_if<E::Closed>(&value)) {
        // Sent before the check below, so Display mode on that cable ends even when close() or
        // drop() has already forgotten the link.
        owner.emit(ReceiverEvent{ReceiverEvent::Display{displayClosed(closed->id)}});
        // A link closed from this side was forgotten at that time, so its event stops here and
        // linkClosed is not reported a second time.
        if (!forget(closed->id)) return;
        owner.log(ReceiverLogLevel::info,
                  "USB: " + closed->id.description() + " closed: " + closed->reason);
        diagnostic(UsbStep::closed, closed->id.deviceID,
                   closed->reason == "cable detached" ? "cable detached"
                                                      : "by the iPad or usbmuxd");
        owner.linkClosed(ReceiverEndpoint::usb(closed->id), "USB link closed");
    }
    owner.publishStatus();
}

// Runs one payload through cables_ and applies the outcome. The step is filled completely before
// anything is applied.
void CableRoute::received(std::span<const uint8_t> bytes, const usb::UsbLinkID& link) {
    const LinkCredentials& credentials = receiver_.credentials;
    // Gives no signature when this computer has no identity. It refers to the credentials instead
    // of copying them.
    const link::UsbPeerAuth::Signer sign = [&credentials](std::span<const uint8_t> transcript) {
        return credentials.identity ? credentials.identity->sign(transcript) : std::nullopt;
    };
    // The kept step serves one payload at a time; one handled inside another (which nothing
    // does today) gets a step of its own.
    Step ownStep;
    // Only the call that claimed step_ may release it. A nested call finds stepBusy_ set, uses
    // ownStep and leaves the flag alone, so the outer step is not overwritten while apply() still
    // reads it.
    const bool kept = !stepBusy_;
    Step& step = kept ? step_ : ownStep;
    stepBusy_ = stepBusy_ || kept;
    // Taken before the payload is processed and handed on with it, so the owner can tell arrival
    // time from delivery time.
    const uint64_t receivedAt = receiver_.queue.now();
    cables_.receive(bytes, link, ReceiverEndpoint::usb(link), receiver_.ownership,
                    credentials.trust.get(), receivedAt, sign, step);
    apply(step, link, receivedAt);
    if (kept) stepBusy_ = false;
}

// Verification needs an identity, its public key and a trust list. With all three the link enters
// cables_ and the challenge is sent; otherwise the link is refused without entering cables_, so
// handle() ignores its payloads.
void CableRoute::opened(const usb::UsbLinkID& link) {
    const LinkCredentials& credentials = receiver_.credentials;
    std::optional<platform::crypto::P256PublicKey> publicKey;
    if (credentials.identity) publicKey = credentials.identity->publicKeyBytes();
    if (credentials.identity && publicKey && credentials.trust) {
        // Each link gets its own 32 random bytes and a newly generated key pair, so nothing from
        // one exchange is reused in the next.
        link::UsbPeerAuth auth(link::UsbAuthRole::mac, credentials.identity->fingerprint(),
                               *publicKey, receiver_.configuration.serviceName,
                               quic::LinkRandom::bytes(32), linkVersion, receiver_.queue.now(),
                               platform::crypto::P256PrivateKey::generate());
        // This computer speaks first on every cable link.
        const std::vector<uint8_t> challenge = cables_.open(link, std::move(auth));
        if (usb_) (void)usb_->send({challenge}, link);
        failures_[link.deviceID] = 0;
        receiver_.owner.log(ReceiverLogLevel::info, "USB: " + link.description() +
                                                        " is up; verifying the iPad's identity.");
        diagnostic(UsbStep::linkUp, link.deviceID);
        return;
    }
    receiver_.owner.log(ReceiverLogLevel::warning,
                        "USB: " + link.description() +
                            " refused: this computer's link identity or trusted-iPad list is "
                            "unavailable, so the iPad cannot be verified.");
    // The public line says which of the two is missing, so the one damaged is the one looked at.
    diagnostic(UsbStep::refused, link.deviceID,
               credentials.identity && publicKey
                   ? "this computer's trusted-iPad list is unavailable"
                   : "this computer has no link identity");
    if (!usb_) return;
    // Counts refusals caused by this computer and not by the iPad, so verifyingAgain() can take
    // back exactly that many.
    ++refusedUnverified_[link.deviceID];
    usb_->refuse(link, "no link identity");
}

// Takes back the refusals made while this computer could not verify anyone. A device refused three
// times for that reason is forgiven 3; refusals for other reasons are not in this count, so the
// device leaves givenUp_ only if the service no longer gives up on it.
void CableRoute::verifyingAgain() {
    // Moves the counts out and empties the map in one step, so the same refusals cannot be
    // forgiven twice.
    const std::map<int64_t, int64_t> refused = std::exchange(refusedUnverified_, {});
    if (!usb_) return;
    for (const auto& [device, refusals] : refused) {
        usb_->forgive(device, refusals);
        if (!usb_->givenUp(device)) givenUp_.erase(device);
    }
}

// The fields of a step are applied in a fixed order: what it sends, a proof, an offer, an
// admission, the iPad's verdict, the opened payload and last a close.
void CableRoute::apply(const Step& step, const usb::UsbLinkID& link, uint64_t receivedAt) {
    RouteOwner& owner = receiver_.owner;
    if (!step.send.empty()) {
        if (usb_) (void)usb_->send(step.send, link);
        // A full outbox closes the tunnel at once, and its closed event has removed the link.
        if (!cables_.contains(link)) return;
    }
    // A step that also admits the iPad is skipped here, because admitted() reports that case.
    if (step.proven && !step.admitted) {
        const auto& trust = receiver_.credentials.trust;
        if (trust && trust->isTrusted(step.proven->fingerprint)) {
            diagnostic(UsbStep::provenTrusted, link.deviceID);
        } else {
            owner.log(ReceiverLogLevel::info,
                      "USB: " + link.description() + " proved the key of " +
                          LinkOutcomeNames::peer(step.proven->label, step.proven->fingerprint) +
                          ", which this computer has not paired.");
            owner.diagnostic(ReceiverDiagnostic::cableOffer(link.deviceID, step.offer,
                                                            receiver_.configuration.programName));
        }
    }
    if (step.offer) {
        using O = link::WiredOffersBase::Outcome;
        if (*step.offer == O::offered || *step.offer == O::renewed) {
            const std::string label = step.proven ? step.proven->label : "iPad";
            std::string howTo = receiver_.configuration.pairOnCable;
            constexpr std::string_view name = "{iPad}";
            // Replaces only the first placeholder; a configured text without one is logged
            // unchanged.
            if (const auto at = howTo.find(name); at != std::string::npos)
                howTo.replace(at, name.size(), LinkOutcomeNames::quoted(label));
            owner.log(ReceiverLogLevel::info, "Pair this iPad to use it: " + howTo);
        } else if (*step.offer == O::rateLimited) {
            owner.log(ReceiverLogLevel::warning, "Ignored an iPad on the cable for pairing: too "
                                                 "many offers. Try again in a few minutes.");
        }
    }
    // On false the link is already closed, so the rest of the step, including any payload, must
    // not be handled.
    if (step.admitted && !admitted(step, link)) return;
    if (step.peerVerdict == link::UsbAuthVerdict::pairingRequired) {
        owner.log(ReceiverLogLevel::info,
                  "USB: the iPad has not paired this computer yet; it shows Pair on its screen.");
        diagnostic(UsbStep::iPadNotAccepting, link.deviceID);
    }
    if (step.deliver) {
        const uint64_t now = receiver_.queue.now();
        // Only payloads recognised as spike packets count as arrivals, and the time is recorded
        // before the owner starts its own work on them.
        if (framing::SpikePacket::matches(*step.deliver)) receiver_.arrivals.record(now);
        owner.linkPayload(*step.deliver, ReceiverEndpoint::usb(link), now, receivedAt);
    }
    if (step.close) {
        const CloseRow row = closeRow(*step.close);
        owner.log(ReceiverLogLevel::warning,
                  "USB: " + link.description() + " closed: " + std::string(row.text) + ".");
        diagnostic(row.step, link.deviceID, row.text);
        close(link, row.text, row.refuse);
    }
}

// Asks the owner for a place before announcing the iPad. A full receiver closes the link without a
// refusal, since the iPad itself proved its identity.
bool CableRoute::admitted(const Step& step, const usb::UsbLinkID& link) {
    RouteOwner& owner = receiver_.owner;
    if (!owner.admit(ReceiverEndpoint::usb(link))) {
        owner.log(ReceiverLogLevel::warning,
                  "USB: " + link.description() + " refused: connection limit reached.");
        close(link, "connection limit reached", false);
        return false;
    }
    owner.log(ReceiverLogLevel::info,
              "iPad connected over USB: " +
                  LinkOutcomeNames::peer(step.admitted->label, step.admitted->fingerprint) +
                  " (identity verified).");
    diagnostic(UsbStep::admitted, link.deviceID);
    // Links that lost their place to this iPad are dropped only after the owner has admitted it,
    // so a failed admission leaves them connected.
    for (const ReceiverEndpoint& displaced : step.displaced) {
        owner.dropLink(displaced, "another iPad took over on the USB cable");
    }
    return true;
}

// Counts links whose identity check is still running. Established links are left out, and so are
// those where this computer's verdict is that pairing is required, as they wait for a person and
// not for the exchange.
std::size_t CableRoute::checking() const {
    std::size_t n = 0;
    for (const usb::UsbLinkID& link : cables_.links()) {
        const link::UsbPeerAuth* auth = cables_.auth(link);
        if (!auth || auth->isEstablished()) continue;
        if (auth->localVerdict() != link::UsbAuthVerdict::pairingRequired) ++n;
    }
    return n;
}

// Lets cables_ act on the passing of time and applies what results. No payload arrived, so the
// current time stands in as the receive time.
void CableRoute::tick() {
    const auto steps =
        cables_.tick(receiver_.queue.now(), receiver_.credentials.trust.get(), receiver_.ownership,
                     [](const usb::UsbLinkID& link) { return ReceiverEndpoint::usb(link); });
    for (const auto& [link, step] : steps) {
        // An earlier step may have closed this link already.
        if (cables_.contains(link)) apply(step, link, receiver_.queue.now());
    }
}

// Returns false when the payloads cannot be sealed for this link or the service is not running;
// otherwise the result is the service's own. Only sealed frames are handed to it.
bool CableRoute::send(const std::vector<std::vector<uint8_t>>& payloads,
                      const usb::UsbLinkID& link) {
    auto frames = cables_.seal(payloads, link);
    if (!frames || !usb_) return false;
    receiver_.requireOnQueue("CableRoute::send");
    return usb_->send(*frames, link);
}

// Ends a link without calling linkClosed, unlike close(). Because the link is forgotten here, the
// Closed event that follows does not call it either.
void CableRoute::drop(const usb::UsbLinkID& link, const std::string& reason) {
    if (!forget(link) || !usb_) return;
    receiver_.owner.log(ReceiverLogLevel::info, link.description() + ": " + reason);
    receiver_.requireOnQueue("CableRoute::drop");
    usb_->close(link, reason);
}

// Ends a link from this side and tells the owner. Forgetting comes first: a second call for the
// same link returns at once, and the service's later Closed event finds nothing left to report.
void CableRoute::close(const usb::UsbLinkID& link, const std::string& reason, bool refuse) {
    if (!forget(link)) return;
    receiver_.owner.linkClosed(ReceiverEndpoint::usb(link), "USB link closed");
    if (!usb_) return;
    receiver_.requireOnQueue("CableRoute::close");
    if (refuse) {
        usb_->refuse(link, reason);
    } else {
        usb_->close(link, reason);
    }
}

// Removes the link together with its endpoint's ownership, so the two cannot drift apart. Callers
// other than stop() continue only on true, which makes this the once-only gate for ending a link.
bool CableRoute::forget(const usb::UsbLinkID& link) {
    return cables_.remove(link, ReceiverEndpoint::usb(link), receiver_.ownership);
}

}  // namespace vellox::receiver
