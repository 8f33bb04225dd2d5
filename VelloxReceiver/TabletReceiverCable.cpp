// The cable side: the usbmuxd client on the receiver's queue, the identity exchange of every
// opened tunnel, admission of proven iPads, and the opened payloads handed to the dispatch.

#include "VelloxReceiver/LinkOutcomeNames.h"
#include "VelloxReceiver/TabletReceiverLinkState.h"

#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "VelloxQUIC/LinkRandom.h"

#include <cstdio>

namespace vellox::receiver {

namespace {

using Step = ReceiverDiagnostic::UsbStep;
using Failure = link::UsbPeerAuth::Failure;

// The size is compared first, so the four leading bytes are read only from a payload of exactly
// SpikePacket::byteCount bytes.
bool isPenPacket(std::span<const uint8_t> bytes) {
    return bytes.size() == framing::SpikePacket::byteCount && bytes[0] == 0x30 &&
           bytes[1] == 0x58 && bytes[2] == 0x4C && bytes[3] == 0x56;
}

// The fixed text, diagnostic and refusal of each way a cable link must close.
struct CloseRow {
    // Goes into the log line, the diagnostic and the reason handed to the USB service, so it holds
    // no names or other details of the iPad.
    const char* text;
    Step step;
    // True ends the link through the service's refuse(), false through its close(); dropCableLink
    // makes that choice.
    bool refuse;
};

// Input before proof has a close kind of its own and is answered first. Any other kind must carry
// a failure, because the switch dereferences it without a check.
CloseRow closeRow(const TabletReceiver::Cables::Close& close) {
    using Kind = TabletReceiver::Cables::Close::Kind;
    if (close.kind() == Kind::inputBeforeProof) {
        return {"it sent input before proving its identity", Step::refused, true};
    }
    switch (*close.failure()) {
    case Failure::malformed:
    case Failure::outOfOrder: return {"identity exchange protocol error", Step::refused, true};
    case Failure::reflected:
        return {"it replayed this computer's own challenge", Step::refused, true};
    case Failure::keyMismatch:
        return {"its proof used a different key than it claimed", Step::refused, true};
    case Failure::badSignature: return {"its identity proof did not verify", Step::refused, true};
    case Failure::badTag:
        return {"a frame failed authentication (altered or injected)", Step::refused, true};
    case Failure::sequence: return {"a frame was replayed or out of order", Step::refused, true};
    case Failure::inputBeforeProof:
        return {"it sent input before proving its identity", Step::refused, true};
    // A failed signature on this side, a pairing wait that ran out and a forgotten iPad close the
    // link without refusing it; the other failures refuse.
    case Failure::signingFailed:
        return {"this computer could not sign with its link identity", Step::closed, false};
    case Failure::timeout: return {"no identity proof in time", Step::refused, true};
    case Failure::pairingTimedOut: return {"not paired within 2 minutes", Step::closed, false};
    case Failure::revoked: return {"this iPad was forgotten", Step::closed, false};
    }
    // Reached only by a value that no case names. It is treated as a protocol error, so the link
    // is still refused.
    return {"identity exchange protocol error", Step::refused, true};
}

// Reduces a free-form reason to one of a few fixed texts. The match is a case-sensitive substring
// search.
std::string_view connectFailureText(std::string_view reason) {
    struct Row {
        std::string_view contains;
        std::string_view detail;
    };
    // The first matching row wins, so order matters: a reason holding both "hello" and "closed the
    // connection" gives "no hello from the iPad". The texts are literals, so the returned view
    // stays valid after the call.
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

// Device 7 of type USB with product 0xAB reads "device 7 (USB, product 0x00AB)". A missing type
// shows as "?" and a missing product as "none".
std::string deviceText(const usb::UsbDevice& device) {
    std::string text = "device " + std::to_string(device.deviceID) + " (" +
                       device.connectionType.value_or("?") + ", product ";
    if (device.productID) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04llX",
                      static_cast<unsigned long long>(*device.productID));
        text += hex;
    } else {
        text += "none";
    }
    return text + ")";
}

}  // namespace

void TabletReceiver::usbDiagnostic(Step step, std::optional<int64_t> device,
                                   std::optional<std::string_view> detail) {
    diagnostic(ReceiverDiagnostic::usb(step, device, detail));
}

// Does nothing while a service exists. stopUsb empties usb_, so a later call builds a new service
// with a fresh configuration.
void TabletReceiver::startUsb() {
    if (usb_) return;
    status_.usb = ReceiverStatus::Transport::starting();
    usb::UsbLinkConfiguration config(configuration_.usbProgName);
    config.socketPath = services_.usbmuxdSocketPath;
    config.port = usbPort;
    config.clientVersion = usbClientVersion;
    config.filter.allowAnyProduct = configuration_.usbAnyProduct;
    config.connectToDevices = true;
    // The callback captures a raw this, so it also carries a weak reference to the life flag and
    // can tell when the receiver may no longer be touched.
    std::weak_ptr<bool> life = life_;
    usbWaitingSaid_ = false;
    usb_ = std::make_unique<usb::UsbLinkService>(
        queue_, std::move(config),
        [this, life](const usb::UsbLinkEvent& event) {
            // The order of the tests matters: usbStopping_ is a member of this receiver, so it may
            // be read only once the life flag has been found and is true.
            auto alive = life.lock();
            if (!alive || !*alive || usbStopping_) return;
            requireOnQueue("usbEventCallback");
            handleUsbEvent(event);
        },
        services_.folderWatcher);
    // Started only after usb_ is assigned, so an event handled from here on finds the service it
    // must send through.
    usb_->start();
    log(ReceiverLogLevel::info,
        "USB: watching usbmuxd for an iPad on a cable (port " + std::to_string(usbPort) + ").");
}

// Closes the whole cable side in a fixed order: detach the service, forget the links, stop the
// service unheard, then tell the display side and the core about each link.
void TabletReceiver::stopUsb() {
    if (!usb_) return;
    // What the service reports while it stops is not listened to: every link is closed below.
    std::unique_ptr<usb::UsbLinkService> service = std::move(usb_);
    // The list is taken before any link is removed, because it is walked twice: here to forget the
    // links, and again after the service is gone to close their endpoints.
    const std::vector<usb::UsbLinkID> links = cables_.links();
    for (const usb::UsbLinkID& link : links)
        (void)forgetCableLink(link);
    // Stays set through both stop() and the destruction, so the event callback returns early for
    // anything reported in either.
    usbStopping_ = true;
    service->stop();
    service.reset();
    usbStopping_ = false;
    // Every cable endpoint closes as a Wi-Fi link does: the core forgets it, whatever it held is
    // released, and Display mode on that cable ends.
    for (const usb::UsbLinkID& link : links) {
        const ReceiverEndpoint endpoint = ReceiverEndpoint::usb(link);
        emit(ReceiverEvent{ReceiverEvent::Display{
            DisplayLinkEvent{DisplayLinkEvent::Closed{DisplayEndpoint{endpoint}}}}});
        releaseHeldOutput(endpointClosed(endpoint), "USB stopped");
    }
    usbDevices_.clear();
    usbFailures_.clear();
    status_.usb = ReceiverStatus::Transport::off();
}

// Exactly one branch runs per event, and the status is published at the end. A payload or close
// for a link that cables_ no longer holds returns before that.
void TabletReceiver::handleUsbEvent(const usb::UsbLinkEvent& event) {
    using E = usb::UsbLinkEvent;
    const auto& value = event.value;
    if (std::holds_alternative<E::Listening>(value)) {
        usbWaitingSaid_ = false;
        status_.usb = ReceiverStatus::Transport::ready();
        log(ReceiverLogLevel::info, "USB: usbmuxd is listening for devices.");
        usbDiagnostic(Step::listening, std::nullopt);
    } else if (const auto* failed = std::get_if<E::ListenFailed>(&value);
               failed && failed->retrying && failed->usbmuxdAbsent) {
        // The ordinary state of a computer with no iPad plugged in: said once, not at every
        // retry, until the daemon has been reached again.
        status_.usb = ReceiverStatus::Transport::waiting("usbmuxd");
        if (!usbWaitingSaid_) {
            usbWaitingSaid_ = true;
            log(ReceiverLogLevel::info, std::string(usbWaitingText));
        }
    } else if (const auto* failed = std::get_if<E::ListenFailed>(&value)) {
        // Also takes an absent usbmuxd once the service has stopped retrying, because the branch
        // above needs both flags. Only that final state shows as failed, with its reason.
        status_.usb = failed->retrying ? ReceiverStatus::Transport::starting()
                                       : ReceiverStatus::Transport::failed(failed->reason);
        log(ReceiverLogLevel::error,
            "USB: " + failed->reason + (failed->retrying ? "; retrying" : "; giving up on USB"));
        usbDiagnostic(failed->retrying ? Step::listenLost : Step::listenGaveUp, std::nullopt);
    } else if (const auto* attached = std::get_if<E::DeviceAttached>(&value)) {
        const std::string device = deviceText(attached->device);
        switch (attached->verdict) {
        case usb::UsbDeviceFilter::Verdict::notUSB:
            log(ReceiverLogLevel::info, "USB: " + device + " ignored: not on a cable.");
            break;
        case usb::UsbDeviceFilter::Verdict::notAniPad:
            log(ReceiverLogLevel::info,
                "USB: " + device + " ignored: not a known iPad product ID.");
            usbDiagnostic(Step::ignored, attached->device.deviceID);
            break;
        case usb::UsbDeviceFilter::Verdict::accept:
            // Only accepted devices enter this set. It decides later whether a failed connect is
            // still worth counting.
            usbDevices_.insert(attached->device.deviceID);
            usbFailures_[attached->device.deviceID] = 0;
            log(ReceiverLogLevel::info,
                "USB: " + device + " attached; connecting to the Stylora app.");
            usbDiagnostic(Step::attached, attached->device.deviceID);
            break;
        }
    } else if (const auto* detached = std::get_if<E::DeviceDetached>(&value)) {
        usbDevices_.erase(detached->deviceID);
        usbFailures_.erase(detached->deviceID);
        // The status holds one version gap, not one per device, so it stays until no accepted
        // device is left or a tunnel opens.
        if (usbDevices_.empty()) status_.versionGap.reset();
        log(ReceiverLogLevel::info,
            "USB: device " + std::to_string(detached->deviceID) + " detached.");
        usbDiagnostic(Step::detached, detached->deviceID);
    } else if (const auto* connect = std::get_if<E::ConnectFailed>(&value)) {
        // A reason that names no version gap leaves an earlier one standing.
        if (auto gap = ReceiverStatus::versionGapFromCloseReason(connect->reason, linkVersion)) {
            status_.versionGap = gap;
        }
        const std::string device = std::to_string(connect->deviceID);
        log(ReceiverLogLevel::info,
            "USB: device " + device + ": " + connect->reason +
                (connect->gaveUp ? "; giving up until it is plugged in again" : "; retrying"));
        // A device without an entry counts from 0, so its first failure gives 1. The count is
        // stored only while the device is attached; a failure reported after the detach does not
        // bring back the erased entry.
        auto known = usbFailures_.find(connect->deviceID);
        const int64_t count = (known == usbFailures_.end() ? 0 : known->second) + 1;
        if (usbDevices_.contains(connect->deviceID)) usbFailures_[connect->deviceID] = count;
        // The log above gets every failure, the diagnostics only some: the 1st, 10th, 60th, 120th
        // and so on. Giving up is reported whatever the count.
        if (connect->gaveUp) {
            usbDiagnostic(Step::refusalsSpent, connect->deviceID);
        } else if (count == 1 || count == 10 || count % 60 == 0) {
            usbDiagnostic(Step::connectFailed, connect->deviceID,
                          connectFailureText(connect->reason));
        }
    } else if (const auto* opened = std::get_if<E::Opened>(&value)) {
        status_.versionGap.reset();
        cableOpened(opened->id);
    } else if (const auto* payload = std::get_if<E::Payload>(&value)) {
        // A tunnel can still deliver bytes after its link was dropped here; without its
        // authentication state they are ignored.
        if (!cables_.contains(payload->from)) return;
        // Taken before the frame is checked, so the time recorded for a pen packet below covers
        // authentication as well as dispatch.
        const uint64_t received = queue_.now();
        // Reads identity_ at the time of signing; without an identity it yields no signature.
        const link::UsbPeerAuth::Signer sign = [this](std::span<const uint8_t> transcript) {
            return identity_ ? identity_->sign(transcript) : std::nullopt;
        };
        const ReceiverEndpoint endpoint = ReceiverEndpoint::usb(payload->from);
        // The kept step serves one payload at a time; one handled inside another (which nothing
        // does today) gets a step of its own.
        CableStep ownStep;
        // The outer payload finds the flag clear, takes cableStep_ and sets the flag. A nested one
        // sees it set, uses ownStep and leaves the flag alone, so only the outer call clears it,
        // after its last use of the step.
        const bool kept = !cableStepBusy_;
        CableStep& step = kept ? cableStep_ : ownStep;
        cableStepBusy_ = cableStepBusy_ || kept;
        cables_.receive(payload->bytes, payload->from, endpoint, ownership_, trust_.get(), received,
                        sign, step);
        cablePayload(step, payload->from);
        if (step.deliver && isPenPacket(*step.deliver)) {
            timing_.receiveToPost.record(received, queue_.now());
        }
        if (kept) cableStepBusy_ = false;
    } else if (const auto* closed = std::get_if<E::Closed>(&value)) {
        const ReceiverEndpoint endpoint = ReceiverEndpoint::usb(closed->id);
        // Sent before the check below, so the display side hears of the close even when
        // dropCableLink has already forgotten the link. The log line and the release then follow
        // only if the link was still known.
        emit(ReceiverEvent{ReceiverEvent::Display{
            DisplayLinkEvent{DisplayLinkEvent::Closed{DisplayEndpoint{endpoint}}}}});
        if (!forgetCableLink(closed->id)) return;
        log(ReceiverLogLevel::info,
            "USB: " + closed->id.description() + " closed: " + closed->reason);
        // Only the exact text "cable detached" is passed on; any other reason becomes one general
        // phrase here, and its own wording stays in the log line.
        usbDiagnostic(Step::closed, closed->id.deviceID,
                      closed->reason == "cable detached" ? "cable detached"
                                                         : "by the iPad or usbmuxd");
        releaseHeldOutput(endpointClosed(endpoint), "USB link closed");
    }
    publishStatus();
}

// Starts the identity exchange on a new tunnel. It needs the identity, a readable public key and
// the trust list; lacking any of them, the tunnel is refused and never enters cables_.
void TabletReceiver::cableOpened(const usb::UsbLinkID& link) {
    std::optional<platform::crypto::P256PublicKey> publicKey;
    if (identity_) publicKey = identity_->publicKeyBytes();
    if (identity_ && publicKey && trust_) {
        // Each tunnel gets its own 32 random bytes and its own newly generated key, so nothing
        // from one exchange is reused in the next.
        link::UsbPeerAuth auth(link::UsbAuthRole::mac, identity_->fingerprint(), *publicKey,
                               configuration_.serviceName, quic::LinkRandom::bytes(32), linkVersion,
                               queue_.now(), platform::crypto::P256PrivateKey::generate());
        // The Mac speaks first on every cable link.
        const std::vector<uint8_t> challenge = cables_.open(link, std::move(auth));
        wakeTenthSecondTick();
        if (usb_) (void)usb_->send({challenge}, link);
        // A working tunnel ends the run of failures, so the next failed connect counts as the
        // first and is reported again.
        usbFailures_[link.deviceID] = 0;
        log(ReceiverLogLevel::info,
            "USB: " + link.description() + " is up; verifying the iPad's identity.");
        usbDiagnostic(Step::linkUp, link.deviceID);
        return;
    }
    log(ReceiverLogLevel::warning, "USB: " + link.description() +
                                       " refused: this computer's link identity or trusted-iPad "
                                       "list is unavailable, so the iPad "
                                       "cannot be verified.");
    usbDiagnostic(Step::refused, link.deviceID, "this computer has no link identity");
    // Refused directly, not through dropCableLink, which would return early because this link was
    // never added to cables_.
    if (usb_) usb_->refuse(link, "no link identity");
}

// Carries out what one step asks for, whether it came from a payload or from the tick. Replies go
// out first and a close comes last, so an answer is handed over before its link is dropped. One
// step may ask for several of these.
void TabletReceiver::cablePayload(const CableStep& step, const usb::UsbLinkID& link) {
    const ReceiverEndpoint endpoint = ReceiverEndpoint::usb(link);
    if (!step.send.empty()) {
        if (usb_) (void)usb_->send(step.send, link);
        // A full outbox closes the tunnel at once, and its closed event has removed the link.
        if (!cables_.contains(link)) return;
    }
    // Proof alone does not admit: the iPad showed that it holds its key. If that key is not in the
    // trust list, the log and the diagnostic say so, and the step may carry a pairing offer.
    if (step.proven && !step.admitted) {
        if (trust_ && trust_->isTrusted(step.proven->fingerprint)) {
            usbDiagnostic(Step::provenTrusted, link.deviceID);
        } else {
            log(ReceiverLogLevel::info,
                "USB: " + link.description() + " proved the key of " +
                    LinkOutcomeNames::peer(step.proven->label, step.proven->fingerprint) +
                    ", which this computer has not paired.");
            diagnostic(ReceiverDiagnostic::cableOffer(link.deviceID, step.offer));
        }
    }
    if (step.offer) {
        using O = link::WiredOffersBase::Outcome;
        if (*step.offer == O::offered || *step.offer == O::renewed) {
            const std::string label = step.proven ? step.proven->label : "iPad";
            log(ReceiverLogLevel::info, "Pair this iPad to use it: Settings › iPad shows " +
                                            LinkOutcomeNames::quoted(label) + " with Pair.");
        } else if (*step.offer == O::rateLimited) {
            log(ReceiverLogLevel::warning, "Ignored an iPad on the cable for pairing: too many "
                                           "offers. Try again in a few minutes.");
        }
    }
    if (step.admitted) {
        // The core has the last word even for a verified iPad. If it refuses, the link is dropped
        // and the rest of the step, including any payload to deliver, is skipped.
        const auto admission = core_->admit(endpoint, queue_.now(), probe::SpikeLinkRoute::usb);
        const auto* admitted = std::get_if<Core::Arbiter::Admitted>(&admission);
        if (!admitted) {
            log(ReceiverLogLevel::warning,
                "USB: " + link.description() + " refused: connection limit reached.");
            dropCableLink(link, "connection limit reached", false);
            return;
        }
        // The core may make room by giving up an older endpoint, whose link must then be closed
        // here.
        if (admitted->evicting) dropLink(*admitted->evicting, "evicted for a new connection");
        log(ReceiverLogLevel::info,
            "iPad connected over USB: " +
                LinkOutcomeNames::peer(step.admitted->label, step.admitted->fingerprint) +
                " (identity verified).");
        usbDiagnostic(Step::admitted, link.deviceID);
        for (const ReceiverEndpoint& displaced : step.displaced) {
            dropLink(displaced, "another iPad took over on the USB cable");
        }
    }
    // This is the iPad's own verdict on this computer. The link stays open while the owner answers
    // on the iPad.
    if (step.peerVerdict == link::UsbAuthVerdict::pairingRequired) {
        log(ReceiverLogLevel::info,
            "USB: the iPad has not paired this computer yet; it shows Pair on its screen.");
        usbDiagnostic(Step::iPadNotAccepting, link.deviceID);
    }
    if (step.deliver) {
        const uint64_t now = queue_.now();
        const std::vector<uint8_t>& bytes = *step.deliver;
        // Display requests are recognised first and never reach the general payload path. Only pen
        // packets count as pen arrivals.
        if (display::DisplayRequest::matches(bytes) ||
            display::DisplaySourcesRequest::matches(bytes)) {
            handleDisplayRequest(bytes, endpoint, now);
        } else {
            if (isPenPacket(bytes)) penArrivals_->record(now);
            handleLinkPayload(bytes, endpoint, now);
        }
    }
    if (step.close) {
        const CloseRow row = closeRow(*step.close);
        log(ReceiverLogLevel::warning,
            "USB: " + link.description() + " closed: " + std::string(row.text) + ".");
        usbDiagnostic(row.step, link.deviceID, row.text);
        dropCableLink(link, row.text, row.refuse);
    }
}

// Gives the links their time-driven steps, which no incoming payload would trigger, and sends them
// through the same path as received ones.
void TabletReceiver::cableTick() {
    const auto steps =
        cables_.tick(queue_.now(), trust_.get(), ownership_,
                     [](const usb::UsbLinkID& link) { return ReceiverEndpoint::usb(link); });
    for (const auto& [link, step] : steps) {
        // An earlier step may have closed this link already.
        if (cables_.contains(link)) cablePayload(step, link);
    }
}

// The link is forgotten before the service is told, so a second drop returns at once and the
// closed event that follows does not release the held output again.
void TabletReceiver::dropCableLink(const usb::UsbLinkID& link, const std::string& reason,
                                   bool refuse) {
    if (!forgetCableLink(link)) return;
    releaseHeldOutput(endpointClosed(ReceiverEndpoint::usb(link)), "USB link closed");
    if (!usb_) return;
    requireOnQueue("dropCableLink");
    if (refuse) {
        usb_->refuse(link, reason);
    } else {
        usb_->close(link, reason);
    }
}

// The result tells whether the link was still known; callers use it to run their cleanup once per
// link.
bool TabletReceiver::forgetCableLink(const usb::UsbLinkID& link) {
    return cables_.remove(link, ReceiverEndpoint::usb(link), ownership_);
}

// Removes the endpoint from the core and returns what it still held, which the callers here pass
// to releaseHeldOutput.
std::optional<TabletReceiver::Release>
TabletReceiver::endpointClosed(const ReceiverEndpoint& endpoint) {
    // Must be read before endpointGone, which can change the active endpoint. The loss is timed
    // only if this endpoint was in control and no other has taken over.
    const bool wasController = core_->arbiter().active() == endpoint;
    std::optional<Release> release = core_->endpointGone(endpoint);
    if (wasController && !core_->arbiter().active()) timing_.controllerLost(queue_.now());
    return release;
}

}  // namespace vellox::receiver
