#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayStream/VideoStreamConnection.h"
#include "DisplayStream/VideoWire.h"

namespace vellox::display {

// The video channel on a stream of the iPad's Wi-Fi link. The Display controller keeps one per
// iPad and reuses it for one session after another while it is alive; each streamer connection
// attaches to it, and only the newest attachment is served. Received bytes are cut into whole
// video-channel messages (a partial one survives a change of attachment). Writes never block:
// with 67,584 bytes in flight the writer is turned away and told when it may write again.
//
// The connection's callbacks run on the stream's own queue, the attachment's on the queue it was
// started on. The stream and each attachment have a lock of their own; the two are never held
// together and no callback runs under either.
class SharedVideoStream : public std::enable_shared_from_this<SharedVideoStream> {
public:
    static constexpr std::size_t maxInFlight = 67'584;
    static constexpr std::size_t receiveMinimum = 1;
    static constexpr std::size_t receiveMaximum = 65'536;

    class Attachment;

    // `queue` is the stream's own (on the production side a queue made for this stream).
    static std::shared_ptr<SharedVideoStream>
    make(std::unique_ptr<VideoStreamConnection> connection, platform::SerialQueue& queue);
    ~SharedVideoStream();

    bool isAlive() const;
    void close() { fail(VideoWireEnd::closedByPeer()); }
    std::shared_ptr<Attachment> attachment();

    // Runs between releasing the stream lock and marking the writer as waiting, so tests can put a
    // send completion exactly there.
    void setWaitingHookForTesting(std::function<void()> hook) { waitingHook = std::move(hook); }

private:
    friend class Attachment;
    SharedVideoStream(std::unique_ptr<VideoStreamConnection> connection,
                      platform::SerialQueue& queue);

    void attach(const std::shared_ptr<Attachment>& attachment);
    std::optional<std::size_t> send(std::span<const uint8_t> bytes, Attachment& from);
    void fail(VideoWireEnd end);
    void receiveNext();
    void received(VideoStreamConnection::Received received);
    void sendCompleted(std::optional<int32_t> error, std::size_t count);
    void detach(const Attachment& attachment);

    std::unique_ptr<VideoStreamConnection> connection;
    platform::SerialQueue& queue;
    mutable std::mutex lock;
    bool started = false;
    bool dead = false;
    std::weak_ptr<Attachment> current;
    std::size_t inFlight = 0;
    VideoMessageSplitter splitter;
    std::function<void()> waitingHook;
};

// One streamer connection's view of a shared stream.
class SharedVideoStream::Attachment final : public VideoWire,
                                            public std::enable_shared_from_this<Attachment> {
public:
    explicit Attachment(std::shared_ptr<SharedVideoStream> stream) : stream(std::move(stream)) {}

    void start(platform::SerialQueue& queue, OnBytes onBytes, OnEnd onEnd,
               OnWritable onWritable) override;
    std::optional<std::size_t> write(std::span<const uint8_t> bytes) override;
    void pauseWritable() override;
    void close() override;

    bool isWaiting() const;

private:
    friend class SharedVideoStream;
    void deliverBytes(std::vector<uint8_t> message);
    void deliverEnd(VideoWireEnd end);
    void signalWritable();
    void markWaiting();

    std::shared_ptr<SharedVideoStream> stream;
    mutable std::mutex lock;
    platform::SerialQueue* queue = nullptr;
    OnBytes onBytes;
    OnEnd onEnd;
    OnWritable onWritable;
    bool waiting = false;
    bool closed = false;
};

}  // namespace vellox::display
