/*
 * Turns a byte stream cut at arbitrary points into whole messages by filling one buffer twice per
 * message: up to the header length, then up to header plus declared payload. Buffer and parsed
 * header stay between calls, so bytes must be fed in stream order. A VideoChannelError thrown on
 * the way is stored, and later input is ignored.
 */
#include "DisplayCore/VideoChannelDeframer.h"

#include <algorithm>

namespace vellox::display {

namespace {

// Moves input into the buffer until it holds `target` bytes; true when it does.
bool fill(std::vector<uint8_t>& buffer, std::span<const uint8_t>& input, std::size_t target) {
    if (buffer.size() < target) {
        const std::size_t count = std::min(target - buffer.size(), input.size());
        buffer.insert(buffer.end(), input.begin(),
                      input.begin() + static_cast<std::ptrdiff_t>(count));
        input = input.subspan(count);
    }
    // Equality is enough: while a message is open the target only grows, from header to header
    // plus payload, and the buffer is cleared before the next one starts.
    return buffer.size() == target;
}

}  // namespace

std::vector<VideoMessage> VideoChannelDeframer::feed(std::span<const uint8_t> bytes) {
    // Declared outside the try block so that messages finished before a throw survive it.
    std::vector<VideoMessage> messages;
    if (failure_) return messages;
    try {
        while (true) {
            if (!pending_) {
                if (!fill(buffer_, bytes, VideoChannel::headerBytes)) break;
                const auto header = VideoChannelCodec::decodeHeader(buffer_);
                // Refused before the payload arrives: a peer cannot make us buffer a kind it may
                // not send.
                if (header.kind != VideoMessageKind::hello &&
                    header.kind != VideoMessageKind::sealed && sender(header.kind) == local_)
                    throw VideoChannelError(VideoChannelError::WrongSender{header.kind});
                // Kept across calls, so the header is decoded once even if its payload arrives in
                // many pieces.
                pending_ = header;
            }
            // With a declared length of 0 this succeeds at once, because the buffer already holds
            // the header.
            if (!fill(buffer_, bytes, VideoChannel::headerBytes + pending_->length)) break;
            messages.push_back(VideoChannelCodec::decodePayload(
                pending_->kind, std::span(buffer_).subspan(VideoChannel::headerBytes)));
            buffer_.clear();
            pending_.reset();
        }
    } catch (const VideoChannelError& error) {
        failure_ = error;
        buffer_.clear();
        pending_.reset();
    }
    return messages;
}

std::vector<std::vector<uint8_t>> VideoMessageSplitter::feed(std::span<const uint8_t> bytes) {
    std::vector<std::vector<uint8_t>> messages;
    if (failure_) return messages;
    try {
        while (true) {
            if (!length_) {
                if (!fill(buffer_, bytes, VideoChannel::headerBytes)) break;
                // Only the length is kept; the kind is checked by decodeHeader but not compared
                // with a sender.
                length_ = VideoChannelCodec::decodeHeader(buffer_).length;
            }
            if (!fill(buffer_, bytes, VideoChannel::headerBytes + *length_)) break;
            messages.push_back(buffer_);
            buffer_.clear();
            length_.reset();
        }
    } catch (const VideoChannelError& error) {
        failure_ = error;
        buffer_.clear();
        length_.reset();
    }
    return messages;
}

}  // namespace vellox::display
