/*
 * Queues bytes whole or not at all; an append that fits first erases the already written front, so
 * pending then holds only unwritten bytes.
 */
#include "VelloxUSB/UsbOutbox.h"

namespace vellox::usb {

bool UsbOutbox::append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (queuedCount() + bytes.size() > limit) return false;
    if (head > 0) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    pending.insert(pending.end(), bytes.begin(), bytes.end());
    return true;
}

}  // namespace vellox::usb
