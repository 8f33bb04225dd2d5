/*
 * Collects stream chunks in one buffer, first up to a whole header, then up to the length it
 * gives. Each pass takes no more than the current record lacks, so the buffer never holds bytes of
 * the next one, and an unfinished record waits there for the next push.
 */
#include "VelloxLink/ControlDeframer.h"

#include <algorithm>
#include <exception>

namespace vellox::link {

ControlDeframer::Output ControlDeframer::push(std::span<const uint8_t> chunk) {
    Output output;
    if (failure_) {
        output.failure = failure_;
        return output;
    }
    constexpr std::size_t header = ControlRecord::headerLength;
    std::size_t position = 0;
    try {
        for (;;) {
            std::size_t need = 0;
            if (buffer_.size() >= header) {
                auto [type, length] = ControlRecord::readHeader(buffer_);
                // For a ping with only its header buffered this is 4 + 12 - 4 = 12.
                need = header + length - buffer_.size();
                if (need == 0) {
                    output.records.push_back(ControlRecord::decode(buffer_));
                    buffer_.clear();  // keeps its capacity
                    continue;
                }
            } else {
                need = header - buffer_.size();
            }
            // Tested after the completion check, so a record that ends with the chunk is delivered
            // now.
            if (position == chunk.size()) return output;
            std::size_t take = std::min(need, chunk.size() - position);
            buffer_.insert(buffer_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(position),
                           chunk.begin() + static_cast<std::ptrdiff_t>(position + take));
            position += take;
            // Check a header the moment it is whole, before any of its payload arrives.
            if (buffer_.size() == header) ControlRecord::readHeader(buffer_);
        }
    } catch (const LinkWireError& error) {
        failure_ = error;
    } catch (const std::exception&) {
        failure_ = LinkWireError::invalidField("stream");
    }
    // The kept failure_ answers every later push.
    buffer_.clear();
    output.failure = failure_;
    return output;
}

}  // namespace vellox::link
