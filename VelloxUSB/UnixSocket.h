#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/SerialQueue.h"

namespace vellox::usb {

// A connected, non-blocking Unix-domain stream socket to usbmuxd, read on one serial queue.
// Writes never raise SIGPIPE (MSG_NOSIGNAL); a peer that went away is a failed write. Every
// operation runs on the queue given to startReading. Destroying the socket closes it.
class UnixSocket {
public:
    // Why connect failed. what() is the case form: "socket(24)", "connect(111)", "pathTooLong";
    // the numbers are Linux errno values.
    class ConnectError : public std::exception {
    public:
        enum class Kind : uint8_t { socket, connect, pathTooLong };

        static ConnectError socket(int32_t error) { return {Kind::socket, error}; }
        static ConnectError connect(int32_t error) { return {Kind::connect, error}; }
        static ConnectError pathTooLong() { return {Kind::pathTooLong, 0}; }

        Kind kind() const { return kind_; }
        int32_t error() const { return error_; }
        const std::string& text() const { return text_; }
        const char* what() const noexcept override { return text_.c_str(); }

        bool operator==(const ConnectError& other) const {
            return kind_ == other.kind_ && error_ == other.error_;
        }

    private:
        ConnectError(Kind kind, int32_t error);

        Kind kind_;
        int32_t error_;
        std::string text_;
    };

    // One read: 1...4096 bytes, nothing yet (no data now), or the end (the peer closed, a read
    // error, or this socket was closed).
    struct ReadOutcome {
        enum class Kind : uint8_t { bytes, nothingYet, end };
        Kind kind = Kind::end;
        std::vector<uint8_t> bytes;
    };

    static constexpr std::size_t readLimit = 4096;
    static constexpr int sendBufferBytes = 262'144;
    // sun_path holds 108 bytes on Linux, the last of which must be the terminating zero.
    static constexpr std::size_t maxPathBytes = 107;

    // Connects (blocking), then turns the socket non-blocking. Throws ConnectError; a failed
    // connect leaves no descriptor open.
    static std::unique_ptr<UnixSocket> connect(const std::string& path);

    // Takes over a connected descriptor (for tests and doubles); it is made non-blocking.
    explicit UnixSocket(int fd);
    ~UnixSocket();

    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    // From now on the handler runs on the queue whenever the socket is readable (level-triggered).
    // Does nothing once closed or when already reading.
    void startReading(platform::SerialQueue& queue, std::function<void()> handler);

    // Reads once; a readable callback calls it once and returns.
    ReadOutcome read();
    // The same into the caller's buffer (at most its size): the outcome's kind, and how many
    // bytes came.
    struct ReadCount {
        ReadOutcome::Kind kind = ReadOutcome::Kind::end;
        std::size_t count = 0;
    };
    ReadCount readInto(std::span<uint8_t> buffer);
    // How many bytes wait to be read now; 0 when closed or unknown.
    std::size_t waitingBytes() const;

    // True when every byte was written. A full send buffer is a failure here: this is for small
    // messages; bulk data goes through write().
    bool writeAll(std::span<const uint8_t> bytes);

    // One write: the count written (0 when the socket takes nothing now), or nothing on an error
    // or a closed socket.
    std::optional<std::size_t> write(std::span<const uint8_t> bytes);

    // Closes once; later calls do nothing. While reading, the descriptor is closed on the queue
    // once the queue has stopped watching it.
    void close();

    bool isClosed() const { return closed; }
    bool isReading() const { return source != nullptr; }
    int fd() const { return fd_; }

private:
    int fd_;
    std::unique_ptr<platform::QueueSource> source;
    bool closed = false;
};

}  // namespace vellox::usb
