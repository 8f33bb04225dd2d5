// The streamer's send pump with pacing and sealing, its statistics window, and quality
// adaptation: bit rate, picture size, capture frame rate and chroma, carried out one at a time.
#include "DisplayStream/DisplayStreamer.h"

namespace vellox::display {

// Sends until the wire is full, the scheduler is empty or the pacer asks for a wait. One message
// at a time sits in pending, and the next is dequeued only after its last byte is taken. If 1000
// bytes are pending and the wire takes 600, the next write offers the remaining 400, so messages
// never interleave.
void DisplayStreamer::pump() {
    if (!connection) return;
    Connection* c = connection.get();
    while (true) {
        if (c->pendingOffset >= c->pending.size()) {
            const uint64_t at = now();
            // The pacer is asked before anything is dequeued, so a slice that must wait stays in
            // the scheduler until the wake runs this loop again.
            if (c->pacer.isPaced()) {
                if (const auto size = c->scheduler.nextSliceSize()) {
                    const uint64_t delay = c->pacer.delay(static_cast<int64_t>(*size), at);
                    if (delay > 0) {
                        scheduleWake(delay);
                        break;
                    }
                }
            }
            auto write = c->scheduler.dequeue(at);
            if (!write) break;
            c->pendingLane = write->lane;
            // Counting slice 0 alone gives one queue age per frame. The times are unsigned, so an
            // encodeEnd later than now would wrap to a huge age without the comparison.
            if (write->sliceIndex == 0 && write->encodeEnd && *write->encodeEnd <= at)
                stats.recordSendQueueAge(at - *write->encodeEnd);
            // The hello goes out unsealed even when a cipher is set. The length test comes first
            // because the kind is read from byte 3.
            const bool plain = !c->cipher || write->bytes.size() < 4 ||
                               write->bytes[3] == static_cast<uint8_t>(VideoMessageKind::hello);
            c->pending = plain ? std::move(write->bytes) : c->cipher->seal(write->bytes);
            c->pendingOffset = 0;
        }
        const auto taken = c->wire->write(std::span(c->pending).subspan(c->pendingOffset));
        if (!taken) {
            disconnect(LinkLogCode::writeFailed, "video stream write failed");
            return;
        }
        // Returning here skips the cleanup below, so the unsent rest and its offset survive and
        // the writable callback stays on.
        if (*taken == 0) return;  // the wire calls back once it can take more
        c->pendingOffset += *taken;
        stats.counts().bytesSent += static_cast<int64_t>(*taken);
        if (c->pendingLane == SendLane::video)
            c->pacer.consume(static_cast<int64_t>(*taken), now());
    }
    // Both breaks sit in the branch where pending was already fully written, so clearing loses
    // nothing. Writable callbacks are paused because there is nothing to hand over until pump runs
    // again.
    c->pending.clear();
    c->pendingOffset = 0;
    c->wire->pauseWritable();
}

// Keeps at most one wake outstanding. Cutting a long delay to maxWakeNanos is harmless, as pump
// asks the pacer again and schedules another wake if needed. The flag is cleared before pump for
// that reason.
void DisplayStreamer::scheduleWake(uint64_t delayNanos) {
    if (wakeScheduled) return;
    wakeScheduled = true;
    queue.postAfter(std::min(delayNanos, maxWakeNanos), [weak = weak()] {
        auto self = weak.lock();
        if (!self) return;
        self->wakeScheduled = false;
        self->pump();
    });
}

// The snapshot is completed before adaptQuality runs, both because adaptation reads it and because
// it should report the bit rate the window closed with, not the one chosen next.
void DisplayStreamer::closeStatsWindow() {
    SenderStats snapshot = stats.snapshot();
    snapshot.scheduler =
        connection ? connection->scheduler.counters() : PrioritySendScheduler::Counters{};
    snapshot.bitRate = encoders.current() ? encoders.current()->currentBitRate() : 0;
    snapshot.captureRate = captureRate.applied();
    snapshot.displayRate = captureRate.displayRate().value_or(0);
    adaptQuality(snapshot);
    stats.clear();
    raise({StreamerEvent::Stats{snapshot}});
    writeLog(snapshot.jsonLine());
}

void DisplayStreamer::adaptQuality(const SenderStats& snapshot) {
    if (!connection || !connection->adaptive || !encoders.current()) return;
    Connection& c = *connection;
    BitrateController::Window window;
    window.framesSent = snapshot.encoded;
    window.sendSkips = snapshot.skippedSendBusy;
    const auto& counters = snapshot.scheduler;
    // The scheduler's counters run on from window to window, so the loss is the difference from
    // the last reading: 15 now against 12 before gives 3 dropped frames. A negative difference
    // counts as 0.
    const int64_t lost =
        counters.framesReplaced + counters.framesAbandoned + counters.framesExpired;
    const int64_t lostBefore = c.lastCounters.framesReplaced + c.lastCounters.framesAbandoned +
                               c.lastCounters.framesExpired;
    window.framesDropped = std::max<int64_t>(lost - lostBefore, 0);
    c.lastCounters = counters;
    if (snapshot.sendQueue.count() > 0) window.sendQueueP95 = snapshot.sendQueue.p95();
    if (c.lastReport) {
        window.receiverIncomplete = c.lastReport->framesIncomplete;
        window.receiverDiscarded = c.lastReport->framesDiscardedAwaitingKeyframe;
    }
    // A receiver report is used once. Without the reset, a window with no new report would count
    // the same incomplete frames again.
    c.lastReport.reset();
    // At 60 frames a second this gives 16,666,666 ns. Rates above 120 count as 120, and the check
    // for a positive rate prevents a division by zero.
    if (snapshot.captureRate > 0)
        window.frameIntervalNanos =
            1'000'000'000ULL / static_cast<uint64_t>(std::min<int64_t>(snapshot.captureRate, 120));

    const ThermalLevel thermal = options.thermal ? options.thermal() : ThermalLevel::nominal;
    const auto decision = c.adaptive->decide({window, health, thermal});
    // Runs before the early return, so the frame rate is still judged in a window that brings no
    // bit rate or size decision.
    governFrameRate(snapshot, thermal);
    if (!decision) return;
    const char* reason = AdaptiveQuality::rawValue(decision->reason).data();
    if (decision->bitrate) {
        encoders.setBitRate(*decision->bitrate);
        writeLog("{\"event\":\"bitrate\",\"bps\":" + std::to_string(*decision->bitrate) +
                 ",\"reason\":\"" + reason + "\"}");
    }
    updatePacer();
    if (decision->size) {
        writeLog("{\"event\":\"resize\",\"width\":" + std::to_string(decision->size->width) +
                 ",\"height\":" + std::to_string(decision->size->height) + ",\"reason\":\"" +
                 reason + "\"}");
        // sizeFixed is set when a resize fails and stays set until a capture starts again, which
        // keeps a failing resize from being tried in window after window.
        if (options.adaptiveResolution && !sizeFixed) {
            wantedSize = decision->size;
            startReconfiguring();
        }
    }
}

void DisplayStreamer::governFrameRate(const SenderStats& snapshot, ThermalLevel thermal) {
    if (!captureRate.isGoverned() || !connection || !connection->adaptive) return;
    const AdaptiveQuality& adaptive = *connection->adaptive;
    CaptureRateGovernor::Inputs inputs;
    inputs.bitrate = adaptive.bitrate();
    inputs.ceiling = adaptive.controller().configuration().ceiling;
    inputs.framesSent = snapshot.encoded > 0;
    inputs.heldDown = adaptive.isHeldDown();
    inputs.health = health;
    inputs.thermal = thermal;
    if (captureRate.decide(inputs)) startReconfiguring();
}

// The flag covers the whole time from this post to the end of reconfigure, including the wait for
// a new encoder. A wish made meanwhile needs no second run, because the loop looks for further
// wishes before it ends.
void DisplayStreamer::startReconfiguring() {
    if (reconfiguring) return;
    reconfiguring = true;
    queue.post([weak = weak()] {
        if (auto self = weak.lock()) self->reconfigure();
    });
}

// Applies one wish at a time; a resize waits for its encoder and then comes back here.
void DisplayStreamer::reconfigure() {
    // The source and token are fetched anew in each pass, since a call into the source may end the
    // capture.
    while (true) {
        FrameSource* source = runningSource();
        if (!source) break;
        const uint64_t token = lifecycle.state().token;
        if (wantedChroma) {
            const ChromaFormat chroma = *wantedChroma;
            // The wish is taken before it is tried, so a source that refuses it, or cannot switch
            // chroma at all, does not keep this loop spinning.
            wantedChroma.reset();
            if (auto* switchable = dynamic_cast<ChromaSwitchable*>(source)) {
                if (switchable->setChroma(chroma)) {
                    sourceChroma = chroma;
                    writeLog("{\"event\":\"capture_chroma\",\"chroma\":\"" +
                             std::string(label(chroma)) + "\"}");
                } else {
                    writeLog("{\"event\":\"capture_chroma_failed\"}");
                }
            }
            continue;
        }
        if (wantedSize) {
            const PixelSize size = *wantedSize;
            wantedSize.reset();
            if (!sizeFixed) {
                // reconfiguring stays true across this return, which keeps a second resize from
                // starting while the encoder is being made.
                resize(size, token);
                return;  // resumes once the new encoder is made
            }
            continue;
        }
        if (const std::optional<int64_t> rate = captureRate.pending()) {
            setFrameRate(*rate, token, *source);
            continue;
        }
        break;
    }
    reconfiguring = false;
}

// Makes an encoder for the new size while the present one goes on working. The result is parked as
// pending, and encodeFrame switches to it when the first frame of a fitting size arrives.
void DisplayStreamer::resize(PixelSize size, uint64_t token) {
    const uint64_t epoch = encoders.nextEpoch();
    const int64_t rate = captureRate.displayRate().value_or(60);
    const VideoFormatChoice format =
        encoders.current() ? encoders.current()->settings().format() : chosen;
    EncoderSettings settings = EncoderSettings::make(format.codec, size, rate);
    settings.chroma = format.chroma;
    const uint64_t tag = connection ? connection->generation : 0;
    options.makeEncoder(
        settings, makeSink(tag, epoch), options.encoderDeadlineNanos, options.encoderFactory,
        [weak = weak(), token, epoch, size](EncoderOutcome outcome) {
            auto self = weak.lock();
            if (!self) return;
            auto shared = std::make_shared<EncoderOutcome>(std::move(outcome));
            self->queue.post([self, token, epoch, size, shared] {
                // Capture may have stopped or restarted while the encoder was being made. The
                // token tells this capture from a later one, and a stale encoder is simply let go.
                const bool current = self->lifecycle.isRunning() &&
                                     self->lifecycle.state().token == token &&
                                     self->captureWanted();
                if (current) {
                    if (!shared->encoder) {
                        self->sizeFixed = true;
                        self->writeLog("{\"event\":\"resize_failed\",\"detail\":\"encoder\"}");
                    } else {
                        if (self->connection && self->connection->adaptive)
                            shared->encoder->setBitRate(self->connection->adaptive->bitrate());
                        // Set before the source is resized, so a frame in the new size already
                        // finds its encoder waiting.
                        self->encoders.setPending(std::move(shared->encoder), size, epoch);
                        FrameSource* source = self->runningSource();
                        const bool resized = source && source->resize(size);
                        if (!resized && self->lifecycle.isRunning() &&
                            self->lifecycle.state().token == token) {
                            self->encoders.dropPending();
                            self->sizeFixed = true;
                            self->writeLog("{\"event\":\"resize_failed\",\"detail\":\"capture\"}");
                        }
                    }
                }
                // Reached on stale and failed outcomes too, because this call is what carries on
                // with the remaining wishes or clears reconfiguring.
                self->reconfigure();
            });
        });
}

void DisplayStreamer::setFrameRate(int64_t rate, uint64_t token, FrameSource& source) {
    const bool accepted = source.setFrameRate(rate);
    // The call into the source may have ended the capture, and then its answer must not be entered
    // for another one.
    if (!lifecycle.isRunning() || lifecycle.state().token != token) return;
    for (const std::string& line : captureRate.sourceAnswered(rate, accepted))
        writeLog(line);
}

// The new encoder has none of the old one's reference pictures, so a key frame is owed.
// switchedSize makes encodeFrame drop late frames that still have the old size.
void DisplayStreamer::adoptPendingEncoder() {
    if (!encoders.adoptPending()) return;
    keyframes.owe();
    switchedSize = true;
    ++stats.counts().resizes;
    raise({StreamerEvent::Encoder{encoders.current()->info().description()}});
}

// Acts in one direction only: a 4:4:4 source feeding an encoder without 4:4:4 is taken down to
// 4:2:0. Other pairings are left as they are.
void DisplayStreamer::matchEncoderChroma(ChromaFormat encoderChroma) {
    if (sourceChroma != ChromaFormat::yuv444 || encoderChroma == ChromaFormat::yuv444) return;
    wantedChroma = ChromaFormat::yuv420;
    startReconfiguring();
}

void DisplayStreamer::updatePacer() {
    if (!connection) return;
    Connection& c = *connection;
    int64_t bitrate = 0;
    if (c.adaptive)
        bitrate = c.adaptive->bitrate();
    else if (encoders.current())
        bitrate = encoders.current()->currentBitRate();
    // Video is paced on Wi-Fi only; the cable takes it as fast as it comes.
    const VideoPacer next =
        VideoPacer::forConnection(c.route == VideoRoute::wifi, playout, bitrate);
    // The pacer is replaced only when its rate changes, since a fresh one would forget the bytes
    // already consumed.
    if (next.bytesPerSecond != c.pacer.bytesPerSecond) c.pacer = next;
}

}  // namespace vellox::display
