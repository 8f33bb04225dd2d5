#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "DisplayCore/DecodeChain.h"
#include "DisplayCore/FrameReassembler.h"
#include "DisplayCore/FrameTimeline.h"
#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayCore/VideoMessage.h"
#include "DisplayCore/VideoSecurity.h"
#include "TabletProtocol/LatencyRecorder.h"

namespace vellox::display {

// The iPad's end of one video connection: checks the Mac's hello, opens sealed messages, joins
// slices into frames, keeps the decode chain whole by asking for key frames, pings the Mac for the
// clock offset and reports once a second. Free of I/O: every call takes now (monotonic ns) and
// returns actions for the owner to carry out in order. The first protocol violation, 3 s without
// a hello or 3 s without bytes closes it; afterwards every call returns nothing.
class VideoReceiverCore {
public:
    static constexpr uint64_t pingIntervalNanos = 250'000'000;
    static constexpr uint64_t reportIntervalNanos = 1'000'000'000;
    static constexpr uint64_t helloTimeoutNanos = 3'000'000'000;
    static constexpr uint64_t silenceTimeoutNanos = 3'000'000'000;
    static constexpr uint64_t pongWindow = 64;
    static constexpr uint8_t channelVersion = 2;
    static constexpr int64_t windowCapacity = 1024;
    static constexpr int64_t sessionCapacity = 65536;

    // Bytes of one whole channel message to send to the Mac.
    struct Send {
        std::vector<uint8_t> bytes;
        bool operator==(const Send&) const = default;
    };
    // A complete frame for the decoder, with the format to decode it with.
    struct Decode {
        AssembledFrame frame;
        StreamFormat format;
        bool operator==(const Decode&) const = default;
    };
    // The connection is finished; the reason goes into the log.
    struct Close {
        std::string reason;
        bool operator==(const Close&) const = default;
    };
    using Action = std::variant<Send, Decode, Close>;
    using Actions = std::vector<Action>;

    VideoReceiverCore(uint64_t now, const VideoSecurity& security,
                      VideoDecodeCapabilities capabilities);

    Actions start(uint64_t now);
    Actions receive(std::span<const uint8_t> bytes, uint64_t now);
    Actions tick(uint64_t now);
    // The presenter showed a frame; its timeline holds the iPad's points.
    void framePresented(const FrameTimeline& frame);
    void presentSkipped();
    Actions decodeFailed(uint64_t now);
    // The owner lost a frame and wants a key frame.
    Actions requestKeyframe(uint64_t now);

    bool peerReady() const { return peerReady_; }
    bool isClosed() const { return closed_; }
    const std::optional<StreamFormat>& format() const { return format_; }
    const std::optional<ReceiverReport>& lastReport() const { return lastReport_; }
    const ClockSync& clock() const { return clock_; }
    const std::map<FrameStage, protocol::LatencyRecorder>& session() const { return session_; }
    int64_t sessionPresented() const { return sessionPresented_; }
    int64_t sessionUnmeasured() const { return sessionUnmeasured_; }
    const VideoSecurity& security() const { return security_; }
    VideoDecodeCapabilities capabilities() const { return capabilities_; }
    const DecodeChain& chain() const { return chain_; }
    const DisplayStatsWindow& window() const { return window_; }

    // "Mac speaks video channel 3-4; this iPad speaks 2".
    static std::string versionCloseText(uint8_t minVersion, uint8_t maxVersion);

private:
    // Each returns the close reason when the message closes the channel.
    std::optional<std::string> handle(const VideoMessage& message, uint64_t now, Actions& out);
    std::optional<std::string> dispatch(const VideoMessage& message, uint64_t now, Actions& out);
    std::optional<std::string> handleHello(const VideoHello& hello, uint64_t now, Actions& out);
    void handleSlice(const VideoSlice& slice, uint64_t now, Actions& out);
    void sendMessage(const VideoMessage& message, Actions& out);
    void sendKeyframeRequest(const std::optional<KeyframeRequest>& request, Actions& out);
    Actions close(std::string reason, Actions out);

    VideoChannelDeframer deframer_{VideoPeer::iPad};
    FrameReassembler reassembler_;
    DecodeChain chain_;
    ClockSync clock_{2'000'000};
    DisplayStatsWindow window_;
    uint64_t openedAt_;
    uint64_t lastReceive_;
    std::optional<uint64_t> lastPing_;
    uint32_t nextPingID_ = 1;
    uint64_t lastReportAt_;
    bool peerReady_ = false;
    std::optional<StreamFormat> format_;
    std::optional<ReceiverReport> lastReport_;
    std::map<FrameStage, protocol::LatencyRecorder> session_;
    int64_t sessionPresented_ = 0;
    int64_t sessionUnmeasured_ = 0;
    bool closed_ = false;
    VideoSecurity security_;
    std::optional<VideoCipher> cipher_;
    VideoDecodeCapabilities capabilities_;
};

// Whether a complete frame may still go to the decoder, or the decoder is too far behind. The
// budget is two frame intervals; the decoder holds at most 24 frames and 16 MiB.
class DecodeBacklog {
public:
    static constexpr std::size_t maxFrames = 24;
    static constexpr int64_t maxBytes = 16'777'216;
    static constexpr std::size_t serviceSamples = 8;

    struct Stale {
        uint64_t ageNanos = 0;
        bool operator==(const Stale&) const = default;
    };
    struct Slow {
        uint64_t projectedNanos = 0;
        bool operator==(const Slow&) const = default;
    };
    struct Frames {
        bool operator==(const Frames&) const = default;
    };
    struct Bytes {
        bool operator==(const Bytes&) const = default;
    };
    using Reason = std::variant<Stale, Slow, Frames, Bytes>;
    struct Behind {
        Reason reason;
        bool operator==(const Behind&) const = default;
    };
    struct Admit {
        bool operator==(const Admit&) const = default;
    };
    using Admission = std::variant<Behind, Admit>;

    Admission admit(int64_t bytes, int64_t framesPerSecond, uint64_t now);
    // The decoder returned its oldest frame.
    void finished(uint64_t now);
    // A new decoder: empty, but the refusals keep counting.
    void reset();

    // Nothing when no frame is in the decoder.
    std::optional<uint64_t> oldestAge(uint64_t now) const;
    std::optional<uint64_t> medianService() const;
    static uint64_t budget(int64_t framesPerSecond);

    std::size_t inFlight() const { return handedAt_.size(); }
    int64_t bytes() const { return bytes_; }
    int64_t refused() const { return refused_; }

private:
    std::vector<uint64_t> handedAt_;
    std::vector<int64_t> sizes_;
    std::vector<uint64_t> recentService_;
    std::optional<uint64_t> lastFinishAt_;
    int64_t bytes_ = 0;
    int64_t refused_ = 0;
};

}  // namespace vellox::display
