#pragma once

#include "Platform/QuicTransport.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vellox::platform {

// The machine's network reachability as the system reports it.
struct PathReport {
    enum class Status : uint8_t { satisfied, unsatisfied, requiresConnection };

    Status status = Status::unsatisfied;
    // The interfaces that are up and hold an address, in the system's order (loopback included).
    std::vector<QuicInterface> interfaces;

    bool operator==(const PathReport&) const = default;
};

// Watches the machine's network paths. Lives on the queue it was made for: start and cancel are
// called there and the handler runs there, never from inside start. The current path is reported
// soon after start, then every change. After cancel no report arrives; a cancelled monitor is not
// started again.
class PathMonitor {
public:
    using Handler = std::function<void(PathReport report)>;

    virtual ~PathMonitor() = default;
    virtual void start(Handler handler) = 0;
    virtual void cancel() = 0;
};

}  // namespace vellox::platform
