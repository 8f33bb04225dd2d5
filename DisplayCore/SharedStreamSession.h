#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "DisplayCore/CodecNegotiation.h"
#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayCore/VideoReceiverCore.h"

namespace vellox::display {

// The iPad's reader of a Wi-Fi video stream that the Mac may reuse for one session after
// another. It cuts the stream into whole messages and gives them to the current session's
// receiver core, but only from the Mac's hello for that session on: the tail of an earlier
// session, and anything while no session is current, is counted and skipped. A stream that can no
// longer be cut into messages fails for good. Free of I/O.
class SharedStreamSession {
public:
    void begin(uint32_t session, const VideoSecurity& security, uint64_t now,
               VideoDecodeCapabilities capabilities);
    void end();

    VideoReceiverCore::Actions receive(std::span<const uint8_t> bytes, uint64_t now);
    VideoReceiverCore::Actions tick(uint64_t now);

    // Runs body on the current core (which keeps its changes); nothing without a core.
    template <typename Body>
    auto withCore(Body&& body)
        -> std::optional<decltype(body(std::declval<VideoReceiverCore&>()))> {
        if (!core_) return std::nullopt;
        return body(*core_);
    }

    const std::optional<VideoReceiverCore>& core() const { return core_; }
    const std::optional<uint32_t>& session() const { return session_; }
    const std::optional<VideoChannelError>& streamFailure() const { return streamFailure_; }
    int64_t skipped() const { return skipped_; }

private:
    // Whether the message is the Mac's hello carrying the current session's proof.
    bool opensSession(std::span<const uint8_t> message) const;
    // Drops the core when the actions close it.
    void dropCoreOnClose(const VideoReceiverCore::Actions& actions);

    std::optional<VideoReceiverCore> core_;
    std::optional<uint32_t> session_;
    std::optional<VideoChannelError> streamFailure_;
    int64_t skipped_ = 0;
    VideoMessageSplitter splitter_;
};

// The session number the iPad expects on its next cable video connection, handed out once.
struct CableSessionGate {
    std::optional<uint32_t> expected;
    bool used = false;

    void expect(uint32_t session) {
        expected = session;
        used = false;
    }
    // Nothing when nothing is expected or the session was already taken.
    std::optional<uint32_t> take() {
        if (!expected || used) return std::nullopt;
        used = true;
        return expected;
    }

    bool operator==(const CableSessionGate&) const = default;
};

}  // namespace vellox::display
