#pragma once

#include "Platform/LatencyActivity.h"

#include <string>

namespace vellox::platform {

// A latency activity as a systemd-logind inhibitor lock: while held, logind blocks idle actions
// (the screen's idle sleep) for this process. Each begin takes a lock of what "idle", mode
// "block", from "Stylora" with the given reason, and keeps only the descriptor logind hands out;
// closing it releases the lock. Begin returns nothing when logind is not reachable or refuses.
class LogindLatencyActivity final : public LatencyActivity {
public:
    // The system bus.
    LogindLatencyActivity() = default;
    // The bus at a D-Bus address such as "unix:path=/run/dbus/system_bus_socket".
    explicit LogindLatencyActivity(std::string busAddress) : busAddress(std::move(busAddress)) {}

    std::unique_ptr<Hold> begin(std::string_view reason) override;

private:
    std::string busAddress;
};

}  // namespace vellox::platform
