#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

// The video channel: the byte stream that carries Display mode's video and timing traffic between
// the Mac (which sends video) and the iPad. On the cable it is a second usbmuxd connection, on
// Wi-Fi an extra QUIC stream of the iPad's link; both carry the same bytes, little-endian.
namespace vellox::display {

namespace VideoChannel {
inline constexpr uint16_t port = 47282;  // the iPad app's TCP port for the cable's video channel
inline constexpr std::array<uint8_t, 2> magic = {'V', 'V'};
inline constexpr uint8_t version = 2;  // the only header version written and accepted
inline constexpr uint8_t maxHelloVersion = 3;
inline constexpr std::size_t headerBytes = 8;
inline constexpr std::size_t maxSliceBytes = 32768;
inline constexpr std::size_t maxFrameBytes = 4194304;
inline constexpr std::size_t maxSlices = 128;
inline constexpr std::size_t maxParameterSets = 4;
inline constexpr std::size_t maxParameterSetBytes = 1024;
inline constexpr std::size_t sliceFieldBytes = 48;
inline constexpr std::size_t reportStages = 6;
}  // namespace VideoChannel

// One side of the channel. `either` marks kinds both sides send.
enum class VideoPeer : uint8_t { either = 0, iPad = 1, mac = 2 };
std::optional<VideoPeer> videoPeerFromRaw(uint8_t raw);

enum class VideoMessageKind : uint8_t {
    hello = 1,
    streamFormat = 2,
    videoSlice = 3,
    ping = 4,
    pong = 5,
    keyframeRequest = 6,
    receiverReport = 7,
    sealed = 8,
};
inline constexpr std::array<VideoMessageKind, 8> allVideoMessageKinds = {
    VideoMessageKind::hello,          VideoMessageKind::streamFormat,
    VideoMessageKind::videoSlice,     VideoMessageKind::ping,
    VideoMessageKind::pong,           VideoMessageKind::keyframeRequest,
    VideoMessageKind::receiverReport, VideoMessageKind::sealed,
};
std::optional<VideoMessageKind> videoMessageKindFromRaw(uint8_t raw);
const char* name(VideoMessageKind kind);

// The largest payload a reader accepts for the kind. A sealed message has room for the largest
// other message with its header, the counter and the tag.
constexpr uint32_t maxPayloadBytes(VideoMessageKind kind) {
    switch (kind) {
    case VideoMessageKind::hello: return 20;
    case VideoMessageKind::streamFormat: return 4112;
    case VideoMessageKind::videoSlice: return 32816;
    case VideoMessageKind::ping: return 12;
    case VideoMessageKind::pong: return 28;
    case VideoMessageKind::keyframeRequest: return 5;
    case VideoMessageKind::receiverReport: return 216;
    case VideoMessageKind::sealed: {
        uint32_t largest = 0;
        for (VideoMessageKind other : allVideoMessageKinds) {
            if (other != VideoMessageKind::sealed && maxPayloadBytes(other) > largest)
                largest = maxPayloadBytes(other);
        }
        return largest + 32;
    }
    }
    return 0;
}

// The only side that may send the kind.
constexpr VideoPeer sender(VideoMessageKind kind) {
    switch (kind) {
    case VideoMessageKind::hello:
    case VideoMessageKind::sealed: return VideoPeer::either;
    case VideoMessageKind::streamFormat:
    case VideoMessageKind::videoSlice:
    case VideoMessageKind::pong: return VideoPeer::mac;
    case VideoMessageKind::ping:
    case VideoMessageKind::keyframeRequest:
    case VideoMessageKind::receiverReport: return VideoPeer::iPad;
    }
    return VideoPeer::either;
}

namespace VideoChannel {
inline constexpr std::size_t maxMessageBytes = [] {
    uint32_t largest = 0;
    for (VideoMessageKind kind : allVideoMessageKinds) {
        if (maxPayloadBytes(kind) > largest) largest = maxPayloadBytes(kind);
    }
    return headerBytes + largest;
}();
static_assert(maxMessageBytes == 32856);
}  // namespace VideoChannel

// The one failure of every video-channel reader and validating constructor. The owner of a
// connection treats any of them as a protocol error and closes; what() goes into the log and the
// close reason.
class VideoChannelError : public std::exception {
public:
    struct UnsupportedVersion {
        uint8_t version = 0;
        bool operator==(const UnsupportedVersion&) const = default;
    };
    struct UnknownKind {
        uint8_t kind = 0;
        bool operator==(const UnknownKind&) const = default;
    };
    struct PayloadTooLarge {
        VideoMessageKind kind{};
        uint32_t length = 0;
        uint32_t limit = 0;
        bool operator==(const PayloadTooLarge&) const = default;
    };
    struct Truncated {
        std::string field;
        bool operator==(const Truncated&) const = default;
    };
    struct TrailingBytes {
        int64_t count = 0;
        bool operator==(const TrailingBytes&) const = default;
    };
    struct Invalid {
        std::string text;
        bool operator==(const Invalid&) const = default;
    };
    struct WrongSender {
        VideoMessageKind kind{};
        bool operator==(const WrongSender&) const = default;
    };
    struct BadMagic {
        bool operator==(const BadMagic&) const = default;
    };

    using Case = std::variant<UnsupportedVersion, UnknownKind, PayloadTooLarge, Truncated,
                              TrailingBytes, Invalid, WrongSender, BadMagic>;

    VideoChannelError(Case error);

    static VideoChannelError truncated(std::string field) { return {Truncated{std::move(field)}}; }
    static VideoChannelError invalid(std::string text) { return {Invalid{std::move(text)}}; }

    const Case& error() const { return error_; }
    // The case with its payload, e.g. invalid("slice index 2/2").
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const VideoChannelError& other) const { return error_ == other.error_; }

private:
    Case error_;
    std::string text_;
};

}  // namespace vellox::display
