/*
 * Feeds one long-lived byte stream to a receiver core that is replaced for each session. begin()
 * installs a core, receive() cuts bytes into messages and passes them on once the hello with the
 * right proof has appeared, and tick() drives the core's timing. The splitter and the failure
 * outlive begin() and end(), so a half-received message can be completed later and a broken stream
 * stays broken.
 */
#include "DisplayCore/SharedStreamSession.h"

#include "DisplayCore/VideoChannelCodec.h"

namespace vellox::display {

void SharedStreamSession::begin(uint32_t session, const VideoSecurity& security, uint64_t now,
                                VideoDecodeCapabilities capabilities) {
    session_ = session;
    core_.emplace(now, security, capabilities);
}

void SharedStreamSession::end() {
    session_.reset();
    core_.reset();
}

bool SharedStreamSession::opensSession(std::span<const uint8_t> message) const {
    try {
        const auto header = VideoChannelCodec::decodeHeader(message);
        if (header.kind != VideoMessageKind::hello) return false;
        const auto decoded = VideoChannelCodec::decodePayload(
            header.kind, message.subspan(VideoChannel::headerBytes));
        // Dereferences core_ without a test, so the caller must have checked it, as receive()
        // does.
        const auto& hello = std::get<VideoHello>(decoded.value);
        // The proof comparison looks at every byte before deciding.
        return hello.role == VideoPeer::mac && hello.proof == core_->security().hello.mac;
    } catch (const VideoChannelError&) {
        return false;
    }
}

void SharedStreamSession::dropCoreOnClose(const VideoReceiverCore::Actions& actions) {
    for (const auto& action : actions) {
        if (std::holds_alternative<VideoReceiverCore::Close>(action)) {
            core_.reset();
            return;
        }
    }
}

VideoReceiverCore::Actions SharedStreamSession::receive(std::span<const uint8_t> bytes,
                                                        uint64_t now) {
    if (streamFailure_) return {};
    VideoReceiverCore::Actions out;
    for (const auto& message : splitter_.feed(bytes)) {
        if (!core_) {
            ++skipped_;
            continue;
        }
        if (core_->peerReady() || opensSession(message)) {
            auto actions = core_->receive(message, now);
            out.insert(out.end(), std::make_move_iterator(actions.begin()),
                       std::make_move_iterator(actions.end()));
            // A closed core is dropped at once, so later calls count their messages as skipped
            // until the next begin().
            if (core_->isClosed()) {
                core_.reset();
                return out;
            }
            continue;
        }
        ++skipped_;
    }
    // Checked after the loop, so whole messages cut before the damage still reach the core ahead
    // of the Close.
    if (const auto& failure = splitter_.failure()) {
        streamFailure_ = failure;
        core_.reset();
        out.push_back(
            VideoReceiverCore::Close{std::string("video stream error: ") + failure->what()});
    }
    return out;
}

VideoReceiverCore::Actions SharedStreamSession::tick(uint64_t now) {
    if (!core_) return {};
    auto actions = core_->tick(now);
    dropCoreOnClose(actions);
    return actions;
}

}  // namespace vellox::display
