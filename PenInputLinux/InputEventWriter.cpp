/*
 * Turns frames of RawInputEvent into the kernel's input_event records and writes them to a
 * descriptor, and turns such bytes back into events. Both directions carry type, code and value
 * and leave the time out, so a decoded frame equals the one written.
 */
#include "PenInputLinux/InputEventWriter.h"

#include <linux/input.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vellox::probe {

void FdInputEventWriter::write(std::span<const RawInputEvent> frame) {
    // A stroke writes a frame per sample: keep small frames on the stack.
    constexpr std::size_t inlineCapacity = 32;
    input_event inlineRecords[inlineCapacity];
    std::vector<input_event> heapRecords;
    input_event* records = inlineRecords;
    // 32 events still fit the stack array; 33 go to the vector, which has to live until the write
    // loop ends because records points into it.
    if (frame.size() > inlineCapacity) {
        heapRecords.resize(frame.size());
        records = heapRecords.data();
    }
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // uinput stamps the time itself; a zero time is what it expects from writers.
        std::memset(&records[i], 0, sizeof(input_event));
        records[i].type = frame[i].type;
        records[i].code = frame[i].code;
        records[i].value = frame[i].value;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(records);
    std::size_t remaining = frame.size() * sizeof(input_event);
    // write may take fewer bytes than offered, so the loop goes on where the last call stopped. An
    // empty frame makes no call.
    while (remaining > 0) {
        ssize_t written = ::write(fd, bytes, remaining);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(),
                                    "writing to the virtual input device failed");
        }
        bytes += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

std::vector<RawInputEvent> decodeInputEvents(std::span<const uint8_t> bytes) {
    std::vector<RawInputEvent> events;
    // The division drops an incomplete record at the end: with 24-byte records, 60 bytes give two
    // events.
    std::size_t count = bytes.size() / sizeof(input_event);
    events.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        input_event record;
        // Copied out because the bytes need not be aligned for an input_event.
        std::memcpy(&record, bytes.data() + i * sizeof(input_event), sizeof(input_event));
        events.push_back(RawInputEvent{record.type, record.code, record.value});
    }
    return events;
}

std::size_t inputEventRecordSize() {
    return sizeof(input_event);
}

}  // namespace vellox::probe
