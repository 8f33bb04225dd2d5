/*
 * Drives the shared receiver core over one QUIC stream. Bytes read from the stream and timer ticks
 * go into the core, which answers with actions, and perform() carries these out: send bytes,
 * decode a frame, or note why the video closed. Decoding reports back to the core, and a failure
 * there can yield further actions. The stream and timer start in make() and last until stop(),
 * while begin() and end() mark sessions within that time.
 */
#include "TestSupport/WifiVideoReceiver.h"

#include <utility>

namespace vellox::ipadsim {

namespace {

constexpr std::size_t readLimit = 65'536;

}  // namespace

std::shared_ptr<WifiVideoReceiver>
WifiVideoReceiver::make(platform::SerialQueue& queue, std::shared_ptr<platform::QuicStream> stream,
                        display::DecoderMaker decoders) {
    auto made = std::shared_ptr<WifiVideoReceiver>(
        new WifiVideoReceiver(queue, std::move(stream), std::move(decoders)));
    // The stream and timer callbacks hold only a weak pointer, so they do not keep the receiver
    // alive, and one that fires late finds nothing and returns.
    std::weak_ptr<WifiVideoReceiver> weak = made;
    made->stream->setStateHandler(
        [weak](platform::QuicState state, std::optional<platform::QuicError> error) {
            auto self = weak.lock();
            if (!self) return;
            if (state == platform::QuicState::failed || state == platform::QuicState::cancelled) {
                // Only an empty `closed` is filled, so a more telling reason noted earlier
                // survives the stream's own end.
                if (!self->closed)
                    self->closed =
                        "the video stream ended" + (error ? ": " + error->text : std::string());
            }
        });
    made->stream->start();
    made->timer = queue.repeating(queue.now() + tickNanos, tickNanos, [weak] {
        if (auto self = weak.lock()) self->perform(self->shared.tick(self->queue.now()));
    });
    // Called here and not in the constructor, because weak_from_this() works only once a
    // shared_ptr owns the object.
    made->read();
    return made;
}

WifiVideoReceiver::WifiVideoReceiver(platform::SerialQueue& queue,
                                     std::shared_ptr<platform::QuicStream> stream,
                                     display::DecoderMaker decoders)
    : queue(queue), stream(std::move(stream)), pictures(queue, std::move(decoders)) {}

WifiVideoReceiver::~WifiVideoReceiver() {
    stop();
}

void WifiVideoReceiver::begin(uint32_t session, const display::VideoSecurity& security) {
    // The old reason and counts are cleared before the core starts, so whatever its first actions
    // record belongs to the new session.
    closed.reset();
    pictures.newSession();
    shared.begin(session, security, queue.now(), display::VideoDecodeCapabilities::none());
    if (auto actions = shared.withCore(
            [&](display::VideoReceiverCore& core) { return core.start(queue.now()); }))
        perform(std::move(*actions));
}

void WifiVideoReceiver::end() {
    shared.end();
}

void WifiVideoReceiver::stop() {
    // The destructor calls this too, so a second call must do nothing.
    if (stopped) return;
    stopped = true;
    if (timer) timer->cancel();
    stream->cancel();
}

void WifiVideoReceiver::read() {
    if (stopped) return;
    std::weak_ptr<WifiVideoReceiver> weak = weak_from_this();
    stream->receive(1, readLimit,
                    [weak](std::vector<uint8_t> bytes, bool complete,
                           std::optional<platform::QuicError> error) {
                        auto self = weak.lock();
                        if (!self || self->stopped) return;
                        // Bytes can arrive together with the end of the stream, so they are
                        // handled before the end is looked at.
                        if (!bytes.empty())
                            self->perform(self->shared.receive(bytes, self->queue.now()));
                        if (error || complete) {
                            if (!self->closed)
                                self->closed = "the computer closed the video stream";
                            return;
                        }
                        // The next receive is asked for only after these bytes are handled, which
                        // keeps them in order. If handling them stopped the receiver, read()
                        // returns at once.
                        self->read();
                    });
}

void WifiVideoReceiver::perform(display::VideoReceiverCore::Actions actions) {
    for (auto& action : actions) {
        // Checked before each action, so a stop() during one of them leaves the rest undone.
        if (stopped) return;
        if (auto* send = std::get_if<display::VideoReceiverCore::Send>(&action)) {
            stream->send(std::move(send->bytes), {}, false,
                         [](std::optional<platform::QuicError>) {});
        } else if (auto* decodeAction = std::get_if<display::VideoReceiverCore::Decode>(&action)) {
            decode(std::move(decodeAction->frame), decodeAction->format);
        } else {
            closed = std::get<display::VideoReceiverCore::Close>(action).reason;
        }
    }
}

void WifiVideoReceiver::decode(display::AssembledFrame frame, const display::StreamFormat& format) {
    // Runs before decoding, so it also sees frames that then fail to decode.
    if (onFrame) onFrame(frame);
    const auto outcome = pictures.decode(frame, format);
    if (outcome == VideoFrameDecoder::Outcome::failed) {
        if (auto actions = shared.withCore(
                [&](display::VideoReceiverCore& core) { return core.decodeFailed(queue.now()); }))
            perform(std::move(*actions));
        return;
    }
    // A frame whose picture the decoder holds back is reported as presented too; only onPicture
    // waits for an actual picture.
    shared.withCore([&](display::VideoReceiverCore& core) {
        core.framePresented(frame.timeline);
        return true;
    });
    if (outcome == VideoFrameDecoder::Outcome::picture && onPicture)
        onPicture(pictures.lastPicture());
}

WifiVideoReceiver::Figures WifiVideoReceiver::figures() const {
    const auto& core = shared.core();
    return pictures.figures(core ? &*core : nullptr, closed);
}

}  // namespace vellox::ipadsim
