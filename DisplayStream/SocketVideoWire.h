#pragma once

#include <memory>

#include "DisplayStream/VideoWire.h"

namespace vellox::display {

// A video wire over a connected non-blocking stream socket (the cable's usbmuxd connection or the
// simulator's TCP one). It owns the descriptor and closes it once the queue stops watching it.
// Lives on the queue given to start; all calls come from there.
//
// The serial queue watches descriptors for reading only, so a full send buffer is watched by
// polling for room every millisecond until the socket takes bytes again or nothing waits.
class SocketVideoWire final : public VideoWire {
public:
    static constexpr std::size_t readLimit = 16'384;
    static constexpr uint64_t writablePollNanos = 1'000'000;

    explicit SocketVideoWire(int fd);
    ~SocketVideoWire() override;
    SocketVideoWire(const SocketVideoWire&) = delete;
    SocketVideoWire& operator=(const SocketVideoWire&) = delete;

    void start(platform::SerialQueue& queue, OnBytes onBytes, OnEnd onEnd,
               OnWritable onWritable) override;
    std::optional<std::size_t> write(std::span<const uint8_t> bytes) override;
    void pauseWritable() override;
    void close() override;

    bool isClosed() const;
    bool isWatchingWritable() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

}  // namespace vellox::display
