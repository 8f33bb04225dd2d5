/*
 * Carries a stream from start through connecting and the hello check to disconnect or stop.
 * startOnQueue checks permission, opens the log, sets the timer and calls connect; the blocking
 * work reports to connectFinished, and openConnection leads the wire's callbacks back to the
 * queue. Inbound bytes pass through handleInbound to handleMessage, which answers them or ends the
 * connection, while tick watches timeouts, permission and the statistics window. The generation
 * number ties attempts and callbacks to one connection, so late ones fall away. Changes to the
 * gate are followed by evaluateCapture, which lets capture follow them.
 */
#include "DisplayStream/DisplayStreamer.h"

#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayStream/SharedVideoStream.h"
#include "DisplayStream/SocketVideoWire.h"

namespace vellox::display {

namespace {

LinkLogCode routeCode(VideoRoute route) {
    switch (route) {
    case VideoRoute::usb: return LinkLogCode::usb;
    case VideoRoute::wifi: return LinkLogCode::wifi;
    case VideoRoute::simulator: return LinkLogCode::simulator;
    }
    return LinkLogCode::usb;
}

}  // namespace

std::shared_ptr<DisplayStreamer>
DisplayStreamer::make(platform::SerialQueue& queue, StreamerOptions options, EventHandler onEvent) {
    // The constructor is private, which std::make_shared cannot reach. The object must be owned by
    // a shared_ptr, since weak and shared_from_this depend on it.
    return std::shared_ptr<DisplayStreamer>(
        new DisplayStreamer(queue, std::move(options), std::move(onEvent)));
}

DisplayStreamer::DisplayStreamer(platform::SerialQueue& queue_, StreamerOptions options_,
                                 EventHandler onEvent_)
    : queue(queue_), options(std::move(options_)), onEvent(std::move(onEvent_)) {}

// No shared_ptr to this object can be had any more, so perform is no use here and the parts are
// stopped directly. Callbacks still under way fail to lock their weak pointer and do nothing.
DisplayStreamer::~DisplayStreamer() {
    if (timer) timer->cancel();
    if (connection) connection->wire->close();
    for (auto& [token, source] : sources)
        source->stop();
}

void DisplayStreamer::perform(Task task) {
    if (queue.isCurrent()) {
        task();
        return;
    }
    // A posted task is dropped if the streamer is gone by then. start and stop capture a strong
    // pointer in the task itself, so theirs keep the streamer alive until they have run.
    queue.post([weak = weak(), task = std::move(task)] {
        if (auto self = weak.lock()) task();
    });
}

void DisplayStreamer::raise(StreamerEvent event) {
    if (onEvent) onEvent(event);
}

// Leaves running and the timer as they are; stopOnQueue clears them.
void DisplayStreamer::endFatal(LinkLogCode code, const std::string& text) {
    logLink(LinkLogState::fatal, code);
    raise({StreamerEvent::Ended{code}});
    raise({StreamerEvent::Fatal{text}});
}

void DisplayStreamer::start() {
    perform([self = shared_from_this()] { self->startOnQueue(); });
}

void DisplayStreamer::stop(Task done) {
    perform([self = shared_from_this(), done = std::move(done)] { self->stopOnQueue(done); });
}

void DisplayStreamer::permissionUpdate(bool granted) {
    gate.permissionChanged(granted);
}

void DisplayStreamer::startOnQueue() {
    if (running) return;
    permissionUpdate(options.permission());
    if (gate.permission().kind != ShareGate::Permission::Kind::granted) {
        // The owner acts on `ended`; a refusal that raised only `fatal` left its session waiting
        // in "starting" for good.
        raise({StreamerEvent::Ended{LinkLogCode::notPermitted}});
        raise({StreamerEvent::Fatal{"screen sharing is not allowed"}});
        return;
    }
    gate.startSharing(options.source.name());
    // Must be set before connect, which returns at once while running is false.
    running = true;
    log.open(options.logURL);
    // The streamer owns the timer, so a strong pointer in its handler would keep the streamer
    // alive for good.
    timer = queue.repeating(now() + tickNanos, tickNanos, [weak = weak()] {
        if (auto self = weak.lock()) self->perform([self] { self->tick(); });
    });
    stats.restart(now());
    connect(0);
    evaluateCapture();
    if (!lifecycle.isActive()) resumeIdleWaiters();
}

// A stop without a running stream skips the teardown but still calls done, so repeated stops each
// get their answer.
void DisplayStreamer::stopOnQueue(Task done) {
    if (running) {
        running = false;
        // An attempt still in flight keeps its old number. If the streamer is started again before
        // it returns, connectFinished sees the mismatch and discards its socket.
        ++generation;
        if (timer) {
            timer->cancel();
            timer.reset();
        }
        if (connection) {
            // The member is emptied before the wire closes, so an end reported by the wire finds
            // no connection and does not start a second teardown.
            auto closing = std::move(connection);
            closing->wire->close();
            gate.setPeerConnected(false);
            logLink(LinkLogState::disconnected, LinkLogCode::stopped);
            evaluateCapture();
        }
    }
    gate.stopSharing();
    evaluateCapture();
    // The log closes only here, so lines written while capture winds down still reach it. done
    // runs even if the streamer is gone by then.
    auto finish = [weak = weak(), done] {
        auto self = weak.lock();
        if (self) self->log.close();
        if (done) done();
    };
    // Capture may take a while to stop; until it is idle the finish waits with the others.
    if (lifecycle.isActive()) {
        idleWaiters.push_back(finish);
        return;
    }
    resumeIdleWaiters();
    finish();
}

void DisplayStreamer::connect(uint64_t delayNanos) {
    if (!running) return;
    // The number taken here becomes the connection's generation if the attempt succeeds.
    const uint64_t attempt = ++generation;
    raise({StreamerEvent::Status{"Looking for the iPad…"}});
    // The connect function is copied into the work, which can then run off the queue without
    // touching the streamer's state.
    auto work = [weak = weak(), attempt, connectFunction = options.connect] {
        std::shared_ptr<ConnectedVideoSocket> socket;
        std::exception_ptr error;
        try {
            socket = std::make_shared<ConnectedVideoSocket>(connectFunction());
        } catch (...) {
            // The exception is kept as a value, since it has to travel to the queue to be handled
            // there.
            error = std::current_exception();
        }
        auto self = weak.lock();
        if (!self) return;  // a socket closes itself, a shared stream is let go
        self->perform(
            [self, attempt, socket, error] { self->connectFinished(attempt, socket, error); });
    };
    options.runBlocking(delayNanos, std::move(work));
}

void DisplayStreamer::connectFinished(uint64_t attempt,
                                      std::shared_ptr<ConnectedVideoSocket> socket,
                                      std::exception_ptr error) {
    // The attempt is stale if the streamer stopped, a newer attempt began or a connection already
    // exists. socket is null when the attempt failed, hence the check.
    if (!running || attempt != generation || connection) {
        if (socket) socket->discard();
        return;
    }
    if (error) {
        std::string text = "unknown error";
        LinkLogCode code = LinkLogCode::captureFailed;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            text = failure.what();
            code = linkLogCodeForError(failure);
        } catch (...) {
        }
        raise({StreamerEvent::Status{"Waiting for the iPad: " + text}});
        // Retries come a second apart, so a lasting cause is logged once, not at each attempt. The
        // status event above is still raised every time, and openConnection clears the memory so
        // that a later failure is logged again.
        if (lastConnectFailure != code) {
            lastConnectFailure = code;
            logLink(LinkLogState::connectFailed, code);
        }
        if (options.reconnect) {
            connect(reconnectDelayNanos);
        } else {
            endFatal(code, text);
        }
        return;
    }
    // A refused route ends in fatal even when reconnect is set. The gate drops the share before
    // the owner hears of it.
    if (options.source.isScreen() && !carriesScreen(socket->route())) {
        socket->discard();
        const std::string text = "screen capture is sent only to a paired iPad";
        gate.sharingStopped(text);
        endFatal(LinkLogCode::routeRefused, text);
        evaluateCapture();
        return;
    }
    // disconnect does not reconnect once the key is used, but stopping leaves sealKeyUsed set, so
    // a second start on the same streamer can arrive here.
    if (options.security.isSealed() && socket->route() != VideoRoute::wifi && sealKeyUsed) {
        socket->discard();
        const std::string text = "the session's seal key was already used on an earlier connection";
        gate.sharingStopped(text);
        endFatal(LinkLogCode::protocolError, text);
        evaluateCapture();
        return;
    }
    openConnection(std::move(*socket));
}

void DisplayStreamer::openConnection(ConnectedVideoSocket socket) {
    std::shared_ptr<VideoWire> wire;
    // A socket of our own hands its descriptor over to the wire, which the connection then holds;
    // a shared stream gives out an attachment instead.
    if (const auto fd = socket.fd()) {
        wire = std::make_shared<SocketVideoWire>(socket.releaseFd());
    } else {
        wire = socket.shared()->attachment();
    }
    auto opened = std::make_unique<Connection>();
    opened->wire = wire;
    opened->generation = generation;
    opened->peer = socket.peerLabel();
    opened->route = socket.route();
    // Silence is counted from the opening until the first bytes arrive.
    opened->openedAt = opened->lastReceive = now();
    connection = std::move(opened);
    lastConnectFailure.reset();
    logLink(LinkLogState::streamOpen, routeCode(socket.route()));
    // Nothing sent on an earlier connection can be built on, so the new one starts with a keyframe
    // and with frame number 0.
    keyframes.owe();
    nextFrameID = 0;

    const uint64_t tag = generation;
    wire->start(
        queue,
        [weak = weak(), tag](std::span<const uint8_t> bytes) {
            auto self = weak.lock();
            if (!self) return;
            // The task may run after this callback has returned, when the span may no longer be
            // valid.
            std::vector<uint8_t> copy(bytes.begin(), bytes.end());
            self->perform([self, tag, copy = std::move(copy)] {
                if (!self->connection || self->connection->generation != tag) return;
                self->handleInbound(copy);
                // Handling a message can queue an answer such as a pong, which the pump then
                // sends.
                self->pump();
            });
        },
        [weak = weak(), tag](VideoWireEnd end) {
            if (auto self = weak.lock())
                self->perform([self, end, tag] { self->wireEnded(end, tag); });
        },
        [weak = weak()] {
            // This handler carries no tag, as it only asks for a pump of whatever connection is
            // current.
            if (auto self = weak.lock()) self->perform([self] { self->pump(); });
        });
    evaluateCapture();
    if (!lifecycle.isActive()) resumeIdleWaiters();
    // Waiters and event handlers may call stop, which runs at once on this queue and clears the
    // connection.
    if (!connection) return;

    // Wi-Fi runs inside the link's TLS: nothing is sealed there, whatever keys came along.
    if (connection->route != VideoRoute::wifi) {
        connection->cipher = VideoCipher::make(options.security, true);
        // The key counts as used as soon as a cipher exists, even if the iPad's hello never comes.
        if (connection->cipher) sealKeyUsed = true;
    }
    connection->scheduler.enqueueControlBytes(
        VideoMessage{VideoHello::mac(options.security.hello.mac)}.encoded());
    // These bytes wait until the cipher is in place, because handleMessage goes by it to tell
    // which messages may arrive unsealed. Our hello is queued before any answer to them.
    if (!socket.leftover().empty()) handleInbound(socket.leftover());
    pump();
}

void DisplayStreamer::disconnect(LinkLogCode code, const std::string& text) {
    if (connection) {
        auto closing = std::move(connection);
        closing->wire->close();
        gate.setPeerConnected(false);
        logLink(LinkLogState::disconnected, code);
        evaluateCapture();
        if (!lifecycle.isActive()) resumeIdleWaiters();
        // If the owner stops the streamer from this event, the connect below finds running false
        // and does nothing.
        raise({StreamerEvent::Disconnected{text}});
    }
    // A sealed stream's key served its one connection; reconnecting would need a new session.
    if (options.reconnect && !(sealKeyUsed && options.security.isSealed())) {
        connect(reconnectDelayNanos);
    } else {
        endFatal(code, text);
    }
}

void DisplayStreamer::wireEnded(VideoWireEnd end, uint64_t tag) {
    // Without the tag, the late end of an old wire would close the connection that replaced it.
    if (!connection || connection->generation != tag) return;
    switch (end.kind) {
    case VideoWireEnd::Kind::readFailed:
        disconnect(LinkLogCode::readFailed,
                   "video stream read failed (error " + std::to_string(end.error) + ")");
        break;
    case VideoWireEnd::Kind::writeFailed:
        disconnect(LinkLogCode::writeFailed,
                   "video stream write failed (error " + std::to_string(end.error) + ")");
        break;
    case VideoWireEnd::Kind::closedByPeer:
        disconnect(LinkLogCode::ipadClosed, "the iPad closed the video stream");
        break;
    }
}

void DisplayStreamer::handleInbound(std::span<const uint8_t> bytes) {
    if (!connection) return;
    const uint64_t receivedAt = now();
    // Any bytes count as a sign of life, even part of a message.
    connection->lastReceive = receivedAt;
    Connection* current = connection.get();
    for (const VideoMessage& message : current->deframer.feed(bytes)) {
        if (!handleMessage(message, receivedAt)) return;
        // A message can succeed and still lead an event handler to stop the streamer. The
        // remaining messages belong to the old connection and are dropped.
        if (connection.get() != current) return;
    }
    // Messages decoded ahead of the broken part have been handled by now; only then does the error
    // end the stream.
    if (const auto& failure = current->deframer.failure())
        disconnect(LinkLogCode::protocolError,
                   std::string("video stream protocol error: ") + failure->what());
}

// False when the message ended the connection.
bool DisplayStreamer::handleMessage(const VideoMessage& wireMessage, uint64_t receivedAt) {
    Connection& c = *connection;
    const VideoMessage* message = &wireMessage;
    // Declared out here because message may point to it throughout the switch below.
    VideoMessage opened;
    const bool sealed = wireMessage.kind() == VideoMessageKind::sealed;
    // Without a cipher a sealed message is an error. With one, only a hello may come unsealed, and
    // sealed messages are accepted once that hello has made the peer ready.
    if (!c.cipher) {
        if (sealed) {
            disconnect(LinkLogCode::protocolError, "a sealed video message on a TLS stream");
            return false;
        }
    } else if (!sealed) {
        if (wireMessage.kind() != VideoMessageKind::hello) {
            disconnect(LinkLogCode::protocolError, "an unsealed video message on a sealed stream");
            return false;
        }
    } else if (!c.peerReady) {
        disconnect(LinkLogCode::protocolError, "video before the iPad's hello");
        return false;
    } else {
        auto result = c.cipher->open(std::get<SealedMessage>(wireMessage.value));
        const auto* plain = std::get_if<std::vector<uint8_t>>(&result);
        if (!plain) {
            disconnect(LinkLogCode::badSeal, "a sealed video message did not verify");
            return false;
        }
        try {
            opened = VideoChannelCodec::decode(*plain, VideoPeer::mac);
        } catch (const VideoChannelError&) {
            disconnect(LinkLogCode::protocolError, "sealed video message malformed");
            return false;
        }
        message = &opened;
    }

    switch (message->kind()) {
    case VideoMessageKind::hello: {
        const auto& hello = std::get<VideoHello>(message->value);
        // The iPad's range must include channelVersion, which is 2: 1-3 passes, while 1-1 and 3-4
        // are refused.
        if (hello.role != VideoPeer::iPad || hello.minVersion > channelVersion ||
            hello.maxVersion < channelVersion) {
            disconnect(LinkLogCode::incompatibleVersion,
                       "the iPad speaks video channel " + std::to_string(hello.minVersion) + "-" +
                           std::to_string(hello.maxVersion));
            return false;
        }
        // On a shared stream a hello after the first match is passed over without comparing its
        // proof. On a stream of our own it is still compared, and a wrong one ends the connection.
        if (c.peerReady && options.sharedStream) return true;
        if (hello.proof == options.security.hello.iPad) {
            // A repeated hello with the right proof changes nothing, so Connected is raised once
            // per connection.
            if (!c.peerReady) handleHello(hello);
            return true;
        }
        // A hello with another proof is ignored on a shared stream, but the wait for the right one
        // is still bounded by helloTimeoutNanos.
        if (options.sharedStream) return true;
        disconnect(LinkLogCode::badProof,
                   "the video stream did not prove it belongs to this session");
        return false;
    }
    case VideoMessageKind::ping: {
        const auto ping = std::get<ClockPing>(message->value);
        // The pong is built when the scheduler supplies the write time, so time spent in the queue
        // is not mistaken for time on the link.
        const bool queued = c.scheduler.enqueueControl([ping, receivedAt](uint64_t writeAt) {
            return VideoMessage{ClockPong{ping.id, ping.sentAt, receivedAt, writeAt}}.encoded();
        });
        if (!queued) {
            disconnect(LinkLogCode::controlLaneFull, "control lane full");
            return false;
        }
        return true;
    }
    case VideoMessageKind::keyframeRequest:
        ++stats.counts().keyframeRequestsReceived;
        c.scheduler.setNeedsKeyframe();
        return true;
    case VideoMessageKind::receiverReport: {
        const auto& report = std::get<ReceiverReport>(message->value);
        c.lastReport = report;
        raise({StreamerEvent::Report{report}});
        writeLog(StatsJson::receiverLine(report));
        return true;
    }
    case VideoMessageKind::streamFormat:
    case VideoMessageKind::videoSlice:
    case VideoMessageKind::pong:
    // A sealed message reaches this case only from inside another sealed one; like the other kinds
    // here it is ignored.
    case VideoMessageKind::sealed: return true;
    }
    return true;
}

void DisplayStreamer::handleHello(const VideoHello& hello) {
    Connection& c = *connection;
    c.peerReady = true;
    // Capabilities are read only from an iPad that also speaks a version above 2, and only the
    // hevc444 bit is kept. With a maxVersion of 2 they stay empty, whatever the hello carries.
    if (hello.maxVersion > channelVersion)
        c.peerCapabilities = VideoDecodeCapabilities{static_cast<uint8_t>(
            hello.capabilities.rawValue & VideoDecodeCapabilities::hevc444Bit)};
    else
        c.peerCapabilities.reset();
    logLink(LinkLogState::ipadHello, routeCode(c.route));
    raise({StreamerEvent::Connected{c.peer}});
    gate.setPeerConnected(true);
    evaluateCapture();
    if (!lifecycle.isActive()) resumeIdleWaiters();
}

void DisplayStreamer::tick() {
    if (!running) return;
    const uint64_t at = now();
    if (connection) {
        const Connection& c = *connection;
        // The times are unsigned: without the first comparison, an earlier `at` would wrap to a
        // huge difference and end the connection. A connection opened at 10 s without a hello ends
        // at the first tick after 12 s.
        if (!c.peerReady && at >= c.openedAt && at - c.openedAt > helloTimeoutNanos) {
            disconnect(LinkLogCode::helloTimeout, "no hello from the iPad");
            return;
        }
        if (at >= c.lastReceive && at - c.lastReceive > silenceTimeoutNanos) {
            disconnect(LinkLogCode::silence, "the iPad went silent");
            return;
        }
    }
    // Permission is polled here, so a withdrawal is noticed at the next tick, a quarter of a
    // second apart.
    if (running && gate.permission().kind == ShareGate::Permission::Kind::granted &&
        !options.permission()) {
        permissionUpdate(false);
        evaluateCapture();
        if (!lifecycle.isActive()) resumeIdleWaiters();
        auto revoked = [weak = weak()] {
            auto self = weak.lock();
            if (!self) return;
            self->endFatal(LinkLogCode::permissionRevoked, "screen sharing was turned off");
        };
        // The owner hears of the end once capture is idle. If it already is, the call is posted so
        // that this tick finishes before the owner's handler runs.
        if (lifecycle.isActive())
            idleWaiters.push_back(revoked);
        else
            queue.post(revoked);
    }
    repairIfOwed(at);
    // The window is one second, so about every fourth tick closes one.
    if (stats.isDue(at, statsWindowNanos)) {
        closeStatsWindow();
        stats.restart(at);
    }
}

void DisplayStreamer::setHealth(std::optional<LinkHealth> value) {
    perform([self = shared_from_this(), value] { self->health = value; });
}

void DisplayStreamer::setPlayout(std::optional<VideoPacer::Smoothing> value) {
    perform([self = shared_from_this(), value] {
        // An unchanged value leaves the pacer alone.
        if (self->playout == value) return;
        self->playout = value;
        self->updatePacer();
    });
}

// Lines are dropped while the log is closed. They carry the wall clock, whereas timeouts are
// measured on the queue's clock.
void DisplayStreamer::logLink(LinkLogState state, std::optional<LinkLogCode> code) {
    if (log.isOpen()) log.writeLink(state, code, options.wallClock());
}

void DisplayStreamer::writeLog(const std::string& object) {
    if (log.isOpen()) log.write(object, options.wallClock());
}

}  // namespace vellox::display
