#pragma once

#include "DisplayCore/SharedStreamSession.h"
#include "Platform/QuicTransport.h"
#include "Platform/SerialQueue.h"
#include "TestSupport/VideoFrameDecoder.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellox::ipadsim {

// The iPad's reader of the Mac's shared video stream on Wi-Fi: the shared stream session cuts the
// stream into messages for the current session's receiver core, whose answers go back on the same
// stream; every whole frame is decoded at once (nothing is shown, so decoded counts as presented)
// and the last picture is kept. Lives on its queue; every call runs there.
class WifiVideoReceiver : public std::enable_shared_from_this<WifiVideoReceiver> {
public:
    static constexpr uint64_t tickNanos = 50'000'000;

    using Figures = VideoFigures;

    static std::shared_ptr<WifiVideoReceiver> make(platform::SerialQueue& queue,
                                                   std::shared_ptr<platform::QuicStream> stream,
                                                   display::DecoderMaker decoders);
    ~WifiVideoReceiver();

    // The session the iPad asked for, with the proofs of its request; the iPad says hello.
    void begin(uint32_t session, const display::VideoSecurity& security);
    void end();
    // Stops reading and resets the stream.
    void stop();

    Figures figures() const;
    const display::SharedPixelBuffer& lastPicture() const { return pictures.lastPicture(); }
    // Called with each decoded picture.
    std::function<void(const display::SharedPixelBuffer&)> onPicture;
    // Called with each whole frame (its key-frame flag, bytes and timeline) just before it is
    // decoded.
    std::function<void(const display::AssembledFrame&)> onFrame;

private:
    WifiVideoReceiver(platform::SerialQueue& queue, std::shared_ptr<platform::QuicStream> stream,
                      display::DecoderMaker decoders);

    void read();
    void perform(display::VideoReceiverCore::Actions actions);
    void decode(display::AssembledFrame frame, const display::StreamFormat& format);

    platform::SerialQueue& queue;
    std::shared_ptr<platform::QuicStream> stream;
    display::SharedStreamSession shared;
    VideoFrameDecoder pictures;
    std::unique_ptr<platform::QueueSource> timer;
    std::optional<std::string> closed;
    bool stopped = false;
};

}  // namespace vellox::ipadsim
