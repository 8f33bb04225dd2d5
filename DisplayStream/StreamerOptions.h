#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "DisplayCapture/FrameSource.h"
#include "DisplayCodec/EncoderFactory.h"
#include "DisplayCore/AdaptiveQuality.h"
#include "DisplayCore/CaptureScale.h"
#include "DisplayCore/DisplayCrop.h"
#include "DisplayCore/LinkHealth.h"
#include "DisplayCore/VideoSecurity.h"
#include "DisplayStream/LinkLog.h"
#include "DisplayStream/SenderStats.h"
#include "DisplayStream/VideoConnector.h"

namespace vellox::display {

// What a streamer captures: the screen (a display or window at a capture scale), the moving test
// pattern of a size, or a source a caller makes itself (tests, tools).
struct FrameSourceKind {
    struct Screen {
        ShareTarget target;
        CaptureScale scale = CaptureScale::native;
    };
    struct Synthetic {
        PixelSize size;
    };
    struct Injected {
        std::string label;
        std::function<std::unique_ptr<FrameSource>()> make;
    };
    std::variant<Screen, Synthetic, Injected> value;

    bool isScreen() const { return std::holds_alternative<Screen>(value); }
    // The shared label: the target's name, "test pattern <w>x<h>", or the injected label.
    std::string name() const;
};

// One streamer's configuration, copied in at creation. Made from the seven given values; the owner
// may change any other field before creating the streamer.
struct StreamerOptions {
    // Opens the video channel; blocking, run off the streamer's queue. Throws on failure
    // (VideoConnectError, or any std::exception).
    using Connect = std::function<ConnectedVideoSocket()>;
    // Runs blocking work off the streamer's queue after a delay. The default starts a thread.
    using BlockingRunner = std::function<void(uint64_t delayNanos, std::function<void()> work)>;
    // Makes an encoder off the queue, bounded by the deadline; by default EncoderFactory::make on
    // the given encoder queues.
    using EncoderRunner =
        std::function<void(const EncoderSettings&, EncodeSink, uint64_t deadlineNanos, EncoderMaker,
                           std::function<void(EncoderOutcome)>)>;
    // What the encoders can do; by default EncoderFactory::support on the given encoder queues.
    using SupportRunner =
        std::function<void(uint64_t deadlineNanos, std::function<void(EncoderSupport)>)>;

    StreamerOptions(FrameSourceKind source, VideoCodecKind codec,
                    std::optional<std::filesystem::path> logURL, Connect connect, bool reconnect,
                    EncoderQueues encoderQueues, std::function<bool()> permission = {});

    FrameSourceKind source;
    VideoCodecKind codec;
    std::optional<std::filesystem::path> logURL;
    Connect connect;
    bool reconnect;
    // Screen capture permission; for a screen source the X11 check, for others always true.
    std::function<bool()> permission;
    // Makes the capture of a screen source from the target, scale, size limit, crop, chroma and
    // permission; empty: the X11 capture. The program picks the desktop's kind here.
    using ScreenSourceMaker = std::function<std::unique_ptr<FrameSource>(
        const FrameSourceKind::Screen&, std::optional<PixelSize> limit, DisplayCrop crop,
        ChromaFormat chroma, std::function<bool()> permission)>;
    ScreenSourceMaker screenSource;
    std::function<EncodeResult(EncodeResult)> encoderResultFilter;
    VideoSecurity security = VideoSecurity::unsealed();
    bool sharedStream = false;
    uint64_t encoderDeadlineNanos = EncoderFactory::defaultDeadlineNanos;
    EncoderMaker encoderFactory;  // empty: the FFmpeg encoder with its fallbacks
    std::optional<PixelSize> sizeLimit;
    std::optional<DisplayRoutePreset::Route> adaptiveBitrate;
    DisplayQuality quality = DisplayQuality::drawing;
    bool adaptiveResolution = true;
    DisplayCrop crop = DisplayCrop::full();
    // The machine's heat; Linux reports none the streamer can use, so nominal by default.
    std::function<ThermalLevel()> thermal;

    BlockingRunner runBlocking;
    EncoderRunner makeEncoder;
    SupportRunner encoderSupport;
    // Wall-clock seconds for the log's time field.
    std::function<uint64_t()> wallClock;
};

// What a streamer reports to its owner, on the streamer's queue.
struct StreamerEvent {
    struct Status {
        std::string text;
    };
    struct Connected {
        std::string peer;
    };
    struct Disconnected {
        std::string reason;
    };
    struct Encoder {
        std::string description;
    };
    struct Streaming {
        PixelSize size;
    };
    struct Format {
        std::string label;
    };
    struct Stats {
        SenderStats stats;
    };
    struct Report {
        ReceiverReport report;
    };
    struct Fatal {
        std::string text;
    };
    // Raised just before the matching fatal.
    struct Ended {
        LinkLogCode code;
    };

    std::variant<Status, Connected, Disconnected, Encoder, Streaming, Format, Stats, Report, Fatal,
                 Ended>
        value;

    // "status: Looking for the iPad…", "ended: hello_timeout", "streaming: 1280x720", …
    std::string text() const;
};

}  // namespace vellox::display
