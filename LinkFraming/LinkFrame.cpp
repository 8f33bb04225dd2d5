#include "LinkFraming/LinkFrame.h"

namespace vellox::framing {

std::optional<std::vector<uint8_t>> LinkFrame::wrap(std::span<const uint8_t> payload) {
    if (payload.empty() || payload.size() > maxPayloadBytes) return std::nullopt;
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + lengthPrefixBytes);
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
    if (failure_) return payloads;
    for (uint8_t byte : bytes) {
        buffer.push_back(byte);
        if (buffer.size() == LinkFrame::lengthPrefixBytes) {
            declared_ = buffer[0] * 256 + buffer[1];
            if (declared_ == 0) {
                failure_ = ZeroLength{};
            } else if (declared_ > static_cast<int64_t>(LinkFrame::maxPayloadBytes)) {
                failure_ = Oversize{declared_};
            }
            if (failure_) {
                // clear() keeps the capacity reserved at creation.
                buffer.clear();
                declared_ = 0;
                return payloads;
            }
        } else if (buffer.size() > LinkFrame::lengthPrefixBytes &&
                   static_cast<int64_t>(buffer.size()) ==
                       declared_ + static_cast<int64_t>(LinkFrame::lengthPrefixBytes)) {
            payloads.emplace_back(buffer.begin() + LinkFrame::lengthPrefixBytes, buffer.end());
            buffer.clear();
            declared_ = 0;
        }
    }
    return payloads;
}

std::string textForm(const LinkFrameDecoder::Failure& failure) {
    if (const auto* oversize = std::get_if<LinkFrameDecoder::Oversize>(&failure)) {
        return "oversize(" + std::to_string(oversize->length) + ")";
    }
    return "zeroLength";
}

} // namespace vellox::framing
