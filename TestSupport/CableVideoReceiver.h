#pragma once

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/PixelBuffer.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VideoReceiverCore.h"
#include "DisplayCore/VideoSecurity.h"
#include "Platform/SerialQueue.h"
#include "TestSupport/VideoFrameDecoder.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellox::ipadsim {

// A Display-mode request as the iPad sends it on the cable (sealed, like every payload): a fresh
// session number and proofs, at most this size, in H.264, and the security of the video channel
// that will serve it, made from the cable's video key.
struct CableDisplayRequest {
    uint32_t session = 0;
    std::vector<uint8_t> payload;
    display::VideoSecurity security;

    static std::optional<CableDisplayRequest> start(const platform::crypto::SymmetricKey& videoKey,
                                                    display::DisplaySource source,
                                                    display::PixelSize maxSize);
};

// The iPad app's reader of the cable's video channel: the Mac connects to the app's video port
// through usbmuxd (the double hands the socket over), and the receiver core of the session the
// iPad asked for opens the sealed messages and answers on the same socket; every whole frame is
// decoded at once (nothing is shown, so decoded counts as presented) and the last picture is kept.
// Lives on its queue; every call runs there.
class CableVideoReceiver {
public:
    static constexpr uint64_t tickNanos = 50'000'000;

    using Figures = VideoFigures;

    CableVideoReceiver(platform::SerialQueue& queue, display::DecoderMaker decoders);
    ~CableVideoReceiver();

    CableVideoReceiver(const CableVideoReceiver&) = delete;
    CableVideoReceiver& operator=(const CableVideoReceiver&) = delete;

    // The session the iPad asked for, with the security its request and the cable's video key
    // make; the next connection the Mac opens serves it.
    void expect(const display::VideoSecurity& security);
    // The Mac's connection to the video port; the receiver owns the socket from now on. The iPad
    // says hello at once when it expects a session, else the connection is closed.
    void connected(int fd);
    // Closes the channel.
    void stop();

    Figures figures() const;
    const display::SharedPixelBuffer& lastPicture() const { return pictures.lastPicture(); }
    bool isOpen() const { return fd >= 0; }
    // Called with each decoded picture.
    std::function<void(const display::SharedPixelBuffer&)> onPicture;
    // Called with each whole frame (its key-frame flag, bytes and timeline) just before it is
    // decoded.
    std::function<void(const display::AssembledFrame&)> onFrame;

private:
    void readable();
    void perform(display::VideoReceiverCore::Actions actions);
    void decode(display::AssembledFrame frame, const display::StreamFormat& format);
    void close(const std::string& reason);

    platform::SerialQueue& queue;
    std::optional<display::VideoSecurity> security;
    std::unique_ptr<display::VideoReceiverCore> core;
    VideoFrameDecoder pictures;
    std::unique_ptr<platform::QueueSource> source;
    std::unique_ptr<platform::QueueSource> timer;
    int fd = -1;
    std::optional<std::string> closed;
};

}  // namespace vellox::ipadsim
