// Payload dispatch: every payload an iPad sends reaches the pen input core here, and each result
// becomes its reply, app event, log line, release or scheduled step. Also the pacing of typing and
// scroll momentum, the controller switch, the app lists, cable sends and dropped links.

#include "VelloxReceiver/TabletReceiver.h"

#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "LinkFraming/CatalogChunk.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/KeyOutcomeLine.h"
#include "VelloxReceiver/LinkOutcomeNames.h"
#include "VelloxReceiver/LinkOutcomeWords.h"
#include "VelloxUSB/UsbLinkService.h"

#include <algorithm>
#include <utility>

namespace vellox::receiver {

namespace {

// Piece size that sendAppList hands to CatalogChunk::split. The split happens before the route is
// looked at, so the same pieces must suit both the cable and Wi-Fi.
constexpr std::size_t catalogChunkBytes = 240;

// Words for the log line that says why a text was not typed; the iPad gets the encoded result, not
// these words.
std::string_view outcomeName(framing::TypeTextResult::Outcome outcome) {
    using O = framing::TypeTextResult::Outcome;
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // here when an outcome is added.
    switch (outcome) {
    case O::typing: return "typing";
    case O::inputOff: return "inputOff";
    case O::busy: return "busy";
    case O::rateLimited: return "rateLimited";
    case O::keysHeld: return "keysHeld";
    case O::notController: return "notController";
    case O::interrupted: return "interrupted";
    }
    // Reached only by a value that matches none of the cases, since each of them returns.
    return "interrupted";
}

}  // namespace

// True means the payload ends here and must not reach the core; false passes it on, also when the
// core may go on to refuse it. It calls displayWindowCheck_ without testing it, so the caller must
// have made sure that it is set.
bool TabletReceiver::strokeGateDrops(std::span<const uint8_t> payload,
                                     const ReceiverEndpoint& endpoint, uint64_t now) {
    if (framing::SpikePacket::matches(payload)) {
        const auto packet = core_->acceptablePenPacket(payload, endpoint, now);
        // A pen packet the core would not accept leaves the gate untouched and goes on, so the
        // core deals with it in its usual way.
        if (!packet) return false;
        const probe::ScreenPoint point = core_->mappedPoint(*packet);
        const bool contact = packet->kind == framing::SpikePacket::Kind::contact;
        // While the gate holds, further contact samples vanish without a log line or event, so one
        // stroke is reported once. The first sample that is not contact ends the hold and passes.
        // For a covered window, contact, contact, hover gives: dropped with a report, dropped
        // silently, then reset and passed on.
        if (strokeGate_.holding()) {
            if (contact) return true;
            strokeGate_.reset();
            return false;
        }
        // This sample has not reached the core yet, so the phase is the one the earlier samples
        // left: it tells a stroke already under way from one that begins now.
        const bool strokeInProgress = core_->pen().translator.phase == probe::PenPhase::contact;
        const auto verdict = strokeGate_.verdict(
            contact, strokeInProgress, [&] { return displayWindowCheck_(point.x, point.y); });
        if (std::holds_alternative<display::DisplayStrokeGate::Pass>(verdict)) return false;
        log(ReceiverLogLevel::info,
            "Display mode: a stroke was held back: the shown window is covered where it touched.");
        emit(ReceiverEvent{ReceiverEvent::Display{
            DisplayLinkEvent{DisplayLinkEvent::WindowNotFront{point.x, point.y}}}});
        return true;
    }
    if (framing::ScrollGesture::matches(payload)) {
        // Without a begin location there is nothing to check and the scroll payload goes on.
        // Unlike a stroke, a held back scroll leaves no state in the gate; each scroll payload is
        // judged on its own.
        const auto point = core_->scrollBeginLocation(payload, endpoint, now);
        if (!point || displayWindowCheck_(point->x, point->y)) return false;
        log(ReceiverLogLevel::info, "Display mode: a scroll was held back: the shown window is "
                                    "covered where the fingers are.");
        emit(ReceiverEvent{ReceiverEvent::Display{
            DisplayLinkEvent{DisplayLinkEvent::WindowNotFront{point->x, point->y}}}});
        return true;
    }
    return false;
}

// Asks the core whether this link may join. The core only names the link that has to make room;
// closing it is done here. A refusal returns before any link is dropped.
bool TabletReceiver::admit(const ReceiverEndpoint& endpoint) {
    const auto route = endpoint.isUsb() ? probe::SpikeLinkRoute::usb : probe::SpikeLinkRoute::wifi;
    const auto admission = core_->admit(endpoint, queue_.now(), route);
    const auto* admitted = std::get_if<Core::Arbiter::Admitted>(&admission);
    if (!admitted) return false;
    if (admitted->evicting) dropLink(*admitted->evicting, "evicted for a new connection");
    return true;
}

// False also when nobody controls. The answer holds only until the core next changes its active
// endpoint, so callers that need the earlier state must ask before such a call.
bool TabletReceiver::controls(const ReceiverEndpoint& endpoint) const {
    const auto& active = core_->arbiter().active();
    return active && *active == endpoint;
}

// Entry for every payload of either route. now is the time the payload is handled at, since the
// time its processing is counted from. Display requests branch off first and never reach the pen
// core, the backlog check or the timing.
void TabletReceiver::linkPayload(std::span<const uint8_t> bytes, const ReceiverEndpoint& endpoint,
                                 uint64_t now, uint64_t since) {
    if (display::DisplayRequest::matches(bytes) || display::DisplaySourcesRequest::matches(bytes)) {
        handleDisplayRequest(bytes, endpoint, now);
        return;
    }
    const bool pen = framing::SpikePacket::matches(bytes);
    // The move has to come before the sample is handled, so that the core already sees this path
    // as the controller's when the sample arrives.
    if (const auto* peer = endpoint.wifiPeer(); pen && peer) movePenIfSamePeer(bytes, *peer);
    // A sample that counts as backlog stops here: it reaches neither the core nor the
    // receiveToPost timing.
    if (pen && endpoint.isUsb() && cableBacklog(endpoint, now)) return;
    handleLinkPayload(bytes, endpoint, now);
    // The Mac's processing time of one pen sample, from its arrival (or the end of its wait in
    // the playout buffer) to its post.
    if (pen) timing_.receiveToPost.record(since, queue_.now());
}

// Read before the tick that lets the pen go for quiet: a receiver that stood still lets go first,
// as it would have had it been running.
void TabletReceiver::letGoIfStoodStill(const ReceiverEndpoint& endpoint, uint64_t now) {
    const uint64_t due = penQuietDue();
    // now > due is tested before the subtraction because the times are unsigned: with due 500 and
    // now 400 the difference would wrap to a huge number and let the pen go at once. Only the
    // controller's own sample can trigger this, and only while the pen holds output.
    if (core_->pen().holdsOutput() && controls(endpoint) && now > due &&
        now - due > PenBacklog::lateNanos) {
        coreHousekeeping(now);
    }
}

// True means the sample waited in the cable's queue and is to be dropped. Callers must pass a USB
// endpoint, since its link is dereferenced unchecked.
bool TabletReceiver::cableBacklog(const ReceiverEndpoint& endpoint, uint64_t now) {
    letGoIfStoodStill(endpoint, now);
    if (!penBacklog_.catchingUp()) return false;
    const auto* service = cable_.service();
    const auto position = service ? service->readPosition(*endpoint.usbLink()) : std::nullopt;
    // Without a read position there is no telling old samples from fresh ones, so the sample
    // counts as fresh and is handled.
    if (!position) return false;
    if (penBacklog_.isBacklog(endpoint, {now, position->read, position->moreWaiting})) return true;
    // catchingUp was true a few steps above, so false here means that isBacklog ended it with this
    // very sample. That is the moment to report the dropped count; the sample itself goes through.
    if (!penBacklog_.catchingUp()) sayCableHeldUp();
    return false;
}

// The other way out of catching up: it needs only the time, so the count is also reported when no
// further sample comes to end it.
void TabletReceiver::settleCableBacklog(uint64_t now) {
    if (penBacklog_.settle(now)) sayCableHeldUp();
}

void TabletReceiver::sayCableHeldUp() {
    const auto count = penBacklog_.dropped();
    // A catch-up that dropped nothing left no gap in a stroke, so nothing is said.
    if (count == 0) return;
    const std::string dropped = LinkOutcomeWords::heldUp("USB", count);
    log(ReceiverLogLevel::info, dropped);
    // A program that keeps only its public lines says it too: the stroke has a gap there.
    diagnostic(ReceiverDiagnostic::penStream(dropped));
}

// Lets a pen go on when its iPad starts sending over a second Wi-Fi path. Nothing happens when
// there is no controller, when the controller is on the cable, or when the sample comes from the
// path that already has the pen.
void TabletReceiver::movePenIfSamePeer(std::span<const uint8_t> bytes, quic::LinkPeerID peer) {
    const auto& active = core_->arbiter().active();
    if (!active) return;
    const quic::LinkPeerID* old = active->wifiPeer();
    if (!old || *old == peer) return;
    const auto& peers = wifi_.peers();
    const auto oldPeer = peers.find(*old);
    const auto newPeer = peers.find(peer);
    // Two peers count as the same iPad only when both are in the peer table and their fingerprints
    // are equal. Otherwise the pen stays put and the sample is treated like one from any other
    // endpoint.
    if (oldPeer == peers.end() || newPeer == peers.end() ||
        oldPeer->second.fingerprint != newPeer->second.fingerprint) {
        return;
    }
    const auto packet = framing::SpikePacket::decodeOrNil(bytes);
    if (!packet) return;
    const ReceiverEndpoint from = *active;  // the move changes what active refers to
    // The core has the last word, given the sample's sequence number. When it declines, neither
    // the link quality nor the log records a move.
    if (core_->movePen(from, ReceiverEndpoint::wifi(peer), packet->sequence)) {
        wifi_.quality().penMoved();
        log(ReceiverLogLevel::info, "Pen moved to another Wi-Fi path of the same iPad.");
    }
}

void TabletReceiver::linkClosed(const ReceiverEndpoint& endpoint, std::string_view reason) {
    penBacklog_.forget(endpoint);
    // Read before endpointGone, which can clear or change the active endpoint; asked afterwards,
    // the closed link would no longer show as the controller.
    const bool wasController = controls(endpoint);
    const std::optional<Release> release = core_->endpointGone(endpoint);
    // Counted as lost only when the closed link had control and no other endpoint holds it now; a
    // closed bystander link does not touch the reconnect timing.
    if (wasController && !core_->arbiter().active()) timing_.controllerLost(queue_.now());
    releaseHeldOutput(release, reason);
}

void TabletReceiver::handleLinkPayload(std::span<const uint8_t> payload,
                                       const ReceiverEndpoint& endpoint, uint64_t now) {
    // Must come before handleDatagram: a dropped payload may not change any core state, and it
    // does not wake the ticks either.
    if (displayWindowCheck_ && strokeGateDrops(payload, endpoint, now)) return;
    // The sleeping half-second tick has not read the desktop's scrolling direction since it went
    // to sleep: read now, before the first gesture after a change goes the old way.
    if ((!halfTick_ || halfTick_->isCancelled()) && framing::ScrollGesture::matches(payload))
        applyNaturalScrolling();
    const Core::DatagramResult result = core_->handleDatagram(payload, endpoint, now);
    // The ticks sleep between strokes: the first payload wakes them for the quiet release and
    // the counts.
    payloadSinceHalfTick_ = true;
    // Either tick being absent or cancelled wakes both.
    if (!tenthTick_ || tenthTick_->isCancelled() || !halfTick_ || halfTick_->isCancelled()) {
        wakeTenthSecondTick();
        wakeHalfSecondTick();
    }
    if (services_.systemLog) {
        // Only results that carry a key outcome, and that KeyOutcomeLine can describe, are
        // written. The line names the route alone, not the peer.
        if (const auto outcome = Core::keyOutcome(result)) {
            if (const auto line = probe::KeyOutcomeLine::describe(payload, *outcome)) {
                services_.systemLog->write("keys", ReceiverLogLevel::info,
                                           *line + " from " +
                                               std::string(rawValue(endpoint.route())));
            }
        }
    }
    applyResult(result, endpoint, now);
}

// Turns one core result into its effects. The result holds exactly one alternative, so each branch
// returns when done. Where a result carries a new session, the switch is carried out before that
// branch's other effects, so the former controller's output is released first.
void TabletReceiver::applyResult(const Core::DatagramResult& result,
                                 const ReceiverEndpoint& endpoint, uint64_t now) {
    if (const auto* pen = std::get_if<Core::Pen>(&result)) {
        // Read after the core handled the sample, so it is the phase this sample led to. It feeds
        // the choice of how long the queue keeps polling.
        const bool near = core_->pen().translator.phase != probe::PenPhase::outOfProximity;
        queue_.keepPollingUntil(penPolling_.after(queue_.now(), near));
        if (pen->newSession) controllerSwitched(*pen->newSession, endpoint, now);
        if (const auto* failed = std::get_if<probe::SpikePenOutput::PostFailed>(&pen->outcome)) {
            notePostFailure(probe::rawValue(failed->action));
            releaseHeldOutput(failed->release, "post failed");
        }
        return;
    }
    if (const auto* ignored = std::get_if<Core::Ignored>(&result)) {
        // A scroll refused after it started a session still reports the switch.
        if (ignored->newSession) controllerSwitched(*ignored->newSession, endpoint, now);
        using Reason = Core::IgnoreReason;
        // An edit refused for its rate is answered with the current app list, not with an event.
        // That answer has its own limit in allowCatalogRequest, so a burst of edits need not cause
        // a list for each.
        if (ignored->reason == Reason::appKeyEditRateLimited) {
            if (core_->allowCatalogRequest(endpoint, queue_.now())) sendAppList(endpoint);
        } else if (ignored->reason == Reason::chordNotAllowed) {
            if (auto chord = core_->takeRefusedChord()) {
                emit(ReceiverEvent{ReceiverEvent::KeyChordRefused{*chord}});
            }
        } else if (ignored->reason == Reason::scrollNowhere && services_.sink->readsPointer()) {
            // A desktop that tells where its pointer is did not tell in time (its X server stood
            // still): the scroll is not made at a place the pointer may have left.
            log(ReceiverLogLevel::info, "A scroll from " + peerLabel(endpoint) +
                                            " was not made: where the pointer is could not be "
                                            "read in time.");
        }
        return;
    }
    if (const auto* launch = std::get_if<Core::Launch>(&result)) {
        log(ReceiverLogLevel::info, "Opening " + launch->bundleID + " (app key).");
        emit(ReceiverEvent{ReceiverEvent::OpenApp{launch->bundleID}});
        return;
    }
    if (const auto* info = std::get_if<Core::PeerInfo>(&result)) {
        if (info->sendCatalog) sendAppList(endpoint);
        publishStatus();
        return;
    }
    if (const auto* mapped = std::get_if<Core::Mapping>(&result)) {
        if (mapped->reply) sendTo(endpoint, mapped->reply->encode());
        const mapping::MappingMode mode = mapped->config.mode();
        // Compared before publishStatus runs. A mapping that keeps its mode but changes other
        // settings is still answered and published, only without a log line.
        if (!status_.mapping || status_.mapping->mode != mode) {
            const bool mouse = mode == mapping::MappingMode::mouse;
            log(ReceiverLogLevel::info, std::string("Mapping: ") + (mouse ? "Mouse" : "Screen") +
                                            " mode from " + peerLabel(endpoint) + ".");
        }
        publishStatus();
        return;
    }
    if (const auto* key = std::get_if<Core::Key>(&result)) {
        // Keys handed over are released first; the release that belongs to a failed post follows
        // separately with its own reason.
        releaseHeldOutput(key->handover, "keys handed over");
        if (const auto* failed = std::get_if<probe::SyntheticOutput::Failed>(&key->outcome)) {
            notePostFailure(failed->input.eventName());
            // The failed key post brings only keys, so they are wrapped in an otherwise default
            // Release to go through the same path as pen output.
            Release release;
            release.keys = failed->release;
            releaseHeldOutput(release, "key post failed");
        }
        return;
    }
    if (const auto* shortcut = std::get_if<Core::RunShortcut>(&result)) {
        log(ReceiverLogLevel::info, "Running a shortcut (ExpressKey).");
        emit(ReceiverEvent{ReceiverEvent::RunShortcut{shortcut->name}});
        return;
    }
    if (const auto* edit = std::get_if<Core::AppKeyEdit>(&result)) {
        log(ReceiverLogLevel::info, "App keys edit from " + peerLabel(endpoint) + ".");
        emit(ReceiverEvent{ReceiverEvent::AppKeyEdit{edit->edit, ReceiverPeer{endpoint}}});
        return;
    }
    if (const auto* picker = std::get_if<Core::AppPicker>(&result)) {
        // One request type serves two needs: with a bundle ID it asks for an icon and becomes an
        // app event; without one it asks for the list, answered from the stored pages. Before
        // those exist the request is only logged, and the iPad gets nothing back from here.
        if (auto bundleID = picker->request.iconBundleID()) {
            emit(ReceiverEvent{ReceiverEvent::AppIconRequested{*bundleID, ReceiverPeer{endpoint}}});
        } else if (installedPages_) {
            sendPickerRecords(*installedPages_, endpoint);
        } else {
            log(ReceiverLogLevel::info,
                "The iPad asked for the app list before the scan finished.");
        }
        return;
    }
    if (const auto* watch = std::get_if<Core::FrontAppWatch>(&result)) {
        log(ReceiverLogLevel::info,
            peerLabel(endpoint) + (watch->on ? " follows the app in front."
                                             : " stopped following the app in front."));
        if (watch->reply) sendTo(endpoint, watch->reply->encode());
        return;
    }
    if (const auto* text = std::get_if<Core::TypeText>(&result)) {
        // The reply goes out for every outcome, refusals included.
        sendTo(endpoint, text->reply.encode());
        if (text->reply.outcome == framing::TypeTextResult::Outcome::typing) {
            // The text itself never reaches a log; only how long it is.
            log(ReceiverLogLevel::info, "Typing " + std::to_string(text->characters) +
                                            " characters from " + peerLabel(endpoint) + ".");
            // A delay of zero still goes through the queue, so no character is typed inside this
            // call. If a step is already pending, that one serves the new text too.
            scheduleTypingStep(0);
        } else {
            log(ReceiverLogLevel::info, "Text from " + peerLabel(endpoint) + " not typed: " +
                                            std::string(outcomeName(text->reply.outcome)) + ".");
        }
        return;
    }
    if (const auto* scroll = std::get_if<Core::Scroll>(&result)) {
        if (scroll->newSession) controllerSwitched(*scroll->newSession, endpoint, now);
        if (std::holds_alternative<probe::ScrollOutput::Failed>(scroll->outcome)) {
            notePostFailure("scroll");
        }
        // The core gives a time only when momentum is to follow; without one no step is scheduled.
        if (auto next = core_->scroll().nextMomentumAt()) scheduleScrollMomentum(*next, now);
        return;
    }
    // An away watch: the core keeps the watcher.
}

// Sends without reporting failure: what the send returns is discarded, and with no Wi-Fi server
// the payload is silently lost. An endpoint without a USB link must have a Wi-Fi peer, as it is
// dereferenced unchecked.
void TabletReceiver::sendTo(const ReceiverEndpoint& endpoint, std::vector<uint8_t> payload) {
    if (const auto* link = endpoint.usbLink()) {
        (void)cable_.send({std::move(payload)}, *link);
    } else if (wifi_.server()) {
        (void)wifi_.server()->sendCommand(payload, *endpoint.wifiPeer());
    }
}

// Runs when a pen sample or scroll starts a new session. What the former controller held is
// released before the switch is announced, and texts the switch cut short are answered to their
// owners, which may be a different endpoint from this one.
void TabletReceiver::controllerSwitched(const Core::NewSession& session,
                                        const ReceiverEndpoint& endpoint, uint64_t now) {
    timing_.recordReconnect(now);
    releaseHeldOutput(session.release, "controller changed");
    reportTypingInterruption();
    log(ReceiverLogLevel::info,
        (session.replacing ? "Controller switched to " : "Controller: ") + peerLabel(endpoint));
    diagnostic(ReceiverDiagnostic::controller(endpoint.route()));
    publishStatus();
}

void TabletReceiver::scheduleTypingStep(uint64_t delay) {
    // At most one typing step is pending. A second request is dropped even when it asks for a
    // shorter delay; the pending step asks the core afresh and sets the next time itself.
    if (typingScheduled_) return;
    typingScheduled_ = true;
    (void)queue_.postAfter(std::min(delay, typingDelayCap), guarded([this] { typingStep(); }));
}

void TabletReceiver::typingStep() {
    // Cleared first, because the last line of this method schedules the successor: with the flag
    // still set that call would return at once and typing would stall. Clearing it before the
    // running check also lets typing be scheduled again after a stop.
    typingScheduled_ = false;
    if (!running_) return;
    const uint64_t now = queue_.now();
    const platform::LoginSessionState session =
        sessionCheck_ ? sessionCheck_() : platform::LoginSessionState{};
    // Read before the step, which may empty the typer. Afterwards a text just refused could look
    // as if none had been waiting.
    const bool queued = core_->typer().isBusy();
    const auto step = core_->stepTyping(now, session);
    // Without a lock state the core refuses every text (it could land on a lock screen); the iPad
    // hears each one interrupted, the log says why once.
    // The windows say so too, as long as it lasts: the user sees nothing typed and no reason.
    if (session.screenLocked.has_value()) {
        saidLockStateUnknown_ = false;
        if (status_.typingRefused) {
            status_.typingRefused.reset();
            publishStatus();
        }
    } else if (queued && !saidLockStateUnknown_) {
        saidLockStateUnknown_ = true;
        const std::string why = "this session does not report whether its screen is locked "
                                "(logind does not say)";
        log(ReceiverLogLevel::warning, "Typing refused: " + why + ".");
        status_.typingRefused = why;
        publishStatus();
    }
    if (step.failed) {
        using Kind = probe::TypingStroke;
        // Only the kind of stroke is noted, so the failure record does not carry what was being
        // typed.
        if (std::holds_alternative<Kind::ReturnKey>(step.failed->value)) {
            notePostFailure("typing return");
        } else if (std::holds_alternative<Kind::Tab>(step.failed->value)) {
            notePostFailure("typing tab");
        } else {
            notePostFailure("typing text");
        }
        if (auto why = coreSink_->takeTypingFailure()) {
            log(ReceiverLogLevel::warning, "Typing stopped: " + *why + ".");
        }
    }
    // A text cut short by the session says why, as the windows do when the receiver is paused.
    std::optional<std::string> why;
    // Unknown answers name no cause: an unknown lock counts as unlocked and an unknown console as
    // in front. When the screen is locked and the session is also not in front, the lock is the
    // reason given.
    if (session.screenLocked.value_or(false)) {
        why = "the screen is locked";
    } else if (!session.onConsole.value_or(true)) {
        why = "this session is not the one in front";
    }
    reportTypingInterruption(why);
    // A time already past gives 0 and not a wrapped difference: with now 1000, a next time of 1200
    // waits 200 and one of 900 runs as soon as the queue gets to it.
    if (step.nextAt) scheduleTypingStep(*step.nextAt > now ? *step.nextAt - now : 0);
}

void TabletReceiver::reportTypingInterruption(std::optional<std::string> why) {
    // Drains every waiting interruption, and does nothing when there is none, so it may be called
    // after each step. An interruption covering texts 4 and 5 gives one log line saying 2 texts
    // and two replies, one per id, to the owner of those texts.
    while (auto interruption = core_->takeTypingInterruption()) {
        log(ReceiverLogLevel::info, "Typing stopped early (" +
                                        std::to_string(interruption->ids.size()) +
                                        " of the iPad's texts).");
        // The line above is the one every interruption gives; the cause, when the session
        // gives one, follows on its own.
        if (why) log(ReceiverLogLevel::info, "Typing stopped because " + *why + ".");
        for (uint16_t id : interruption->ids) {
            framing::TypeTextResult result{id, framing::TypeTextResult::Outcome::interrupted};
            sendTo(interruption->owner, result.encode());
        }
    }
}

void TabletReceiver::scheduleScrollMomentum(uint64_t at, uint64_t now) {
    // Same rule as for typing: one pending step at most, and later requests are dropped until it
    // has run.
    if (scrollScheduled_) return;
    scrollScheduled_ = true;
    // Past times become 0, and long waits are cut to the cap. A step that runs early because of
    // the cap asks the core again and schedules the rest from there.
    const uint64_t delay = at > now ? std::min(at - now, momentumDelayCap) : 0;
    (void)queue_.postAfter(delay, guarded([this] { scrollMomentumStep(); }));
}

void TabletReceiver::scrollMomentumStep() {
    scrollScheduled_ = false;
    if (!running_) return;
    const uint64_t now = queue_.now();
    const auto step = core_->stepScrollMomentum(now);
    if (std::holds_alternative<probe::ScrollOutput::Failed>(step.outcome)) {
        notePostFailure("scroll momentum");
    }
    // A failed post does not end the chain by itself; only the absence of a next time does.
    if (step.nextAt) scheduleScrollMomentum(*step.nextAt, now);
}

// Sends the stored catalog in pieces over the endpoint's own route. With no catalog yet it returns
// without a log line or a reply. A logged success means that the link took the pieces for sending,
// not that the iPad has them.
void TabletReceiver::sendAppList(const ReceiverEndpoint& endpoint) {
    if (!catalog_) return;
    const auto chunks = framing::CatalogChunk::split(*catalog_, catalogChunkBytes);
    const std::string size = std::to_string(catalog_->size());
    if (const auto* link = endpoint.usbLink()) {
        if (cable_.send(chunks, *link)) {
            log(ReceiverLogLevel::info, "Sent the app list (" + size + " bytes) over USB.");
        } else {
            log(ReceiverLogLevel::warning,
                "Could not queue the app list for " + link->description() + ".");
        }
        return;
    }
    const quic::LinkPeerID peer = *endpoint.wifiPeer();
    if (wifi_.server() && wifi_.server()->sendBulk(chunks, peer, true)) {
        log(ReceiverLogLevel::info, "Sent the app list (" + size + " bytes, " +
                                        std::to_string(chunks.size()) + " records) over Wi-Fi.");
    } else {
        log(ReceiverLogLevel::warning, "Could not queue the app list for " + peer.text() + ".");
    }
}

void TabletReceiver::sendPickerRecords(const std::vector<std::vector<uint8_t>>& pages,
                                       const ReceiverEndpoint& endpoint) {
    // Stays false when there is no Wi-Fi server, so that case gets the same warning as a send that
    // was refused. Success is not logged.
    bool taken = false;
    if (const auto* link = endpoint.usbLink()) {
        taken = cable_.send(pages, *link);
    } else if (wifi_.server()) {
        taken = wifi_.server()->sendBulk(pages, *endpoint.wifiPeer(), false);
    }
    if (!taken) {
        log(ReceiverLogLevel::warning, "Could not queue " + std::to_string(pages.size()) +
                                           " picker records for " + peerLabel(endpoint) + ".");
    }
}

// Closes the link on whichever route it uses. It makes no change to the core's state itself;
// releasing what the endpoint held is the work of linkClosed.
void TabletReceiver::dropLink(const ReceiverEndpoint& endpoint, const std::string& reason) {
    if (const auto* link = endpoint.usbLink()) {
        cable_.drop(*link, reason);
        return;
    }
    wifi_.drop(*endpoint.wifiPeer(), reason);
}

// The name used for an endpoint in log lines; an endpoint that is not on USB must have a Wi-Fi
// peer.
std::string TabletReceiver::peerLabel(const ReceiverEndpoint& endpoint) const {
    if (const auto* link = endpoint.usbLink()) return link->description();
    return wifi_.label(*endpoint.wifiPeer());
}

}  // namespace vellox::receiver
