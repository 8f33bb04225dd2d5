/*
 * Seals outgoing payloads and opens incoming frames, with a separate key and counter for each
 * direction. A 5-byte payload becomes a 25-byte frame: 4 counter bytes, the payload, 16 tag bytes.
 * Frames must be opened in the order they were sealed, since both counters advance by one per
 * frame.
 */
#include "VelloxLink/UsbFrameSeal.h"

#include "VelloxLink/ByteReader.h"

namespace vellox::link {

namespace crypto = platform::crypto;

namespace {

// Rebuilds the prepared key only when it is missing or was made from other key bytes.
crypto::HmacSha256Key& ready(std::optional<crypto::HmacSha256Key>& mac,
                             const crypto::SymmetricKey& key) {
    if (!mac || !mac->isKey(key.bytes)) mac.emplace(key.bytes);
    return *mac;
}

}  // namespace

std::optional<std::vector<uint8_t>> UsbFrameSeal::seal(std::span<const uint8_t> payload) {
    // The last counter sent is 0xFFFFFFFE; stopping here keeps it from wrapping to 0 and repeating
    // under the same key.
    if (sent == exhausted) return std::nullopt;
    std::vector<uint8_t> frame;
    frame.reserve(overhead + payload.size());
    appendUInt32LE(frame, sent);
    appendBytes(frame, payload);
    auto tag = ready(sendMac, sendKey).macPrefix16(frame);
    appendBytes(frame, tag);
    ++sent;
    return frame;
}

std::vector<uint8_t> UsbFrameSeal::open(std::span<const uint8_t> frame) {
    const auto payload = openView(frame);
    return {payload.begin(), payload.end()};
}

// The view points into the caller's frame and lives only as long as that buffer.
std::span<const uint8_t> UsbFrameSeal::openView(std::span<const uint8_t> frame) {
    // At least one payload byte is required, so the shortest frame is 21 bytes.
    if (frame.size() < overhead + 1) throw OpenFailure(OpenFailure::Kind::badTag);
    const std::size_t body = frame.size() - tagLength;
    auto tag = ready(receiveMac, receiveKey).macPrefix16(frame.first(body));
    if (!crypto::constantTimeEqual(tag, frame.subspan(body))) {
        throw OpenFailure(OpenFailure::Kind::badTag);
    }
    uint32_t counter = static_cast<uint32_t>(frame[0]) | (static_cast<uint32_t>(frame[1]) << 8) |
                       (static_cast<uint32_t>(frame[2]) << 16) |
                       (static_cast<uint32_t>(frame[3]) << 24);
    if (counter != received || counter == exhausted) throw OpenFailure(OpenFailure::Kind::sequence);
    // Reached only after both checks, so a refused frame leaves the expected number unchanged.
    ++received;
    return frame.subspan(4, body - 4);
}

}  // namespace vellox::link
