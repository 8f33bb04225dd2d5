/*
 * Decides when each tracked device should next be tried, as a small state machine per device ID.
 * attach puts a device in Waiting, due moves it to Connecting once its time has come, and the
 * caller then reports the outcome through connected, connectFailed or refused. Failures and
 * refusals lead back to Waiting with a later time, or to GaveUp once the refusals are used up. The
 * caller supplies the time and can sleep until nextDue.
 */
#include "VelloxUSB/UsbConnectScheduler.h"

#include <algorithm>

namespace vellox::usb {

namespace {

// Saturates instead of wrapping: a wrapped sum would be a small number and make the device due at
// once.
uint64_t later(uint64_t now, uint64_t delay) {
    return delay > UINT64_MAX - now ? UINT64_MAX : now + delay;
}

}  // namespace

UsbConnectScheduler::Attach UsbConnectScheduler::attach(const UsbDevice& device, uint64_t now) {
    // Tested before the room check, so a known device reports alreadyTracked even when the table
    // is full, and its counts stay as they are.
    if (entries_.count(device.deviceID) != 0) return Attach::alreadyTracked;
    if (entries_.size() >= maxDevices) return Attach::full;
    entries_.emplace(device.deviceID, Entry{device, Waiting{now}, 0, 0});
    return Attach::tracked;
}

bool UsbConnectScheduler::detach(int64_t deviceID) {
    return entries_.erase(deviceID) != 0;
}

std::vector<UsbDevice> UsbConnectScheduler::due(uint64_t now) {
    std::vector<UsbDevice> result;
    for (auto& [id, entry] : entries_) {
        const auto* waiting = std::get_if<Waiting>(&entry.state);
        if (!waiting || waiting->due > now) continue;
        // Leaving Waiting here keeps a second call from handing out the same device until an
        // outcome is reported.
        entry.state = Connecting{};
        entry.attempts += 1;
        result.push_back(entry.device);
    }
    return result;
}

void UsbConnectScheduler::connected(int64_t deviceID) {
    auto it = entries_.find(deviceID);
    if (it == entries_.end()) return;
    it->second.state = Connected{};
    it->second.attempts = 0;
}

void UsbConnectScheduler::connectFailed(int64_t deviceID, uint64_t now) {
    auto it = entries_.find(deviceID);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    // A link closing after the last allowed refusal must not put the device back in the queue.
    if (entry.refusals >= maxRefusals) {
        entry.state = GaveUp{};
        return;
    }
    // Attempts 1, 2 and 3 wait 250 ms, 500 ms and 1 s, 4 to 299 stay at 1 s, and from 300 on it is
    // 5 s. A link that was up has 0 attempts, which the lower clamp turns into 250 ms.
    uint64_t delay = entry.attempts < slowAfterAttempts
                         ? backoffNanos[static_cast<std::size_t>(
                               std::min<int64_t>(std::max<int64_t>(entry.attempts, 1), 3))]
                         : slowRetryNanos;
    entry.state = Waiting{later(now, delay)};
}

void UsbConnectScheduler::refused(int64_t deviceID, uint64_t now) {
    auto it = entries_.find(deviceID);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    entry.refusals += 1;
    if (entry.refusals >= maxRefusals) {
        entry.state = GaveUp{};
    } else {
        entry.state = Waiting{later(now, refusalRetryNanos)};
    }
}

void UsbConnectScheduler::forgive(int64_t deviceID, int64_t refusals, uint64_t now) {
    auto it = entries_.find(deviceID);
    if (it == entries_.end() || refusals <= 0) return;
    Entry& entry = it->second;
    // The count stops at 0: with 5 refusals, forgiving 2 leaves 3, and forgiving 9 leaves 0.
    entry.refusals -= std::min(refusals, entry.refusals);
    if (std::holds_alternative<GaveUp>(entry.state)) {
        if (entry.refusals < maxRefusals) entry.state = Waiting{now};
    } else if (auto* waiting = std::get_if<Waiting>(&entry.state); waiting && waiting->due > now) {
        waiting->due = now;
    }
}

std::optional<UsbConnectScheduler::State> UsbConnectScheduler::state(int64_t deviceID) const {
    auto it = entries_.find(deviceID);
    if (it == entries_.end()) return std::nullopt;
    return it->second.state;
}

std::optional<int64_t> UsbConnectScheduler::attempts(int64_t deviceID) const {
    auto it = entries_.find(deviceID);
    if (it == entries_.end()) return std::nullopt;
    return it->second.attempts;
}

std::optional<int64_t> UsbConnectScheduler::refusals(int64_t deviceID) const {
    auto it = entries_.find(deviceID);
    if (it == entries_.end()) return std::nullopt;
    return it->second.refusals;
}

std::optional<uint64_t> UsbConnectScheduler::nextDue() const {
    std::optional<uint64_t> earliest;
    for (const auto& [id, entry] : entries_) {
        if (const auto* waiting = std::get_if<Waiting>(&entry.state)) {
            if (!earliest || waiting->due < *earliest) earliest = waiting->due;
        }
    }
    return earliest;
}

std::vector<int64_t> UsbConnectScheduler::deviceIDs() const {
    std::vector<int64_t> ids;
    ids.reserve(entries_.size());
    for (const auto& [id, entry] : entries_)
        ids.push_back(id);
    return ids;
}

}  // namespace vellox::usb
