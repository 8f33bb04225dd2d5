/*
 * Frames payloads for a byte stream and recovers them from pieces of any size. wrap puts the
 * length in front; the decoder gathers first the prefix and then the payload in one buffer, whose
 * fill level tells which of the two it is in. That state carries over between push calls, so a
 * frame may be split anywhere, even inside the prefix. Once a bad length sets failure_, later
 * calls do nothing.
 */
#include "LinkFraming/LinkFrame.h"

#include <algorithm>

namespace vellox::framing {

std::optional<std::vector<uint8_t>> LinkFrame::wrap(std::span<const uint8_t> payload) {
    if (payload.empty() || payload.size() > maxPayloadBytes) return std::nullopt;
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + lengthPrefixBytes);
    // High byte first: a payload of 288 bytes gets the prefix 0x01 0x20.
    frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

LinkFrameDecoder::LinkFrameDecoder() {
    buffer.reserve(LinkFrame::maxFrameBytes);
}

std::vector<std::vector<uint8_t>> LinkFrameDecoder::push(std::span<const uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> payloads;
    push(bytes, [&payloads](std::span<const uint8_t> payload) {
        payloads.emplace_back(payload.begin(), payload.end());
    });
    return payloads;
}

void LinkFrameDecoder::push(std::span<const uint8_t> bytes, const PayloadHandler& onPayload) {
    if (failure_) return;
    constexpr auto prefix = static_cast<int64_t>(LinkFrame::lengthPrefixBytes);
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (buffer.size() < LinkFrame::lengthPrefixBytes) {
            buffer.push_back(bytes[at++]);
            if (buffer.size() < LinkFrame::lengthPrefixBytes) continue;
            // Bytes 0x01 0x21 give 256 + 33 = 289, one above the limit. The length is judged
            // before any payload byte is stored, so the buffer never outgrows its reserved 290
            // bytes.
            declared_ = buffer[0] * 256 + buffer[1];
            if (declared_ == 0) {
                failure_ = ZeroLength{};
            } else if (declared_ > static_cast<int64_t>(LinkFrame::maxPayloadBytes)) {
                failure_ = Oversize{declared_};
            }
            if (failure_) {
                // clear() keeps the capacity reserved at creation; the rest of the bytes are
                // dropped.
                buffer.clear();
                declared_ = 0;
                return;
            }
            continue;
        }
        // Copy as much of the payload as this call holds, in one step.
        auto missing = static_cast<std::size_t>(declared_ + prefix) - buffer.size();
        auto take = std::min(missing, bytes.size() - at);
        buffer.insert(buffer.end(), bytes.begin() + at, bytes.begin() + at + take);
        at += take;
        if (take == missing) {
            onPayload(std::span<const uint8_t>(buffer).subspan(LinkFrame::lengthPrefixBytes));
            // Cleared only after the handler returns, because the payload is a view into this
            // buffer.
            buffer.clear();
            declared_ = 0;
        }
    }
}

std::string textForm(const LinkFrameDecoder::Failure& failure) {
    if (const auto* oversize = std::get_if<LinkFrameDecoder::Oversize>(&failure)) {
        return "oversize(" + std::to_string(oversize->length) + ")";
    }
    return "zeroLength";
}

}  // namespace vellox::framing
