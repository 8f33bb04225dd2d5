/*
 * Prints and counts what usbmuxd reports for a limited time. The service lives on a serial queue
 * and hands its events to DeviceReporter there, while the calling thread sleeps in short slices
 * until the deadline or a stop. The reporter's mutex guards the counts and the event lines between
 * the two. The service has to be stopped and destroyed before the totals are read, since its
 * callback refers to locals of usbDevices.
 */
#include "tools/tablet-probe/UsbDeviceWatch.h"

#include "PenInputLinux/MonotonicClock.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "ReceiverLinux/UsbmuxdAddress.h"
#include "VelloxUSB/UsbLinkService.h"
#include "tools/tablet-probe/ProbeLines.h"
#include "tools/tablet-probe/ProbeTool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>

namespace vellox::probe::tool {

namespace {

constexpr uint64_t second = 1'000'000'000;
constexpr uint64_t waitSlice = 100'000'000;  // how soon a signal ends the watch

// Prints the service's events as they arrive on its queue.
class DeviceReporter {
public:
    DeviceReporter(std::ostream& out, uint64_t start) : out(out), start(start) {}

    void report(const usb::UsbLinkEvent& event, uint64_t now) {
        std::lock_guard lock(mutex);
        if (std::holds_alternative<usb::UsbLinkEvent::Listening>(event.value)) {
            listened = true;
            print(now, "listening");
        } else if (const auto* failed =
                       std::get_if<usb::UsbLinkEvent::ListenFailed>(&event.value)) {
            // listened is left as it is, so losing usbmuxd after a good start does not turn the
            // watch into a failure.
            print(now, "usbmuxd: " + ProbeLines::inWords(failed->reason) +
                           (failed->retrying ? "; retrying" : ""));
        } else if (const auto* attached =
                       std::get_if<usb::UsbLinkEvent::DeviceAttached>(&event.value)) {
            // Counts events, not distinct devices, and whatever the filter's verdict: one device
            // plugged in twice adds two.
            ++attachedCount;
            const usb::UsbDevice& device = attached->device;
            char productID[32] = "unknown";
            if (device.productID) {
                // Padded to at least four hex digits, so 171 prints as 0x00ab; a device without a
                // product ID keeps the word set above.
                std::snprintf(productID, sizeof productID, "0x%04llx",
                              static_cast<unsigned long long>(*device.productID));
            }
            print(now, "attached  id=" + std::to_string(device.deviceID) + " productID=" +
                           productID + " connection=" + device.connectionType.value_or("unknown") +
                           " filter=" + usb::textForm(attached->verdict));
        } else if (const auto* detached =
                       std::get_if<usb::UsbLinkEvent::DeviceDetached>(&event.value)) {
            ++detachedCount;
            print(now, "detached  id=" + std::to_string(detached->deviceID));
        }
        // No device is connected to, so no link events follow.
    }

    bool listenedOnce() {
        std::lock_guard lock(mutex);
        return listened;
    }

    std::string totals() {
        std::lock_guard lock(mutex);
        return std::to_string(attachedCount) + " attached, " + std::to_string(detachedCount) +
               " detached";
    }

private:
    // Call with the mutex held, as report does. Taking it again here would deadlock, because
    // std::mutex is not recursive.
    void print(uint64_t now, const std::string& text) {
        // A time before start counts as zero, since the unsigned difference would wrap to a huge
        // value. With start at 5 s and now at 6.25 s the stamp is "+1.250s ".
        const double elapsed = static_cast<double>(now > start ? now - start : 0) / 1e9;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "+%.3fs ", elapsed);
        out << stamp << text << std::endl;
    }

    std::mutex mutex;
    std::ostream& out;
    const uint64_t start;
    bool listened = false;
    int64_t attachedCount = 0;
    int64_t detachedCount = 0;
};

}  // namespace

int usbDevices(int64_t seconds, std::ostream& out, std::ostream& err,
               const CancellationFlag& cancellation) {
    const auto socketPath = receiver::usbmuxdSocketPath();
    if (!socketPath) {
        err << "tablet-probe: USBMUXD_SOCKET_ADDRESS must be UNIX:<path>; other addresses are not "
               "supported"
            << std::endl;
        return exitFailure;
    }
    usb::UsbLinkConfiguration configuration("tablet-probe");
    configuration.socketPath = *socketPath;
    configuration.connectToDevices = false;

    MonotonicClock clock;
    const uint64_t start = clock.now();
    out << "watching usbmuxd at " << *socketPath << " for " << seconds
        << " s; posts nothing and needs no permission" << std::endl;

    // Declared before the queue and the service so that it is destroyed after them; the event
    // callback holds references to both reporter and queue.
    DeviceReporter reporter(out, start);
    platform::AsioSerialQueue queue("vellox.probe.usb");
    std::unique_ptr<usb::UsbLinkService> service;
    // Creation, start, stop and destruction all run on the queue that delivers the events, so the
    // service is not touched from two threads at once.
    queue.runSync([&] {
        service = std::make_unique<usb::UsbLinkService>(
            queue, configuration,
            [&](const usb::UsbLinkEvent& event) { reporter.report(event, queue.now()); });
        service->start();
    });

    // seconds must not be negative: the cast would make it a huge unsigned number.
    const uint64_t deadline = start + static_cast<uint64_t>(seconds) * second;
    while (!cancellation.isCancelled()) {
        const uint64_t now = clock.now();
        if (now >= deadline) break;
        // The smaller of the two keeps the last sleep from overshooting: with 30 ms left it waits
        // 30 ms, not 100.
        clock.sleep(std::min(deadline, now + waitSlice));
    }
    // Waits for the queue to finish the teardown, so the totals below are final and no callback
    // outlives the locals it uses.
    queue.runSync([&] {
        service->stop();
        service.reset();
    });

    const bool stoppedEarly = cancellation.isCancelled();
    out << (stoppedEarly ? "stopped early: " : "done: ") << reporter.totals() << std::endl;
    // The status depends on whether usbmuxd ever answered, not on how the watch ended: one stopped
    // early still succeeds, as does one that saw no device.
    if (!reporter.listenedOnce()) {
        err << "tablet-probe: usbmuxd did not answer at " << *socketPath << "; is it running?"
            << std::endl;
        return exitFailure;
    }
    return exitSuccess;
}

}  // namespace vellox::probe::tool
