/*
 * Rebuilds frames from stream chunks of any size. Each pass of the loop takes bytes towards the
 * header or the rest of the current frame, or decodes a full buffer, until the input runs out. The
 * buffer carries an unfinished frame over to the next push, while a failure is kept and ends all
 * later work.
 */
#include "TabletProtocol/StreamDeframer.h"

#include <algorithm>
#include <exception>

#include "TabletProtocol/WireCodec.h"

namespace vellox::protocol {

namespace {
constexpr std::size_t headerPrefix = 8;
}  // namespace

StreamDeframer::Output StreamDeframer::push(std::span<const uint8_t> bytes) {
    Output output;
    if (failure_) {
        output.failure = failure_;
        return output;
    }
    // count must not exceed bytes.size(). Callers also cap it at what the current frame lacks, so
    // bytes of the following frame stay in the input.
    auto move = [&](std::size_t count) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + count);
        bytes = bytes.subspan(count);
    };
    try {
        for (;;) {
            if (buffer_.size() < headerPrefix) {
                if (bytes.empty()) break;
                move(std::min(headerPrefix - buffer_.size(), bytes.size()));
                if (buffer_.size() == headerPrefix) (void)WireCodec::decodeHeader(buffer_);
                continue;
            }
            const FrameHeader header = WireCodec::decodeHeader(buffer_);
            const std::size_t whole = header.payloadLength + WireProtocol::headerBytes;
            const std::size_t need = whole - buffer_.size();
            // Tested before the check for empty input, so a frame finished by the last bytes comes
            // out in this push.
            if (need == 0) {
                output.frames.push_back(WireCodec::decode(buffer_));
                buffer_.clear();  // keeps its capacity for the next frame
                continue;
            }
            if (bytes.empty()) break;
            if (buffer_.capacity() < whole) buffer_.reserve(whole);
            move(std::min(need, bytes.size()));
        }
    } catch (const WireError& error) {
        failure_ = error;
    } catch (const std::exception&) {
        failure_ = WireError(WireError::Inconsistent{"unexpected stream error"});
    }
    if (failure_) {
        // Frames completed earlier in this push stay in output beside the failure.
        buffer_.clear();
        output.failure = failure_;
    }
    return output;
}

}  // namespace vellox::protocol
