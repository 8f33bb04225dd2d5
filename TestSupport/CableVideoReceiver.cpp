/*
 * Plays the iPad's end of the cable's video channel: it makes the request for a session, then
 * serves the connection that follows. `expect` has to come before `connected`, which builds a
 * receiver core from the stored security and hooks the socket and a timer to the queue. Bytes,
 * ticks and decoding failures go into the core, and the actions it returns all run through
 * `perform`. The core and the close reason outlive the socket, so `figures` can still report on a
 * channel that has ended.
 */
#include "TestSupport/CableVideoReceiver.h"

#include "DisplayCore/DisplayRequest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vellox::ipadsim {

// The same session number and proofs go into the request and into the channel's security, so both
// ends can derive matching keys. Nothing comes back when the display request refuses its
// arguments.
std::optional<CableDisplayRequest>
CableDisplayRequest::start(const platform::crypto::SymmetricKey& videoKey,
                           display::DisplaySource source, display::PixelSize maxSize) {
    uint32_t session = 0;
    // Zero is not accepted as a session number, so the draw repeats until one is found. Each byte
    // shifts in from the right: 01 02 03 04 gives 0x01020304.
    while (session == 0) {
        for (uint8_t byte : platform::crypto::randomBytes(4))
            session = session << 8 | byte;
    }
    const auto proofs = display::VideoProofs::random();
    const auto request = display::DisplayRequest::start(session, maxSize, proofs,
                                                        display::VideoCodecKind::h264, source);
    if (!request) return std::nullopt;
    return CableDisplayRequest{session, request->encode(),
                               display::VideoSecurity::cable(videoKey, session, proofs)};
}

CableVideoReceiver::CableVideoReceiver(platform::SerialQueue& queue, display::DecoderMaker decoders)
    : queue(queue), pictures(queue, std::move(decoders)) {}

CableVideoReceiver::~CableVideoReceiver() {
    stop();
}

// A core that is already running keeps its old security; the new one takes effect at the next
// `connected`.
void CableVideoReceiver::expect(const display::VideoSecurity& expected) {
    security = expected;
    pictures.newSession();
}

void CableVideoReceiver::connected(int socket) {
    stop();
    fd = socket;
    closed.reset();
    if (!security) {
        close("a video connection without a Display-mode request");
        return;
    }
    core = std::make_unique<display::VideoReceiverCore>(queue.now(), *security,
                                                        display::VideoDecodeCapabilities::none());
    // The queue watches a duplicate and closes it itself once the source is cancelled, so `stop`
    // can close `fd` at once without pulling a descriptor from under the watch.
    const int watched = ::dup(fd);
    source = queue.readSource(
        watched, [this] { readable(); }, [watched] { ::close(watched); });
    // The first tick comes 50 ms after the connection, then 20 a second.
    timer = queue.repeating(queue.now() + tickNanos, tickNanos, [this] {
        if (core) perform(core->tick(queue.now()));
    });
    perform(core->start(queue.now()));
}

void CableVideoReceiver::stop() {
    if (timer) timer->cancel();
    timer.reset();
    if (source) source->cancel();
    source.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The first reason wins; a later failure on the same connection does not replace it.
void CableVideoReceiver::close(const std::string& reason) {
    if (!closed) closed = reason;
    stop();
}

void CableVideoReceiver::readable() {
    // A wake-up that was already queued when the channel stopped ends here.
    if (fd < 0 || !core) return;
    uint8_t buffer[65'536];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (count <= 0) {
        close("the computer closed the video connection");
        return;
    }
    perform(core->receive(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)),
                          queue.now()));
}

void CableVideoReceiver::perform(display::VideoReceiverCore::Actions actions) {
    for (auto& action : actions) {
        // An earlier action may have closed the channel, also from within `decode`; the rest are
        // then dropped.
        if (fd < 0) return;
        if (auto* send = std::get_if<display::VideoReceiverCore::Send>(&action)) {
            std::size_t offset = 0;
            while (offset < send->bytes.size()) {
                const ssize_t sent = ::send(fd, send->bytes.data() + offset,
                                            send->bytes.size() - offset, MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
                if (sent <= 0) {
                    close("the video connection failed while sending");
                    return;
                }
                offset += static_cast<std::size_t>(sent);
            }
        } else if (auto* decodeAction = std::get_if<display::VideoReceiverCore::Decode>(&action)) {
            decode(std::move(decodeAction->frame), decodeAction->format);
        } else {
            close(std::get<display::VideoReceiverCore::Close>(action).reason);
        }
    }
}

void CableVideoReceiver::decode(display::AssembledFrame frame,
                                const display::StreamFormat& format) {
    if (onFrame) onFrame(frame);
    const auto outcome = pictures.decode(frame, format);
    // A failed frame is reported to the core and never counts as presented. A frame that decodes
    // without giving a picture does count, but `onPicture` is not called.
    if (outcome == VideoFrameDecoder::Outcome::failed) {
        perform(core->decodeFailed(queue.now()));
        return;
    }
    core->framePresented(frame.timeline);
    if (outcome == VideoFrameDecoder::Outcome::picture && onPicture)
        onPicture(pictures.lastPicture());
}

CableVideoReceiver::Figures CableVideoReceiver::figures() const {
    return pictures.figures(core.get(), closed);
}

}  // namespace vellox::ipadsim
