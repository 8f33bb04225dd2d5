#pragma once

#include "Platform/PathMonitor.h"
#include "Platform/SerialQueue.h"
#include "VelloxLink/NetworkPath.h"

#include <functional>
#include <memory>
#include <optional>

namespace vellox::quic {

// Hands every path the system reports, as a NetworkPath, to one handler on the queue. The
// receiver makes one when it starts, feeds its NetworkPathTracker from it, and stops and drops it
// when it stops. Lives on its queue: start and stop are called there and the handler runs there.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(link::NetworkPath path)>;

    // Watches through the given monitor (rtnetlink on Linux, chosen by the program), made for the
    // same queue.
    NetworkPathMonitor(platform::SerialQueue& queue,
                       std::unique_ptr<platform::PathMonitor> monitor);
    ~NetworkPathMonitor();

    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

    // The current path is reported soon after, then every change. May throw when the system
    // monitor cannot be started.
    void start(Handler handler);
    // No handler call arrives after this, not even one already on its way; not started again.
    void stop();

    // Status as reported; loopback interfaces left out, other kinds kept by name.
    static link::NetworkPath convert(const platform::PathReport& report);
    // Nothing for loopback.
    static std::optional<link::NetworkPath::Interface>
    convert(const platform::QuicInterface& interface);

    platform::SerialQueue& queue() const { return queue_; }

private:
    platform::SerialQueue& queue_;
    std::unique_ptr<platform::PathMonitor> monitor_;
    std::shared_ptr<bool> stopped_;
};

}  // namespace vellox::quic
