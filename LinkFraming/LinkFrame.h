#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vellox::framing {

// The cable tunnel is one byte stream; it is cut into frames of a 2-byte big-endian length
// followed by 1...288 payload bytes. This is the only big-endian integer of the link layer.
namespace LinkFrame {

inline constexpr std::size_t lengthPrefixBytes = 2;
// The bound on one link message; hello, keepalive and sealing overhead fit in the rest.
inline constexpr std::size_t maxMessageBytes = 256;
inline constexpr std::size_t maxPayloadBytes = 288;
inline constexpr std::size_t maxFrameBytes = maxPayloadBytes + lengthPrefixBytes;

// The frame for a payload of 1...288 bytes; nothing for an empty or longer payload.
std::optional<std::vector<uint8_t>> wrap(std::span<const uint8_t> payload);

}  // namespace LinkFrame

// Collects frames from bytes that arrive in any pieces. A zero or oversized length breaks the
// stream for good: the failure is kept and every later byte is ignored.
class LinkFrameDecoder {
public:
    struct Oversize {
        int64_t length = 0;  // the declared length, above 288
        bool operator==(const Oversize&) const = default;
    };
    struct ZeroLength {
        bool operator==(const ZeroLength&) const = default;
    };
    using Failure = std::variant<Oversize, ZeroLength>;

    using PayloadHandler = std::function<void(std::span<const uint8_t> payload)>;

    LinkFrameDecoder();

    // The payloads completed by these bytes, in order. On a failure the payloads completed
    // before it in the same call are still returned and the rest of the bytes are dropped.
    std::vector<std::vector<uint8_t>> push(std::span<const uint8_t> bytes);
    // The same without copies: each payload goes to the handler as a view of the decoder's own
    // buffer, valid only during that call.
    void push(std::span<const uint8_t> bytes, const PayloadHandler& onPayload);

    const std::optional<Failure>& failure() const { return failure_; }
    // Bytes of the unfinished frame, its length prefix included.
    std::size_t buffered() const { return buffer.size(); }
    int64_t declared() const { return declared_; }

private:
    std::optional<Failure> failure_;
    std::vector<uint8_t> buffer;  // keeps its 290-byte capacity across frames
    int64_t declared_ = 0;
};

// Case forms for logs: "oversize(289)", "zeroLength".
std::string textForm(const LinkFrameDecoder::Failure& failure);

}  // namespace vellox::framing
