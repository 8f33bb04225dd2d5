// The streamer's capture side: starting and stopping capture under the lifecycle, making the
// source and the encoder, choosing which frames are encoded and when a key frame is forced, and
// turning encoder output into stream formats and frame offers.
#include "DisplayCapture/ScreenCapture.h"
#include "DisplayCapture/SyntheticSource.h"
#include "DisplayCore/EncoderSettings.h"
#include "DisplayStream/DisplayStreamer.h"

namespace vellox::display {

namespace {

// Joins several lambdas into one callable, so std::visit picks the one that matches the variant's
// alternative. An alternative with no matching lambda fails to compile.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// An exception_ptr can be read only by rethrowing it. It must not be null, so callers check that
// first.
std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

// Worked out afresh at each call. Starting a source or an encoder takes several queue steps, and
// the answer can change between them, so later steps ask again.
bool DisplayStreamer::captureWanted() const {
    return gate.permission().kind == ShareGate::Permission::Kind::granted && gate.isSharing() &&
           gate.peerConnected();
}

void DisplayStreamer::evaluateCapture() {
    applyCaptureEffect(lifecycle.setWant(captureWanted()));
    if (!lifecycle.isActive()) resumeIdleWaiters();
}

// Starts and stops are posted, not called, so the code that changed the lifecycle finishes first.
// The token ties the later step to the capture it was meant for.
void DisplayStreamer::applyCaptureEffect(std::optional<CaptureLifecycle::Effect> effect) {
    if (!effect) return;
    const uint64_t token = effect->token;
    if (effect->kind == CaptureLifecycle::Effect::Kind::start)
        queue.post([weak = weak(), token] {
            if (auto self = weak.lock()) self->startCapture(token);
        });
    else
        queue.post([weak = weak(), token] {
            if (auto self = weak.lock()) self->stopCapture(token);
        });
}

void DisplayStreamer::resumeIdleWaiters() {
    if (lifecycle.isActive()) return;
    // The list is moved out before the calls, so a waiter that registers another one does not
    // disturb this loop.
    auto waiters = std::move(idleWaiters);
    idleWaiters.clear();
    for (auto& waiter : waiters)
        waiter();
}

// H.264 starts at once. HEVC first asks what the encoder supports, and the answer is brought back
// to the queue before any state is touched. Whether the peer takes 4:4:4 is read here, before that
// wait.
void DisplayStreamer::startCapture(uint64_t token) {
    if (options.codec != VideoCodecKind::hevc) {
        startCaptureWithFormat(token, VideoFormatChoice::h264());
        return;
    }
    const bool peer444 = connection && connection->peerCapabilities &&
                         connection->peerCapabilities->contains(VideoDecodeCapabilities::hevc444());
    options.encoderSupport(options.encoderDeadlineNanos, [weak = weak(), token,
                                                          peer444](EncoderSupport support) {
        auto self = weak.lock();
        if (!self) return;
        const auto choice = CodecNegotiation::choose(VideoCodecKind::hevc, peer444, support);
        self->queue.post([self, token, choice] { self->startCaptureWithFormat(token, choice); });
    });
}

std::unique_ptr<FrameSource> DisplayStreamer::makeSource(ChromaFormat chroma) {
    return std::visit(
        Overloaded{
            [&](const FrameSourceKind::Screen& screen) -> std::unique_ptr<FrameSource> {
                if (options.screenSource)
                    return options.screenSource(screen, options.sizeLimit, options.crop, chroma,
                                                options.permission);
                return std::make_unique<ScreenCapture>(screen.target, screen.scale,
                                                       options.sizeLimit, options.crop, chroma,
                                                       options.permission);
            },
            [&](const FrameSourceKind::Synthetic& synthetic) -> std::unique_ptr<FrameSource> {
                return std::make_unique<SyntheticSource>(synthetic.size, chroma);
            },
            [&](const FrameSourceKind::Injected& injected) { return injected.make(); },
        },
        options.source.value);
}

// Gives null unless the lifecycle is running and a source is stored under its token. The map owns
// the source, so the pointer is good only until that entry is erased.
FrameSource* DisplayStreamer::runningSource() {
    if (!lifecycle.isRunning()) return nullptr;
    const auto found = sources.find(lifecycle.state().token);
    return found == sources.end() ? nullptr : found->second.get();
}

void DisplayStreamer::startCaptureWithFormat(uint64_t token, VideoFormatChoice choice) {
    chosen = choice;
    // Sharing may have ended during the support query. The lifecycle must still hear that this
    // start came to nothing, or it would go on waiting for it.
    if (!captureWanted()) {
        applyCaptureEffect(lifecycle.didStart(token, false, captureWanted()));
        resumeIdleWaiters();
        return;
    }
    sourceChroma = choice.chroma;
    std::unique_ptr<FrameSource> made;
    // A throw and a null source end in the same failure path. Nothing is stored under the token at
    // that point, which is why sourceStarted looks the source up before stopping it.
    try {
        made = makeSource(sourceChroma);
        if (!made) throw CaptureError::stream("no frame source");
    } catch (...) {
        sourceStarted(token, choice, std::current_exception());
        return;
    }
    FrameSource& source = *made;
    // Stored before it is started, because sourceStarted fetches the source from the map by token.
    sources[token] = std::move(made);
    // A source that waits on the desktop as it starts (an X server another client holds grabbed)
    // does so off this queue, which goes on answering the iPad meanwhile.
    source.startWithoutWaiting(
        queue,
        [weak = weak(), token](CapturedFrame frame) {
            if (auto self = weak.lock())
                self->perform(
                    [self, frame = std::move(frame), token] { self->frameArrived(frame, token); });
        },
        [weak = weak(), token](SourceStop stop) {
            if (auto self = weak.lock())
                self->perform([self, stop, token] { self->sourceStopped(stop, token); });
        },
        [weak = weak(), token, choice](std::exception_ptr failure) {
            if (auto self = weak.lock())
                self->perform([self, token, choice, failure] {
                    self->sourceStarted(token, choice, failure);
                });
        });
}

void DisplayStreamer::sourceStarted(uint64_t token, VideoFormatChoice choice,
                                    std::exception_ptr failure) {
    // Read before sharingStopped changes the gate. The connection is ended with a fatal code only
    // if a share was in force when the start failed.
    const bool hadShare = gate.isSharing();
    if (failure) {
        if (auto found = sources.find(token); found != sources.end()) {
            found->second->stop();
            sources.erase(found);
        }
        const std::string text = errorText(failure);
        gate.sharingStopped(text);
        applyCaptureEffect(lifecycle.didStart(token, false, captureWanted()));
        resumeIdleWaiters();
        if (hadShare) {
            LinkLogCode code = LinkLogCode::captureFailed;
            // Rethrown to get at the exception itself for its log code. Anything not derived from
            // std::exception keeps captureFailed.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                code = linkLogCodeForError(error);
            } catch (...) {
            }
            endFatal(code, text);
        }
        return;
    }
    // The lifecycle is given the current want along with the success, so the set-up below goes on
    // only if it is really running this token afterwards.
    applyCaptureEffect(lifecycle.didStart(token, true, captureWanted()));
    if (!lifecycle.isRunning() || lifecycle.state().token != token) return;
    FrameSource& source = *sources.at(token);

    logLink(LinkLogState::captureStarted);
    // A 144 Hz display is treated as 120 and a reported 0 as 1, so the rate handed on is never
    // zero.
    const int64_t rate = std::clamp<int64_t>(source.displayRefreshRate(), 1, 120);
    captureRate.begin(rate);
    // Wishes left from an earlier capture must not be applied to this source, which starts with
    // its own size and the negotiated chroma.
    wantedSize.reset();
    wantedChroma.reset();

    EncoderSettings settings =
        EncoderSettings::make(choice.codec, source.outputSize(), captureRate.applied());
    settings.chroma = choice.chroma;
    if (options.adaptiveBitrate && connection) {
        const bool nativeScreen =
            options.source.isScreen() &&
            std::get<FrameSourceKind::Screen>(options.source.value).scale == CaptureScale::native;
        std::optional<PixelSize> native;
        // The native size is passed on only for a screen captured at native scale. For other
        // sources it stays empty.
        if (nativeScreen) native = source.outputSize();
        connection->adaptive.emplace(options.quality, *options.adaptiveBitrate, source.outputSize(),
                                     std::nullopt, captureRate.applied(), native);
    }
    sizeFixed = false;
    switchedSize = false;
    encoders.dropPending();
    updatePacer();

    const uint64_t epoch = encoders.nextEpoch();
    // The epoch is made current before the encoder exists, so encoderMade can tell whether its
    // outcome is still the one awaited. Frames that arrive until then are collected in
    // beforeEncoder.
    encoders.expect(epoch);
    beforeEncoder = BeforeEncoder{token, {}};
    const uint64_t tag = connection ? connection->generation : 0;
    options.makeEncoder(settings, makeSink(tag, epoch), options.encoderDeadlineNanos,
                        options.encoderFactory,
                        [weak = weak(), token, epoch](EncoderOutcome outcome) {
                            auto self = weak.lock();
                            if (!self) return;
                            auto shared = std::make_shared<EncoderOutcome>(std::move(outcome));
                            self->queue.post([self, token, epoch, shared] {
                                self->encoderMade(token, epoch, shared);
                            });
                        });
}

// Builds the callback that brings encoder results to the queue. The tag names the connection and
// the epoch the encoder, and handleEncoded uses both to turn away results that outlived either.
EncodeSink DisplayStreamer::makeSink(uint64_t tag, uint64_t epoch) {
    return [weak = weak(), tag, epoch, filter = options.encoderResultFilter,
            queue = &queue](EncodeResult result) {
        if (filter) result = filter(std::move(result));
        auto self = weak.lock();
        if (!self) return;
        queue->post([weak, result = std::move(result), tag, epoch] {
            if (auto strong = weak.lock()) strong->handleEncoded(result, tag, epoch);
        });
    };
}

void DisplayStreamer::encoderMade(uint64_t token, uint64_t epoch,
                                  std::shared_ptr<EncoderOutcome> outcome) {
    std::vector<CapturedFrame> held;
    // Held frames are taken out before the checks below, so they are released even if this outcome
    // is stale. The token test leaves the frames of a newer capture alone.
    if (beforeEncoder && beforeEncoder->token == token) held = std::move(beforeEncoder->frames);
    if (beforeEncoder && beforeEncoder->token == token) beforeEncoder.reset();
    if (!lifecycle.isRunning() || lifecycle.state().token != token || !captureWanted() ||
        !encoders.isCurrent(epoch))
        return;
    if (!outcome->encoder) {
        const std::string text =
            "the video encoder could not start: " +
            (outcome->error ? errorText(outcome->error) : std::string("unknown error"));
        gate.sharingStopped(text);
        endFatal(LinkLogCode::encoderStart, text);
        evaluateCapture();
        resumeIdleWaiters();
        return;
    }
    encoders.install(std::move(outcome->encoder));
    VideoEncoder& encoder = *encoders.current();
    // Adaptation starts from its own bit rate, which may differ from the encoder's default
    // average, so the two are brought together before the first frame.
    if (connection && connection->adaptive &&
        connection->adaptive->bitrate() != encoder.settings().averageBitRate)
        encoder.setBitRate(connection->adaptive->bitrate());
    keyframes.owe();
    // The encoder may settle on another format than the one asked for. chosen is overwritten with
    // the real one, which then decides whether the source's chroma must change.
    const VideoFormatChoice asked = chosen;
    chosen = encoder.settings().format();
    raise({StreamerEvent::Encoder{encoder.info().description()}});
    writeLog("{\"event\":\"encoder\",\"asked\":\"" + asked.label() + "\",\"description\":\"" +
             encoder.info().description() + "\"}");
    matchEncoderChroma(chosen.chroma);
    // Fed oldest first through the normal path, so if the encoder becomes busy the later ones are
    // counted as skipped.
    for (const auto& frame : held)
        encodeFrame(frame, token, false);
}

void DisplayStreamer::stopCapture(uint64_t token) {
    encoders.clear();
    beforeEncoder.reset();
    keyframes.captureStopped();
    lastFormatLabel.reset();
    captureRate.end();
    wantedSize.reset();
    if (auto found = sources.find(token); found != sources.end()) {
        // The source leaves the map before stop is called, so nothing that runs during the stop
        // can find it there.
        auto source = std::move(found->second);
        sources.erase(found);
        source->stop();
    }
    logLink(LinkLogState::captureStopped);
    // Reported even if no source was stored under the token. Passing the current want lets the
    // returned effect fit a share that was turned on again meanwhile.
    applyCaptureEffect(lifecycle.didStop(token, captureWanted()));
    resumeIdleWaiters();
}

// Maps the three ways a source can end to a gate change and a log code. The gate is changed first,
// so evaluateCapture at the end hands the lifecycle the new want.
void DisplayStreamer::sourceStopped(SourceStop stop, uint64_t token) {
    if (!lifecycle.isRunning() || lifecycle.state().token != token) return;
    if (stop.kind == SourceStop::Kind::failed) {
        gate.sharingStopped("capture stopped: " + stop.text);
        endFatal(LinkLogCode::sckStopped, "Screen capture stopped: " + stop.text);
    } else if (stop.kind == SourceStop::Kind::revoked) {
        permissionUpdate(false);
        endFatal(LinkLogCode::permissionRevoked, "screen sharing was turned off");
    } else {
        gate.stopSharing();
        endFatal(LinkLogCode::userStopped, "sharing was stopped from the desktop");
    }
    evaluateCapture();
    resumeIdleWaiters();
}

void DisplayStreamer::frameArrived(CapturedFrame frame, uint64_t token) {
    ++stats.counts().captured;
    if (!lifecycle.isRunning() || lifecycle.state().token != token) return;
    if (!frame.changed) {
        ++stats.counts().skippedUnchanged;
        return;
    }
    // Remembered before any skip below, so the newest changed picture is at hand for a repair if
    // the screen then stands still.
    keyframes.hold(frame, token);
    if (beforeEncoder && beforeEncoder->token == token) {
        beforeEncoder->frames.push_back(std::move(frame));
        // Past the limit the oldest frame goes and the newest stays, because a late picture is
        // worth less than a current one.
        if (beforeEncoder->frames.size() > maxHeldFrames) {
            beforeEncoder->frames.erase(beforeEncoder->frames.begin());
            ++stats.counts().skippedBusy;
            keyframes.skipped();
        }
        return;
    }
    encodeFrame(frame, token, false);
}

void DisplayStreamer::encodeFrame(const CapturedFrame& frame, uint64_t token, bool isRepair) {
    const PixelSize frameSize = frame.image ? frame.image->size : PixelSize{};
    // The arrival of a frame in the pending size is what triggers the switch. It comes first so
    // that the checks below already see the new encoder.
    if (encoders.pendingFits(frameSize)) adoptPendingEncoder();
    if (!lifecycle.isRunning() || lifecycle.state().token != token || !captureWanted() ||
        !connection || !connection->peerReady || !encoders.current())
        return;
    VideoEncoder& encoder = *encoders.current();
    if (switchedSize && frameSize != encoder.settings().size) {
        if (!isRepair) ++stats.counts().skippedResize;
        return;
    }
    PrioritySendScheduler& scheduler = connection->scheduler;
    const bool frameWaiting = !scheduler.isFrameSlotFree();
    // A frame is dropped, not queued, while the encoder is busy or an earlier frame waits to be
    // sent, which keeps delay from building up. skippedSendBusy later reaches adaptQuality as
    // sendSkips. A repair is not counted, as it brings no new picture.
    if (encoders.isBusy() || frameWaiting) {
        if (!isRepair) {
            ++stats.counts().skippedBusy;
            if (frameWaiting) ++stats.counts().skippedSendBusy;
            keyframes.skipped();
        }
        return;
    }
    const uint64_t at = now();
    // Decided after the last skip, so a forced key frame is not spent on a picture that never
    // reaches the encoder.
    const bool force = keyframes.forceFor(at, isRepair, scheduler);
    keyframes.encoding();
    encoders.encodeStarted();
    // A repair sends an old picture again. With its original time, a picture held for 2 seconds
    // would show up as 2 seconds of encoding delay.
    const uint64_t captureTime = isRepair ? at : frame.captureTime;
    // A refused frame is taken off the busy count here. For an accepted one handleEncoded does
    // that when the result arrives.
    if (encoder.encode(frame.image, captureTime, force) != 0) {
        encoders.encodeEnded();
        ++stats.counts().encodeErrors;
        keyframes.owe();
    } else if (isRepair) {
        ++stats.counts().repairs;
    }
}

// Encodes the last held picture again when one is owed. On a still screen no new frame would come
// to carry the key frame.
void DisplayStreamer::repairIfOwed(uint64_t at) {
    const std::optional<KeyframePolicy::HeldFrame>& lastFrame = keyframes.held();
    if (connection && connection->peerReady && lastFrame) {
        const PrioritySendScheduler& scheduler = connection->scheduler;
        const bool ready = lifecycle.isRunning() && lifecycle.state().token == lastFrame->token &&
                           captureWanted() && encoders.current() && !encoders.isBusy() &&
                           scheduler.isFrameSlotFree();
        if (keyframes.repairDue(scheduler.needsKeyframe(), ready, at)) {
            // Copied because lastFrame refers into keyframes, whose state encodeFrame changes.
            const KeyframePolicy::HeldFrame held = *lastFrame;
            encodeFrame(held.frame, held.token, true);
        }
        return;
    }
    keyframes.noRepair(at);
}

void DisplayStreamer::handleEncoded(EncodeResult result, uint64_t tag, uint64_t epoch) {
    // The order matters. A result from a replaced encoder must not lower the new one's busy count,
    // while a result for a closed connection must still do so, or the encoder would seem busy for
    // good.
    if (!encoders.isCurrent(epoch)) return;
    encoders.encodeEnded();
    if (!connection || connection->generation != tag) return;
    if (std::holds_alternative<EncodeDrop>(result)) {
        ++stats.counts().encoderDropped;
        connection->scheduler.setNeedsKeyframe();
        return;
    }
    if (std::holds_alternative<EncodeFailure>(result)) {
        ++stats.counts().encodeErrors;
        keyframes.owe();
        return;
    }
    auto& frame = std::get<EncodedFrame>(result);
    if (!captureWanted() || !lifecycle.isRunning()) {
        ++stats.counts().discardedAfterStop;
        return;
    }
    Connection& c = *connection;
    // The format goes out ahead of the frame when this connection has not had one yet or the
    // parameter sets have changed.
    if (frame.parameterSets && !(c.formatSent && lastParameterSets == frame.parameterSets) &&
        encoders.current()) {
        const auto& settings = encoders.current()->settings();
        std::optional<StreamFormat> format;
        try {
            format = StreamFormat::make(
                settings.codec,
                static_cast<uint16_t>(std::clamp<int64_t>(settings.size.width, 0, 65535)),
                static_cast<uint16_t>(std::clamp<int64_t>(settings.size.height, 0, 65535)),
                static_cast<uint8_t>(std::clamp<int64_t>(settings.framesPerSecond, 0, 255)),
                *frame.parameterSets);
        } catch (const VideoChannelError&) {
        }
        if (format) {
            // Without its format the receiver could not decode what follows, so a full control
            // lane ends the connection.
            if (!c.scheduler.enqueueControlBytes(VideoMessage{*format}.encoded())) {
                disconnect(LinkLogCode::controlLaneFull, "control lane full");
                return;
            }
            c.formatSent = true;
            lastParameterSets = frame.parameterSets;
            const std::string formatLabel = label(*format);
            // New parameter sets with the same label are sent to the peer but raise no event and
            // write no log line.
            if (lastFormatLabel != formatLabel) {
                lastFormatLabel = formatLabel;
                raise({StreamerEvent::Format{formatLabel}});
                writeLog("{\"event\":\"format\",\"stream\":\"" + formatLabel + "\"}");
            }
        }
    }
    // Reached without a format when the frame carried no parameter sets or they could not be
    // turned into one. The frame is dropped and a key frame owed, giving another chance to send
    // it.
    if (!c.formatSent) {
        keyframes.owe();
        return;
    }
    ++stats.counts().encoded;
    if (frame.isKeyframe) ++stats.counts().keyframes;
    if (frame.encodeEnd >= frame.captureTime)
        stats.recordCaptureToEncoded(frame.encodeEnd - frame.captureTime);
    // Counted up only for frames that are offered, so dropped results leave no gaps in the
    // numbering.
    ++nextFrameID;
    c.scheduler.offer(OutgoingVideoFrame{nextFrameID, frame.isKeyframe, std::move(frame.data),
                                         frame.captureTime, frame.encodeStart, frame.encodeEnd},
                      now());
    if (!c.streamingSent && encoders.current()) {
        c.streamingSent = true;
        raise({StreamerEvent::Streaming{encoders.current()->settings().size}});
    }
    // Started from here because pump pauses the writable callback when it runs dry, so the wire
    // would not ask for this frame by itself.
    pump();
}

}  // namespace vellox::display
