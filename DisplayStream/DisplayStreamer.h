#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCodec/VideoEncoder.h"
#include "DisplayCore/AdaptiveQuality.h"
#include "DisplayCore/CaptureLifecycle.h"
#include "DisplayCore/CodecNegotiation.h"
#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/ShareGate.h"
#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayCore/VideoSecurity.h"
#include "DisplayStream/CaptureFrameRate.h"
#include "DisplayStream/EncoderSlot.h"
#include "DisplayStream/KeyframePolicy.h"
#include "DisplayStream/LinkLog.h"
#include "DisplayStream/SenderStatsWindow.h"
#include "DisplayStream/StreamerOptions.h"
#include "DisplayStream/VideoWire.h"
#include "Platform/SerialQueue.h"

namespace vellox::display {

// Runs one Display-mode video stream for one iPad: connects the video channel, checks that the
// iPad on the other end belongs to this session, captures the source, encodes and sends the
// frames, adapts to the link, writes the Display-mode log and reports through StreamerEvents.
//
// Lives on its queue: all state is touched there; other threads come in through perform() and
// the public calls, which hop onto it. The connect function, encoder creation and the capability
// probe run elsewhere and hop back. Every handler it gives out holds it weakly, and late callbacks
// are told apart by a connect generation, a capture token and an encoder epoch.
//
// It never ends a session by itself: on a fatal condition it clears its share, raises `ended`
// with a code and then `fatal` with a text, and stays until its owner stops it.
class DisplayStreamer : public std::enable_shared_from_this<DisplayStreamer> {
public:
    using EventHandler = std::function<void(const StreamerEvent&)>;
    using Task = std::function<void()>;

    static constexpr uint64_t tickNanos = 250'000'000;
    static constexpr uint64_t reconnectDelayNanos = 1'000'000'000;
    static constexpr uint64_t helloTimeoutNanos = 2'000'000'000;
    static constexpr uint64_t silenceTimeoutNanos = 3'000'000'000;
    static constexpr uint64_t statsWindowNanos = 1'000'000'000;
    static constexpr uint64_t keyframeSpacingNanos = 200'000'000;
    static constexpr uint64_t maxWakeNanos = 50'000'000;
    static constexpr std::size_t maxHeldFrames = 2;
    static constexpr uint8_t channelVersion = 2;

    static std::shared_ptr<DisplayStreamer> make(platform::SerialQueue& queue,
                                                 StreamerOptions options, EventHandler onEvent);
    ~DisplayStreamer();
    DisplayStreamer(const DisplayStreamer&) = delete;
    DisplayStreamer& operator=(const DisplayStreamer&) = delete;

    // Runs the task on the streamer's queue: at once when already there, else posted.
    void perform(Task task);
    void start();
    // `done` runs on the queue once capture is idle and the log is closed.
    void stop(Task done = {});
    void setHealth(std::optional<LinkHealth> health);
    void setPlayout(std::optional<VideoPacer::Smoothing> playout);
    bool isCapturing() const { return lifecycle.isActive(); }

    // Read on the queue, for the owner's status and for tests.
    bool isRunning() const { return running; }
    bool isConnected() const { return connection != nullptr; }
    bool peerReady() const { return connection && connection->peerReady; }
    const ShareGate& shareGate() const { return gate; }
    const SenderStats& currentStats() const { return stats.counts(); }
    const VideoEncoder* currentEncoder() const { return encoders.current(); }
    int64_t frameRate() const { return captureRate.applied(); }
    VideoFormatChoice chosenFormat() const { return chosen; }
    ChromaFormat captureChroma() const { return sourceChroma; }
    const PrioritySendScheduler* scheduler() const {
        return connection ? &connection->scheduler : nullptr;
    }
    const VideoPacer* pacer() const { return connection ? &connection->pacer : nullptr; }

private:
    struct Connection {
        std::shared_ptr<VideoWire> wire;
        uint64_t generation = 0;
        std::string peer;
        VideoRoute route = VideoRoute::usb;
        VideoChannelDeframer deframer{VideoPeer::mac};
        std::optional<VideoCipher> cipher;
        PrioritySendScheduler scheduler;
        std::vector<uint8_t> pending;
        std::size_t pendingOffset = 0;
        bool peerReady = false;
        bool formatSent = false;
        bool streamingSent = false;
        uint64_t openedAt = 0;
        uint64_t lastReceive = 0;
        std::optional<AdaptiveQuality> adaptive;
        VideoPacer pacer = VideoPacer::unpaced();
        std::optional<SendLane> pendingLane;
        PrioritySendScheduler::Counters lastCounters;
        std::optional<ReceiverReport> lastReport;
        std::optional<VideoDecodeCapabilities> peerCapabilities;
    };
    struct BeforeEncoder {
        uint64_t token = 0;
        std::vector<CapturedFrame> frames;
    };

    DisplayStreamer(platform::SerialQueue& queue, StreamerOptions options, EventHandler onEvent);
    std::weak_ptr<DisplayStreamer> weak() { return weak_from_this(); }
    uint64_t now() const { return queue.now(); }
    void raise(StreamerEvent event);
    void endFatal(LinkLogCode code, const std::string& text);

    // Session and connection.
    void startOnQueue();
    void stopOnQueue(Task done);
    void connect(uint64_t delayNanos);
    void connectFinished(uint64_t generation, std::shared_ptr<ConnectedVideoSocket> socket,
                         std::exception_ptr error);
    void openConnection(ConnectedVideoSocket socket);
    void disconnect(LinkLogCode code, const std::string& text);
    void wireEnded(VideoWireEnd end, uint64_t generation);
    void handleInbound(std::span<const uint8_t> bytes);
    bool handleMessage(const VideoMessage& message, uint64_t receivedAt);
    void handleHello(const VideoHello& hello);
    void tick();
    void permissionUpdate(bool granted);

    // Capture and encoding.
    bool captureWanted() const;
    void evaluateCapture();
    void applyCaptureEffect(std::optional<CaptureLifecycle::Effect> effect);
    void resumeIdleWaiters();
    void startCapture(uint64_t token);
    void startCaptureWithFormat(uint64_t token, VideoFormatChoice choice);
    void sourceStarted(uint64_t token, VideoFormatChoice choice, std::exception_ptr failure);
    void encoderMade(uint64_t token, uint64_t epoch, std::shared_ptr<EncoderOutcome> outcome);
    void stopCapture(uint64_t token);
    void sourceStopped(SourceStop stop, uint64_t token);
    void frameArrived(CapturedFrame frame, uint64_t token);
    void encodeFrame(const CapturedFrame& frame, uint64_t token, bool repair);
    void repairIfOwed(uint64_t now);
    void handleEncoded(EncodeResult result, uint64_t generation, uint64_t epoch);
    EncodeSink makeSink(uint64_t generation, uint64_t epoch);
    std::unique_ptr<FrameSource> makeSource(ChromaFormat chroma);
    FrameSource* runningSource();

    // Sending and statistics.
    void pump();
    void scheduleWake(uint64_t delayNanos);
    void closeStatsWindow();

    // Adaptation.
    void adaptQuality(const SenderStats& snapshot);
    void governFrameRate(const SenderStats& snapshot, ThermalLevel thermal);
    void startReconfiguring();
    void reconfigure();
    void resize(PixelSize size, uint64_t token);
    void setFrameRate(int64_t rate, uint64_t token, FrameSource& source);
    void adoptPendingEncoder();
    void matchEncoderChroma(ChromaFormat encoderChroma);
    void updatePacer();

    // The log.
    void logLink(LinkLogState state, std::optional<LinkLogCode> code = std::nullopt);
    void writeLog(const std::string& object);

    platform::SerialQueue& queue;
    StreamerOptions options;
    EventHandler onEvent;
    bool running = false;
    uint64_t generation = 0;
    std::unique_ptr<Connection> connection;
    ShareGate gate;
    CaptureLifecycle lifecycle;
    std::map<uint64_t, std::unique_ptr<FrameSource>> sources;
    std::vector<Task> idleWaiters;
    EncoderSlot encoders;
    uint32_t nextFrameID = 0;
    std::optional<std::vector<std::vector<uint8_t>>> lastParameterSets;
    SenderStatsWindow stats;
    CaptureFrameRate captureRate;
    std::unique_ptr<platform::QueueSource> timer;
    LinkLogFile log;
    std::optional<LinkLogCode> lastConnectFailure;
    std::optional<BeforeEncoder> beforeEncoder;
    KeyframePolicy keyframes{keyframeSpacingNanos};
    std::optional<LinkHealth> health;
    std::optional<VideoPacer::Smoothing> playout;
    std::optional<PixelSize> wantedSize;
    bool reconfiguring = false;
    bool switchedSize = false;
    bool sizeFixed = false;
    bool wakeScheduled = false;
    VideoFormatChoice chosen = VideoFormatChoice::h264();
    ChromaFormat sourceChroma = ChromaFormat::yuv420;
    std::optional<ChromaFormat> wantedChroma;
    std::optional<std::string> lastFormatLabel;
    // A seal key serves one connection only: a second cipher from the same key and session would
    // repeat its nonces.
    bool sealKeyUsed = false;
};

}  // namespace vellox::display
