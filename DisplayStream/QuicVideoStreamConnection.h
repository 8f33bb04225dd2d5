#pragma once

#include <memory>

#include "DisplayStream/VideoStreamConnection.h"
#include "Platform/QuicTransport.h"

namespace vellox::display {

// A stream of the iPad's Wi-Fi link used as the video channel's byte stream. The QUIC stream
// lives on the link's queue (the receiver's), the shared video stream drives this from its own:
// every call hops onto the link's queue and every answer hops back to the queue given to start.
// Dropping it cancels the stream; answers still on their way are then dropped.
class QuicVideoStreamConnection final : public VideoStreamConnection {
public:
    QuicVideoStreamConnection(std::shared_ptr<platform::QuicStream> stream,
                              platform::SerialQueue& linkQueue);
    ~QuicVideoStreamConnection() override;
    QuicVideoStreamConnection(const QuicVideoStreamConnection&) = delete;
    QuicVideoStreamConnection& operator=(const QuicVideoStreamConnection&) = delete;

    void start(platform::SerialQueue& queue, std::function<void(State)> onState) override;
    void receive(std::size_t minimum, std::size_t maximum,
                 std::function<void(Received)> completion) override;
    void send(std::vector<uint8_t> bytes, SendCompletion completion) override;
    void cancel() override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

}  // namespace vellox::display
