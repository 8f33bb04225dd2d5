// One Display-mode session's road: the Extend display first when that is the source, the source
// located and the Pencil mapped onto it, the video route set up (the cable's sealed usbmuxd
// connection or a stream of the Wi-Fi link), the streamer made and started, and its events turned
// into host inputs.

#include "VelloxCompanion/DisplayController.h"

#include "DisplayStream/VideoConnector.h"
#include "VelloxCompanion/DisplayStopReasonName.h"

namespace vellox::companion {

using display::DisplaySource;
using display::DisplayStopReason;
using display::LinkLogCode;
using Lookup = display::DisplaySources::Lookup;

// Three answers come back from prepare. A source that is no Extend display starts at once, a
// refusal ends the session with its own reason, and a display that was made has to become active
// before startSession runs.
void DisplayController::prepareSession(const Host::Session& session) {
    const auto preparation = extend_->prepare(session.source, session.maxSize, session.hiDPI);
    using Extend = display::ExtendController;
    if (std::holds_alternative<Extend::NotExtend>(preparation)) {
        startSession(session);
        return;
    }
    if (const auto* end = std::get_if<Extend::End>(&preparation)) {
        std::string line =
            "display: Extend not started (" + std::string(stopReasonName(end->reason)) + ")";
        if (end->reason == DisplayStopReason::extendUnavailable) {
            // Only extendUnavailable has a cause worth asking the shim for. It goes into the log
            // line alone, while fail still gets the plain reason.
            if (const auto why = manager_->shim().whyNotMade()) line += ": " + *why;
        }
        log(line);
        fail(session.id, end->reason);
        return;
    }
    const uint32_t displayID = std::get<Extend::Ready>(preparation).displayID;
    extend_->waitUntilActive(
        displayID, guarded([this, session](bool active) {
            // The wait can outlast the session, so a late answer for a session that is over is
            // dropped before it can fail or start anything. The session was copied into the
            // callback because the caller's reference may be gone by then.
            if (!isCurrent(session.id)) return;
            if (!active) {
                fail(session.id, DisplayStopReason::extendUnavailable);
                return;
            }
            // A screen in another mode is only logged and the session goes on.
            if (!extend_->modeInForce()) {
                log(std::string("display: Extend screen not in its mode (hiDPI ") +
                    (session.hiDPI ? "1" : "0") + ")");
            }
            startSession(session);
        }));
}

// Locates the source, maps the Pencil onto it and then hands the target to openRoute. When the
// source can't be located, the host gets a source event and neither mapping nor route is touched.
void DisplayController::startSession(const Host::Session& session) {
    auto& sources = *services_.sources;
    const auto found = sources.lookup(session.source, manager_->displayID());
    if (found.kind != Lookup::Kind::found) {
        const auto again = sources.lookup(session.source, manager_->displayID());
        performEffects(host_.sourceEvent(session.id, again.kind == Lookup::Kind::hidden
                                                         ? display::DisplaySourceEvent::hidden
                                                         : display::DisplaySourceEvent::gone));
        return;
    }
    const Endpoint::Route route = session.endpoint.route();
    if (route_ != route) route_ = route;
    // Figures of the session before are dropped ahead of changed(), so the row is not redrawn with
    // them.
    lastStats_.reset();
    videoFormat_.reset();
    lastReport_.reset();
    lastReportAt_.reset();
    changed();
    const bool usb = std::holds_alternative<Endpoint::UsbRoute>(route);
    log(std::string("display: session started over ") + (usb ? "usb" : "wifi"));
    // The crop is applied to the frame just found, so the Pencil covers the shown part and not the
    // whole source.
    setPenArea(session.crop.rect(found.frame));
    // Only a window needs this part, as it can move, resize, hide or be covered while it is shown.
    // The old watch goes first, and the new one begins from the frame the Pencil was just mapped
    // to, so later moves are measured against it.
    if (session.source.which() == DisplaySource::Case::window) {
        clearWindowWatch();
        windowWatch_ = WindowWatchState{session.id, session.source.id(), session.crop,
                                        display::WindowWatch(found.frame)};
        watchTimer_ = main_.repeating(main_.now() + windowWatchNanos, windowWatchNanos,
                                      guarded([this] { watchShownWindow(); }));
        bringWindowForward(session.id, session.source.id(), std::nullopt);
        setWindowCheck(session.source.id());
    }
    openRoute(session, found.target);
}

// Picks how the video travels and ends in startStreamer or in fail with videoStreamFailed. The
// cable has to wait for its key. Wi-Fi starts at once on a stream that is still alive and
// otherwise waits for a new one.
void DisplayController::openRoute(const Host::Session& session,
                                  const display::ShareTarget& target) {
    // What the streamer is set up with is what the link looked like when the session started.
    const auto health = health_;
    const auto playout = playout_;
    const Endpoint::Route route = session.endpoint.route();
    if (const auto* usb = std::get_if<Endpoint::UsbRoute>(&route)) {
        if (!receiver_) {
            fail(session.id, DisplayStopReason::videoStreamFailed);
            return;
        }
        // Copied to a local so that the callbacks own it. Nothing connects here: the function runs
        // when the streamer calls its connect closure, and with no usbmuxd socket the default one
        // throws at that point.
        auto connectUSB = services_.connectUSB;
        if (!connectUSB) {
            connectUSB = [](int64_t deviceID) {
                const auto path = display::VideoConnector::usbmuxdPath();
                if (!path) throw display::VideoConnectError::usbmuxd("no usbmuxd socket");
                return display::VideoConnector::connectUSB(
                    deviceID, display::VideoConnector::videoPort, usbConnectSeconds, *path);
            };
        }
        const int64_t deviceID = usb->deviceID;
        receiver_->videoLinkKey(
            session.endpoint,
            guarded([this, session, target, health, playout, connectUSB,
                     deviceID](std::optional<platform::crypto::SymmetricKey> key) {
                // The key arrives later on the controller's queue, when this session may already
                // have been replaced.
                if (!isCurrent(session.id)) return;
                if (!key) {
                    fail(session.id, DisplayStopReason::videoStreamFailed);
                    return;
                }
                // Cable security is built from the key, the session id and the proofs, so it can't
                // be made before the key is here. Wi-Fi below needs the proofs alone.
                startStreamer(
                    session, target,
                    display::VideoSecurity::cable(*key, session.id, session.proofs),
                    [connectUSB, deviceID] { return connectUSB(deviceID); }, health, playout);
            }));
        return;
    }

    const auto security = display::VideoSecurity::wifi(session.proofs);
    // The returned closure shares ownership of the stream, so the object lives as long as the
    // streamer may still connect, even after sharedStreams_ has moved on to another one.
    auto connectTo = [](std::shared_ptr<display::SharedVideoStream> stream) {
        return [stream] {
            return display::ConnectedVideoSocket(stream, display::VideoRoute::wifi,
                                                 std::string(wifiPeerLabel));
        };
    };
    // A stream that has died stays in the map until a new one replaces it, hence the isAlive test.
    // This comes before the receiver check because reusing a stream doesn't need the receiver.
    if (auto it = sharedStreams_.find(session.endpoint);
        it != sharedStreams_.end() && it->second->isAlive()) {
        startStreamer(session, target, security, connectTo(it->second), health, playout);
        return;
    }
    if (!receiver_) {
        fail(session.id, DisplayStopReason::videoStreamFailed);
        return;
    }
    receiver_->openVideoStream(
        session.endpoint, guarded([this, session, target, health, playout, security, connectTo](
                                      std::unique_ptr<display::VideoStreamConnection> connection) {
            if (!connection) {
                // A failed open matters only to the session that asked for it; a newer session
                // must not be ended by it.
                if (isCurrent(session.id)) fail(session.id, DisplayStopReason::videoStreamFailed);
                return;
            }
            // Kept for the next session even when this one is already over.
            auto stream = display::SharedVideoStream::make(std::move(connection),
                                                           *services_.videoStreamQueue);
            // The map holds the new stream before the old one is closed, so a lookup made while
            // close() runs can't pick up the stream being closed.
            if (auto it = sharedStreams_.find(session.endpoint); it != sharedStreams_.end()) {
                auto old = std::move(it->second);
                it->second = stream;
                old->close();
            } else {
                sharedStreams_.emplace(session.endpoint, stream);
            }
            if (!isCurrent(session.id)) return;
            startStreamer(session, target, security, connectTo(stream), health, playout);
        }));
}

void DisplayController::startStreamer(const Host::Session& session,
                                      const display::ShareTarget& target,
                                      display::VideoSecurity security,
                                      display::StreamerOptions::Connect connect,
                                      std::optional<display::LinkHealth> health,
                                      std::optional<display::VideoPacer::Smoothing> playout) {
    // One streamer per session.
    if (!isCurrent(session.id) || streamerSession_ == session.id) return;
    using display::CaptureScale;
    // Sharp quality gets the 1440p fit and any other the 1080p fit. A virtual display with hiDPI
    // then overrides both with native, while the same display without hiDPI keeps the fit its
    // quality chose.
    CaptureScale scale = session.quality == display::DisplayQuality::sharp ? CaptureScale::fit1440p
                                                                           : CaptureScale::fit1080p;
    if (session.source.which() == DisplaySource::Case::virtualDisplay && session.hiDPI)
        scale = CaptureScale::native;
    auto access = services_.access;
    // The permission check captures the access object and not the controller, so the streamer can
    // call it without touching controller state.
    display::StreamerOptions options(
        display::FrameSourceKind{display::FrameSourceKind::Screen{target, scale}}, session.codec,
        debugLogURL(), std::move(connect), false, services_.encoderQueues,
        [access] { return access->isGranted(); });
    options.security = std::move(security);
    options.screenSource = services_.screenSource;
    const bool usb = std::holds_alternative<Endpoint::UsbRoute>(session.endpoint.route());
    // On Wi-Fi the stream belongs to sharedStreams_ and serves later sessions too, while a cable
    // connection is made for this streamer alone.
    options.sharedStream = !usb;
    options.sizeLimit = session.maxSize;
    options.adaptiveBitrate =
        usb ? display::DisplayRoutePreset::Route::usb : display::DisplayRoutePreset::Route::wifi;
    options.quality = session.quality;
    options.crop = session.crop;

    const uint32_t id = session.id;
    // The handler may be called away from the controller's queue, so it only posts a copy of the
    // event there. `this` is used after the life token has been found both present and true. The
    // queue is held by reference and must outlive the streamer.
    auto onEvent = [&main = main_, life = std::weak_ptr<bool>(life_), this,
                    id](const display::StreamerEvent& event) {
        main.post([life, this, event, id] {
            if (auto alive = life.lock(); alive && *alive) handleStreamerEvent(event, id);
        });
    };
    auto streamer = services_.makeStreamer
                        ? services_.makeStreamer(std::move(options), std::move(onEvent))
                        : display::DisplayStreamer::make(*services_.streamerQueue,
                                                         std::move(options), std::move(onEvent));
    // The streamer and its session id are stored before start(), because handleStreamerEvent drops
    // events whose id is not the stored one. Health and playout are also set first, so that the
    // stream begins with them.
    streamer_ = streamer;
    streamerSession_ = id;
    streamer->setHealth(health);
    streamer->setPlayout(playout);
    streamer->start();
}

// A stop for another session is ignored: with session 8 streaming, stopStreamer(7) returns at
// once. With no streamer stored it still clears the leftovers and calls changed().
void DisplayController::stopStreamer(uint32_t session) {
    if (streamerSession_ && *streamerSession_ != session) return;
    // The members are emptied before stop(), so events the streamer sends while stopping no longer
    // match a session and, apart from Fatal, are dropped.
    auto streamer = std::move(streamer_);
    streamer_.reset();
    streamerSession_.reset();
    videoFormat_.reset();
    // The route is kept while the host has a current session, since it may describe that session's
    // link.
    if (!host_.current()) route_.reset();
    if (streamer) streamer->stop();
    changed();
}

// Runs on the controller's queue for each posted event. Fatal text is logged before the session
// check, so the cause is still recorded when the streamer has already been let go.
void DisplayController::handleStreamerEvent(const display::StreamerEvent& event, uint32_t session) {
    using E = display::StreamerEvent;
    // Why the stream ended, in the streamer's words: the stop reason logged as its `ended` stopped
    // the session (and the one the iPad hears) names only a kind ("captureFailed"), not what
    // failed.
    if (const auto* fatal = std::get_if<E::Fatal>(&event.value)) {
        log("display: " + fatal->text);
        return;
    }
    if (streamerSession_ != session) return;
    if (const auto* stats = std::get_if<E::Stats>(&event.value)) {
        lastStats_ = stats->stats;
        changed();
    } else if (const auto* report = std::get_if<E::Report>(&event.value)) {
        lastReport_ = report->report;
        // The arrival time is kept beside the report, on the same clock as the timers.
        lastReportAt_ = main_.now();
    } else if (const auto* format = std::get_if<E::Format>(&event.value)) {
        if (videoFormat_ != format->label) {
            videoFormat_ = format->label;
            changed();
        }
    } else if (const auto* streaming = std::get_if<E::Streaming>(&event.value)) {
        const auto& current = host_.current();
        if (!current || current->id != session) return;
        // The stream's own size is the fallback. If the source is available its size is used
        // instead, so a 2560 by 1440 source streamed at 1920 by 1080 is reported as shown at 2560
        // by 1440.
        display::PointSize shown{static_cast<double>(streaming->size.width),
                                 static_cast<double>(streaming->size.height)};
        const auto state = sourceState(current->source, current->crop);
        if (state.kind == display::DisplaySourceState::Kind::available)
            shown = {state.width, state.height};
        performEffects(host_.streamStarted(session, streaming->size, shown));
    } else if (const auto* ended = std::get_if<E::Ended>(&event.value)) {
        streamEnded(ended->code, session);
    }
}

// Turns the streamer's end code into the reason the session stops with. Codes without a case of
// their own count as videoStreamFailed.
void DisplayController::streamEnded(LinkLogCode code, uint32_t session) {
    switch (code) {
    case LinkLogCode::targetGone: {
        const auto& current = host_.current();
        if (!current || current->id != session) return;
        DisplayStopReason reason = DisplayStopReason::sourceGone;
        // A lost window target can mean several things, so its state is read again: hidden and
        // gone keep their own reasons, and a window that is still there means the capture itself
        // failed. A display target is simply gone.
        if (current->source.which() == DisplaySource::Case::window) {
            const auto state = sourceState(current->source, current->crop);
            using Kind = display::DisplaySourceState::Kind;
            reason = state.kind == Kind::hidden ? DisplayStopReason::sourceHidden
                     : state.kind == Kind::gone ? DisplayStopReason::sourceGone
                                                : DisplayStopReason::captureFailed;
        }
        fail(session, reason);
        return;
    }
    case LinkLogCode::notPermitted:
    case LinkLogCode::permissionRevoked:
        fail(session, DisplayStopReason::permissionRevoked);
        return;
    case LinkLogCode::captureFailed:
    case LinkLogCode::sckStopped: fail(session, DisplayStopReason::captureFailed); return;
    case LinkLogCode::encoderStart: fail(session, DisplayStopReason::encoderFailed); return;
    // The owner's own stop is no failure, so it goes to the host as ownerStopped and not through
    // fail.
    case LinkLogCode::userStopped: performEffects(host_.ownerStopped(session)); return;
    default: fail(session, DisplayStopReason::videoStreamFailed); return;
    }
}

}  // namespace vellox::companion
