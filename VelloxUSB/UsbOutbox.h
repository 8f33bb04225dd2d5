#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::usb {

// Framed bytes waiting to be written on one tunnel, at most 256 KiB of them. Writes may be
// partial; the written part is dropped only when new bytes come or the queue empties.
struct UsbOutbox {
    std::vector<uint8_t> pending;
    std::size_t head = 0;  // bytes of pending already written

    static constexpr std::size_t limit = 262'144;

    // False, changing nothing, when the queued bytes would exceed the limit.
    bool append(std::span<const uint8_t> bytes);

    bool isEmpty() const { return head == pending.size(); }
    std::size_t queuedCount() const { return pending.size() - head; }
    std::span<const uint8_t> queued() const { return std::span(pending).subspan(head); }

    // Writes queued bytes while the write takes them. write(bytes) returns the count written
    // (0: nothing now, the rest waits) or nothing on a failure. False on a failure or a count
    // larger than what was queued.
    template <class Write> bool drain(Write&& write) {
        while (!isEmpty()) {
            std::optional<std::size_t> written = write(queued());
            if (!written || *written > queuedCount()) return false;
            if (*written == 0) return true;
            head += *written;
        }
        pending = std::vector<uint8_t>();
        head = 0;
        return true;
    }

    bool operator==(const UsbOutbox&) const = default;
};

}  // namespace vellox::usb
