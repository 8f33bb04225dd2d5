#include "TestSupport/CableVideoReceiver.h"

#include "DisplayCore/DisplayRequest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vellox::ipadsim {

namespace {

constexpr uint64_t second = 1'000'000'000;

}  // namespace

std::optional<CableDisplayRequest>
CableDisplayRequest::start(const platform::crypto::SymmetricKey& videoKey,
                           display::DisplaySource source, display::PixelSize maxSize) {
    uint32_t session = 0;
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
    : queue(queue), decoders(std::move(decoders)) {}

CableVideoReceiver::~CableVideoReceiver() {
    stop();
}

void CableVideoReceiver::expect(const display::VideoSecurity& expected) {
    security = expected;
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
    const int watched = ::dup(fd);
    source = queue.readSource(
        watched, [this] { readable(); }, [watched] { ::close(watched); });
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

void CableVideoReceiver::close(const std::string& reason) {
    if (!closed) closed = reason;
    stop();
}

void CableVideoReceiver::readable() {
    if (fd < 0 || !core) return;
    uint8_t buffer[65'536];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (count <= 0) {
        close("the Mac closed the video connection");
        return;
    }
    perform(core->receive(std::span<const uint8_t>(buffer, static_cast<std::size_t>(count)),
                          queue.now()));
}

void CableVideoReceiver::perform(display::VideoReceiverCore::Actions actions) {
    for (auto& action : actions) {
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
    frame.timeline.record(protocol::TimestampPoint::decodeStart, queue.now());
    display::SharedPixelBuffer picture;
    try {
        if (!decoder || !decoder->accepts(format)) {
            decoder.reset();
            decoder = decoders(format, false);
        }
        picture = decoder->decode(frame.data);
    } catch (const std::exception&) {
        ++decodeErrors;
        decoder.reset();
        perform(core->decodeFailed(queue.now()));
        return;
    }
    const uint64_t done = queue.now();
    frame.timeline.record(protocol::TimestampPoint::decodeEnd, done);
    frame.timeline.record(protocol::TimestampPoint::present, done);
    core->framePresented(frame.timeline);
    if (!picture) return;
    ++decoded;
    decodedAt.push_back(done);
    while (!decodedAt.empty() && done - decodedAt.front() > second)
        decodedAt.pop_front();
    last = picture;
}

CableVideoReceiver::Figures CableVideoReceiver::figures() const {
    Figures figures;
    figures.decoded = decoded;
    figures.decodeErrors = decodeErrors;
    figures.framesPerSecond = static_cast<double>(decodedAt.size());
    figures.closed = closed;
    if (core) {
        const auto found = core->session().find(display::FrameStage::captureToGlass);
        if (found != core->session().end() && found->second.count() > 0)
            figures.captureToDecoded = found->second.summary();
    }
    return figures;
}

}  // namespace vellox::ipadsim
