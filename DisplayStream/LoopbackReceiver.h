#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "DisplayCodec/VideoDecoder.h"
#include "DisplayCore/VideoReceiverCore.h"
#include "Platform/SerialQueue.h"

namespace vellox::display {

// A connected pair of local stream sockets, non-blocking, with 256 KiB send buffers.
namespace SocketPair {
std::optional<std::pair<int, int>> make();
}  // namespace SocketPair

// The iPad's end of the video channel, run on this machine: it reads what a streamer writes into
// a socket, feeds it to the video receiver core as the iPad would, writes the core's answers back,
// decodes every complete frame and keeps a summary. It owns the descriptor. Lives on its queue:
// every call comes from there. Decoding is synchronous, so a slow decode delays the next read.
class LoopbackReceiver : public std::enable_shared_from_this<LoopbackReceiver> {
public:
    static constexpr std::size_t readLimit = 65'536;
    static constexpr uint64_t tickNanos = 50'000'000;

    struct Summary {
        int64_t presented = 0;
        int64_t unmeasured = 0;
        std::map<FrameStage, protocol::LatencySummary> stages;  // stages with samples only
        int64_t decodeErrors = 0;
        std::optional<ReceiverReport> lastReport;
        std::optional<uint64_t> offsetUncertainty;
        std::optional<StreamFormat> format;
    };

    // Called with every decoded picture, for tests and tools that look at them.
    using PictureHandler = std::function<void(const SharedPixelBuffer&, const AssembledFrame&)>;

    static std::shared_ptr<LoopbackReceiver> make(platform::SerialQueue& queue, int fd,
                                                  const VideoSecurity& security,
                                                  VideoDecodeCapabilities capabilities,
                                                  DecoderMaker decoders,
                                                  PictureHandler onPicture = {});
    ~LoopbackReceiver();

    void start();
    // Stops reading and ticking; the descriptor is closed. Again does nothing.
    void stop();
    Summary summary() const;
    // Why it stopped by itself; nothing while running or after a plain stop.
    const std::optional<std::string>& closed() const { return closedReason; }
    const VideoReceiverCore& core() const { return core_; }

private:
    LoopbackReceiver(platform::SerialQueue& queue, int fd, const VideoSecurity& security,
                     VideoDecodeCapabilities capabilities, DecoderMaker decoders,
                     PictureHandler onPicture);

    void readable();
    void perform(VideoReceiverCore::Actions actions);
    void decode(AssembledFrame frame, const StreamFormat& format);
    void stopFor(std::string reason);

    platform::SerialQueue& queue;
    int fd;
    VideoReceiverCore core_;
    DecoderMaker decoders;
    PictureHandler onPicture;
    std::unique_ptr<VideoDecoder> decoder;
    std::unique_ptr<platform::QueueSource> read;
    std::unique_ptr<platform::QueueSource> timer;
    int64_t decodeErrors = 0;
    std::optional<std::string> closedReason;
    bool stopped = false;
};

}  // namespace vellox::display
