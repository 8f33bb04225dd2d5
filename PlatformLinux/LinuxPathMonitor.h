#pragma once

#include "Platform/PathMonitor.h"
#include "Platform/SerialQueue.h"

#include <memory>

namespace vellox::platform {

// The path monitor on Linux: an rtnetlink socket joined to the link and address groups, read on
// the queue; each batch of notifications leads to a fresh look at the interfaces, reported when
// it differs from the last report. Satisfied while some interface other than loopback is up,
// running and holds an address. Interface kinds come from sysfs: wifi when the device has a
// wireless folder, wiredEthernet for other Ethernet devices, loopback, else other.
class LinuxPathMonitor final : public PathMonitor {
public:
    explicit LinuxPathMonitor(SerialQueue& queue);
    ~LinuxPathMonitor() override;

    LinuxPathMonitor(const LinuxPathMonitor&) = delete;
    LinuxPathMonitor& operator=(const LinuxPathMonitor&) = delete;

    // Throws std::system_error when the netlink socket cannot be opened.
    void start(Handler handler) override;
    void cancel() override;

    // The machine's path as it is now.
    static PathReport currentPath();

    struct State;

private:
    SerialQueue& queue_;
    std::shared_ptr<State> state_;
};

}  // namespace vellox::platform
