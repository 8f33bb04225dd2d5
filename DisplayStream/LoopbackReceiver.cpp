/*
 * Plays the receiving end of the video channel over a local socket. After start, the queue calls
 * readable for incoming bytes and the timer ticks the core; both hand the core's actions to
 * perform, which sends answers, decodes frames or stops. A decoded frame's times go back to the
 * core, from which summary later takes most of its numbers. Once started, the descriptor is closed
 * by the read source's cancel handler, and before that by stop or the destructor.
 */
#include "DisplayStream/LoopbackReceiver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vellox::display {

std::optional<std::pair<int, int>> SocketPair::make() {
    int fds[2];
    // Close-on-exec keeps child programs from inheriting an end, which would hold the stream open
    // after this side closes it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    for (int fd : fds) {
        // Writes pass MSG_NOSIGNAL: Linux has no per-socket switch for SIGPIPE.
        const int size = 262'144;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return std::pair{fds[0], fds[1]};
}

std::shared_ptr<LoopbackReceiver> LoopbackReceiver::make(platform::SerialQueue& queue, int fd,
                                                         const VideoSecurity& security,
                                                         VideoDecodeCapabilities capabilities,
                                                         DecoderMaker decoders,
                                                         PictureHandler onPicture) {
    // The constructor is private, so make_shared cannot reach it; a shared owner is needed because
    // start takes a weak pointer to this object.
    return std::shared_ptr<LoopbackReceiver>(new LoopbackReceiver(
        queue, fd, security, capabilities, std::move(decoders), std::move(onPicture)));
}

LoopbackReceiver::LoopbackReceiver(platform::SerialQueue& queue_, int fd_,
                                   const VideoSecurity& security,
                                   VideoDecodeCapabilities capabilities, DecoderMaker decoders_,
                                   PictureHandler onPicture_)
    : queue(queue_), fd(fd_), core_(queue_.now(), security, capabilities),
      decoders(std::move(decoders_)), onPicture(std::move(onPicture_)) {}

LoopbackReceiver::~LoopbackReceiver() {
    // After start the cancel handler owns the closing; closing here as well could hit a descriptor
    // number already used again.
    if (read) {
        read->cancel();
    } else if (!stopped && fd >= 0) {
        ::close(fd);
    }
}

void LoopbackReceiver::start() {
    if (read || stopped) return;
    // The handlers hold the receiver weakly. A strong pointer would form a cycle, since the
    // receiver owns the sources that hold the handlers.
    std::weak_ptr<LoopbackReceiver> weak = weak_from_this();
    // Copied out so that the cancel handler can close it even after the receiver is gone.
    const int descriptor = fd;
    read = queue.readSource(
        fd,
        [weak] {
            if (auto self = weak.lock()) self->readable();
        },
        [descriptor] { ::close(descriptor); });
    timer = queue.repeating(queue.now() + tickNanos, tickNanos, [weak] {
        if (auto self = weak.lock()) self->perform(self->core_.tick(self->queue.now()));
    });
    // Comes last because its actions may already fail and stop the receiver, and stop needs both
    // sources in place to cancel them.
    perform(core_.start(queue.now()));
}

void LoopbackReceiver::stop() {
    if (stopped) return;
    stopped = true;
    if (timer) timer->cancel();
    if (read) {
        read->cancel();  // closes the descriptor
    } else if (fd >= 0) {
        ::close(fd);
    }
}

void LoopbackReceiver::stopFor(std::string reason) {
    // The first reason stays; a later one would only describe what followed from it.
    if (!closedReason) closedReason = std::move(reason);
    stop();
}

void LoopbackReceiver::readable() {
    if (stopped) return;
    std::vector<uint8_t> buffer(readLimit);
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
        buffer.resize(static_cast<std::size_t>(count));
        perform(core_.receive(buffer, queue.now()));
        return;
    }
    // Nothing to read yet or an interrupted call is no end: the next readiness event tries again.
    // A count of 0, the peer's close, and all other errors fall through to the stop.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    stopFor("the sender closed the stream");
}

void LoopbackReceiver::perform(VideoReceiverCore::Actions actions) {
    for (auto& action : actions) {
        // An action can stop the receiver, for example when a failed decode leads to a send that
        // fails; the actions after it must not use the closed descriptor.
        if (stopped) return;
        if (auto* send = std::get_if<VideoReceiverCore::Send>(&action)) {
            const ssize_t written =
                ::send(fd, send->bytes.data(), send->bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // A short write counts as a failure too. The rest is not kept anywhere, and going on
            // after half a message would garble the stream for the sender.
            if (written < 0 || static_cast<std::size_t>(written) != send->bytes.size()) {
                stopFor("control write failed");
                return;
            }
        } else if (auto* decodeAction = std::get_if<VideoReceiverCore::Decode>(&action)) {
            decode(std::move(decodeAction->frame), decodeAction->format);
        } else {
            stopFor(std::get<VideoReceiverCore::Close>(action).reason);
            return;
        }
    }
}

void LoopbackReceiver::decode(AssembledFrame frame, const StreamFormat& format) {
    frame.timeline.record(protocol::TimestampPoint::decodeStart, queue.now());
    SharedPixelBuffer picture;
    try {
        // The decoder is kept from frame to frame while it accepts the format. Otherwise the old
        // one is released before its successor is made, so the two never exist together.
        if (!decoder || !decoder->accepts(format)) {
            decoder.reset();
            decoder = decoders(format, false);
        }
        picture = decoder->decode(frame.data);
    } catch (const std::exception&) {
        ++decodeErrors;
        // A decoder that failed is not used again; the next frame makes a new one. The core's
        // response runs through a nested perform, which may stop the receiver while the outer loop
        // still has actions.
        decoder.reset();
        perform(core_.decodeFailed(queue.now()));
        return;
    }
    // Nothing is shown here, so decoding counts as presenting.
    const uint64_t done = queue.now();
    frame.timeline.record(protocol::TimestampPoint::decodeEnd, done);
    frame.timeline.record(protocol::TimestampPoint::present, done);
    // The timeline must be complete before the core takes it, so decodeEnd and present are
    // recorded first.
    core_.framePresented(frame.timeline);
    if (onPicture) onPicture(picture, frame);
}

LoopbackReceiver::Summary LoopbackReceiver::summary() const {
    Summary summary;
    summary.presented = core_.sessionPresented();
    summary.unmeasured = core_.sessionUnmeasured();
    // The recorders cover the whole session, while lastReport below is just the latest report.
    for (const auto& [stage, recorder] : core_.session())
        if (recorder.count() > 0) summary.stages.emplace(stage, recorder.summary());
    summary.decodeErrors = decodeErrors;
    summary.lastReport = core_.lastReport();
    if (const auto estimate = core_.clock().bestEstimate())
        summary.offsetUncertainty = estimate->uncertaintyNanoseconds;
    summary.format = core_.format();
    return summary;
}

}  // namespace vellox::display
