/*
 * Runs the iPad side of the video channel as a state machine: callers pass in bytes, events and
 * the current time, and carry out the returned actions to send, decode or close. Received bytes
 * pass the deframer, then the sealing rules in handle, then dispatch by kind; slices go on through
 * the reassembler and the decode chain. Video is accepted only after a valid hello, while tick
 * drives timeouts, pings and reports. DecodeBacklog is separate and decides whether another frame
 * may be handed to the decoder.
 */
#include "DisplayCore/VideoReceiverCore.h"

#include <algorithm>
#include <limits>

#include "DisplayCore/VideoChannelCodec.h"

namespace vellox::display {

namespace {

// Adds in 64 bits and caps the result, so a counter at 4294967295 stays there instead of wrapping
// to a small number.
void bump(uint32_t& counter, uint64_t by = 1) {
    const uint64_t sum = static_cast<uint64_t>(counter) + by;
    counter = static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

// Elapsed time only when now is not earlier than the stored instant.
bool elapsedAbove(uint64_t now, uint64_t since, uint64_t limit) {
    // Without the first test, a now before since would wrap the unsigned subtraction to a huge age
    // and fire a timeout.
    return now >= since && now - since > limit;
}
bool elapsedAtLeast(uint64_t now, uint64_t since, uint64_t limit) {
    return now >= since && now - since >= limit;
}

std::string describe(const VideoCipher::Failure& failure) {
    if (const auto* mismatch = std::get_if<VideoCipher::CounterMismatch>(&failure))
        return "counterMismatch(expected " + std::to_string(mismatch->expected) + ", got " +
               std::to_string(mismatch->got) + ")";
    if (std::holds_alternative<VideoCipher::Authentication>(failure)) return "authentication";
    return "malformed";
}

}  // namespace

// An empty cipher_ means messages travel unsealed at this layer; sendMessage and handle both
// branch on it. Silence and report intervals are counted from construction.
VideoReceiverCore::VideoReceiverCore(uint64_t now, const VideoSecurity& security,
                                     VideoDecodeCapabilities capabilities)
    : window_(now, windowCapacity), openedAt_(now), lastReceive_(now), lastReportAt_(now),
      security_(security), cipher_(VideoCipher::make(security, false)),
      capabilities_(capabilities) {
    // A recorder for each stage is made up front, because framePresented looks them up with at(),
    // which throws on a missing key.
    for (FrameStage stage : allFrameStages)
        session_.emplace(stage, protocol::LatencyRecorder(sessionCapacity));
}

std::string VideoReceiverCore::versionCloseText(uint8_t minVersion, uint8_t maxVersion) {
    return "Mac speaks video channel " + std::to_string(minVersion) + "-" +
           std::to_string(maxVersion) + "; this iPad speaks " + std::to_string(channelVersion);
}

// Moves only the start of the hello timeout; the silence and report times are left alone.
VideoReceiverCore::Actions VideoReceiverCore::start(uint64_t now) {
    openedAt_ = now;
    return {};
}

// Sealed messages carry a counter that the opening side can refuse, so the caller must send the
// actions in the order they were appended.
void VideoReceiverCore::sendMessage(const VideoMessage& message, Actions& out) {
    auto bytes = message.encoded();
    // The hello always travels in the clear; everything else is sealed on the cable.
    if (cipher_ && message.kind() != VideoMessageKind::hello) bytes = cipher_->seal(bytes);
    out.push_back(Send{std::move(bytes)});
}

// Counts a request only when one goes out; an empty optional changes nothing.
void VideoReceiverCore::sendKeyframeRequest(const std::optional<KeyframeRequest>& request,
                                            Actions& out) {
    if (!request) return;
    bump(window_.report().keyframeRequests);
    sendMessage(VideoMessage{*request}, out);
}

// Close is appended last, so sends and decodes gathered earlier in the same call still come first.
// Once closed_ is set, receive, tick and requestKeyframe return nothing.
VideoReceiverCore::Actions VideoReceiverCore::close(std::string reason, Actions out) {
    closed_ = true;
    out.push_back(Close{std::move(reason)});
    return out;
}

VideoReceiverCore::Actions VideoReceiverCore::receive(std::span<const uint8_t> bytes,
                                                      uint64_t now) {
    if (closed_) return {};
    // Set before parsing, so even part of a message restarts the silence timeout.
    lastReceive_ = now;
    Actions out;
    for (const VideoMessage& message : deframer_.feed(bytes)) {
        if (auto reason = handle(message, now, out))
            return close(std::move(*reason), std::move(out));
    }
    // Checked after the loop because messages completed before the stream error are still handled;
    // a close reason from one of them takes precedence.
    if (const auto& failure = deframer_.failure())
        return close(std::string("video stream error: ") + failure->what(), std::move(out));
    return out;
}

// Returns a close reason, or nothing to carry on. Without a cipher, sealed messages are refused;
// with one, only a hello may come unsealed, and nothing is opened before the hello is accepted.
std::optional<std::string> VideoReceiverCore::handle(const VideoMessage& message, uint64_t now,
                                                     Actions& out) {
    const VideoMessageKind kind = message.kind();
    if (!cipher_) {
        if (kind == VideoMessageKind::sealed) return "sealed message on a TLS stream";
        return dispatch(message, now, out);
    }
    if (kind == VideoMessageKind::hello) return dispatch(message, now, out);
    if (kind != VideoMessageKind::sealed)
        return peerReady_ ? "unsealed message" : "video before hello";
    if (!peerReady_) return "video before hello";
    auto opened = cipher_->open(std::get<SealedMessage>(message.value));
    if (const auto* failure = std::get_if<VideoCipher::Failure>(&opened))
        return "sealed message refused: " + describe(*failure);
    VideoMessage inner;
    try {
        inner = VideoChannelCodec::decode(std::get<std::vector<uint8_t>>(opened), VideoPeer::iPad);
    } catch (const VideoChannelError&) {
        return "sealed message malformed";
    }
    if (inner.kind() == VideoMessageKind::sealed) return std::nullopt;
    return dispatch(inner, now, out);
}

std::optional<std::string> VideoReceiverCore::dispatch(const VideoMessage& message, uint64_t now,
                                                       Actions& out) {
    switch (message.kind()) {
    case VideoMessageKind::hello: return handleHello(std::get<VideoHello>(message.value), now, out);
    case VideoMessageKind::streamFormat:
        // Needed on the path without a cipher; sealed messages have already passed this check in
        // handle.
        if (!peerReady_) return "video before hello";
        // Replaces any earlier format; frames completed from now on go out with this one.
        format_ = std::get<StreamFormat>(message.value);
        return std::nullopt;
    case VideoMessageKind::videoSlice:
        if (!peerReady_) return "video before hello";
        handleSlice(std::get<VideoSlice>(message.value), now, out);
        return std::nullopt;
    case VideoMessageKind::pong: {
        const auto& pong = std::get<ClockPong>(message.value);
        // With nextPingID_ at 10, id 9 has age 1 and id 10 has age 0. The first test below refuses
        // id 10, which was not sent yet, and larger ids, whose age would wrap; the second drops
        // pongs that are too old.
        const uint32_t age = nextPingID_ - pong.id;
        if (pong.id < nextPingID_ && age <= pongWindow)
            clock_.add(pong.pingSentAt, pong.pingReceivedAt, pong.pongSentAt, now);
        return std::nullopt;
    }
    case VideoMessageKind::ping:
    case VideoMessageKind::keyframeRequest:
    case VideoMessageKind::receiverReport:
    case VideoMessageKind::sealed: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> VideoReceiverCore::handleHello(const VideoHello& hello, uint64_t now,
                                                          Actions& out) {
    // Checked before the proof, so a Mac with no common version gets the version text rather than
    // "wrong proof".
    if (hello.role != VideoPeer::mac || !hello.acceptsVersion2())
        return versionCloseText(hello.minVersion, hello.maxVersion);
    if (peerReady_) return "second hello";
    // VideoProof compares every byte before deciding.
    if (!(hello.proof == security_.hello.mac)) return "wrong proof";
    peerReady_ = true;
    // The hello is queued before the keyframe request, which is sealed when there is a cipher, so
    // the peer sees our proof first.
    sendMessage(VideoMessage{VideoHello::answer(hello, security_.hello.iPad, capabilities_)}, out);
    const KeyframeRequest request = chain_.streamStarted(now);
    bump(window_.report().keyframeRequests);
    sendMessage(VideoMessage{request}, out);
    return std::nullopt;
}

// Incomplete frames come from two sources: the rise in abandoned() while this slice is added, for
// example 2 when it goes from 5 to 7, and one more for a Dropped outcome.
void VideoReceiverCore::handleSlice(const VideoSlice& slice, uint64_t now, Actions& out) {
    const int64_t abandonedBefore = reassembler_.abandoned();
    auto outcome = reassembler_.add(slice, now);
    const int64_t abandoned = reassembler_.abandoned() - abandonedBefore;
    if (abandoned > 0) bump(window_.report().framesIncomplete, static_cast<uint64_t>(abandoned));
    if (std::holds_alternative<FrameReassembler::Dropped>(outcome))
        bump(window_.report().framesIncomplete);
    auto* complete = std::get_if<FrameReassembler::Complete>(&outcome);
    if (!complete) return;
    AssembledFrame& frame = complete->frame;
    if (frame.isKeyframe) bump(window_.report().keyframesReceived);
    // A frame completed before any format cannot be decoded. It is counted as discarded and
    // reported to the chain as a decode failure, which may yield a keyframe request.
    if (!format_) {
        bump(window_.report().framesDiscardedAwaitingKeyframe);
        sendKeyframeRequest(chain_.decodeFailed(now), out);
        return;
    }
    // The chain must see each frame that has a format before it is queued; a discard may come with
    // or without a request.
    auto decision = chain_.decide(frame.frameID, frame.isKeyframe, now);
    if (const auto* discard = std::get_if<DecodeChain::Discard>(&decision)) {
        bump(window_.report().framesDiscardedAwaitingKeyframe);
        sendKeyframeRequest(discard->request, out);
        return;
    }
    out.push_back(Decode{std::move(frame), *format_});
}

VideoReceiverCore::Actions VideoReceiverCore::tick(uint64_t now) {
    if (closed_) return {};
    Actions out;
    if (!peerReady_) {
        // Before the hello both limits apply. This one is tested first, so its text is used when
        // both have run out.
        if (elapsedAbove(now, openedAt_, helloTimeoutNanos))
            return close("no hello from the Mac", {});
        if (elapsedAbove(now, lastReceive_, silenceTimeoutNanos))
            return close("the Mac went silent", {});
    } else {
        if (elapsedAbove(now, lastReceive_, silenceTimeoutNanos))
            return close("the Mac went silent", {});
        // An empty lastPing_ means no ping yet, so the first tick after the hello that does not
        // close sends one at once.
        if (!lastPing_ || elapsedAtLeast(now, *lastPing_, pingIntervalNanos)) {
            lastPing_ = now;
            sendMessage(VideoMessage{ClockPing{nextPingID_, now}}, out);
            // Raised after the send, so the id in flight is below nextPingID_, as the pong check
            // requires.
            ++nextPingID_;
        }
    }
    if (elapsedAtLeast(now, lastReportAt_, reportIntervalNanos)) {
        // Set to now rather than advanced by one interval, so a late tick gives one report and not
        // a burst.
        lastReportAt_ = now;
        // The window is finished on schedule even before the hello; that report is kept but not
        // sent.
        lastReport_ = window_.finish(now, clock_.bestEstimate());
        if (peerReady_) sendMessage(VideoMessage{*lastReport_}, out);
    }
    return out;
}

// One clock estimate serves the whole frame, so window and session figures rest on the same
// offset. Stages without a latency are skipped, and a frame lacking captureToGlass counts as
// unmeasured.
void VideoReceiverCore::framePresented(const FrameTimeline& frame) {
    const auto estimate = clock_.bestEstimate();
    window_.record(frame, estimate);
    // Stops at the maximum, since overflowing a signed integer is undefined behaviour.
    if (sessionPresented_ < std::numeric_limits<int64_t>::max()) ++sessionPresented_;
    if (!frame.latency(FrameStage::captureToGlass, estimate) &&
        sessionUnmeasured_ < std::numeric_limits<int64_t>::max())
        ++sessionUnmeasured_;
    for (FrameStage stage : allFrameStages) {
        if (const auto latency = frame.latency(stage, estimate))
            session_.at(stage).record(*latency);
    }
}

void VideoReceiverCore::presentSkipped() {
    bump(window_.report().framesSkippedByPresenter);
}

// The error is counted even when the chain returns no request.
VideoReceiverCore::Actions VideoReceiverCore::decodeFailed(uint64_t now) {
    bump(window_.report().decodeErrors);
    Actions out;
    sendKeyframeRequest(chain_.decodeFailed(now), out);
    return out;
}

// Reported to the chain as a lost frame; the chain may still decline to send a request.
VideoReceiverCore::Actions VideoReceiverCore::requestKeyframe(uint64_t now) {
    if (closed_ || !peerReady_) return {};
    Actions out;
    sendKeyframeRequest(chain_.frameLost(now), out);
    return out;
}

// Tests run in a fixed order and the first one exceeded gives the reason: oldest age, projected
// time, frame count, bytes. An empty backlog admits a frame of any size, so one larger than
// maxBytes can still be decoded.
DecodeBacklog::Admission DecodeBacklog::admit(int64_t bytes, int64_t framesPerSecond,
                                              uint64_t now) {
    const uint64_t limit = budget(framesPerSecond);
    const std::size_t n = handedAt_.size();
    if (n > 0) {
        const uint64_t age = *oldestAge(now);
        if (age > limit) {
            ++refused_;
            return Behind{Stale{age}};
        }
        // Estimates the time to clear the frames already waiting. With a median of 12 ms and 3
        // waiting it is 36 ms, above the 33.3 ms budget at 60 frames per second, so the frame is
        // refused as Slow.
        if (const auto median = medianService()) {
            uint64_t projected = 0;
            // On overflow the projection becomes the maximum, which exceeds the budget and is
            // refused instead of wrapping to a small value.
            if (__builtin_mul_overflow(*median, static_cast<uint64_t>(n), &projected))
                projected = std::numeric_limits<uint64_t>::max();
            if (projected > limit) {
                ++refused_;
                return Behind{Slow{projected}};
            }
        }
        if (n >= maxFrames) {
            ++refused_;
            return Behind{Frames{}};
        }
        // A negative size counts as 0, so it cannot lower the byte total.
        const int64_t size = std::max<int64_t>(bytes, 0);
        if (bytes_ + size > maxBytes) {
            ++refused_;
            return Behind{Bytes{}};
        }
    }
    const int64_t size = std::max<int64_t>(bytes, 0);
    // handedAt_ and sizes_ run in parallel and must change together, because finished removes the
    // front of both.
    handedAt_.push_back(now);
    sizes_.push_back(size);
    bytes_ += size;
    return Admit{};
}

// Removes the oldest entry, so finishes are matched to frames in the order of admission. Service
// time starts at the later of hand-over and previous finish, which leaves out queueing: handed
// over at 10 ms, previous finish at 18, finished at 25 gives 7 ms, not 15.
void DecodeBacklog::finished(uint64_t now) {
    if (handedAt_.empty()) return;
    uint64_t start = handedAt_.front();
    if (lastFinishAt_ && *lastFinishAt_ > start) start = *lastFinishAt_;
    bytes_ -= sizes_.front();
    handedAt_.erase(handedAt_.begin());
    sizes_.erase(sizes_.begin());
    lastFinishAt_ = now;
    recentService_.push_back(now >= start ? now - start : 0);
    if (recentService_.size() > serviceSamples) recentService_.erase(recentService_.begin());
}

// refused_ is kept, so the count of refusals runs on across resets.
void DecodeBacklog::reset() {
    handedAt_.clear();
    sizes_.clear();
    recentService_.clear();
    lastFinishAt_.reset();
    bytes_ = 0;
}

std::optional<uint64_t> DecodeBacklog::oldestAge(uint64_t now) const {
    if (handedAt_.empty()) return std::nullopt;
    // A now earlier than the hand-over gives age 0 instead of wrapping.
    return now >= handedAt_.front() ? now - handedAt_.front() : 0;
}

std::optional<uint64_t> DecodeBacklog::medianService() const {
    if (recentService_.empty()) return std::nullopt;
    // Sorts a copy, since recentService_ must stay in arrival order for finished to drop the
    // oldest sample.
    auto sorted = recentService_;
    std::sort(sorted.begin(), sorted.end());
    // With an even count this is the upper middle value: 4, 6, 9, 20 gives 9.
    return sorted[sorted.size() / 2];
}

// The budget is two frame periods in nanoseconds: 33333333 at 60 frames per second, and 8333333 at
// 240 or more. A rate of zero or less counts as 60, which also avoids dividing by zero.
uint64_t DecodeBacklog::budget(int64_t framesPerSecond) {
    const int64_t rate = framesPerSecond <= 0 ? 60 : std::clamp<int64_t>(framesPerSecond, 1, 240);
    return 2'000'000'000ULL / static_cast<uint64_t>(rate);
}

}  // namespace vellox::display
