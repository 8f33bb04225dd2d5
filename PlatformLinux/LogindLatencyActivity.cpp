#include "PlatformLinux/LogindLatencyActivity.h"

#include "PlatformLinux/LogindBus.h"

#include <fcntl.h>
#include <unistd.h>

namespace vellox::platform {

namespace {

// The inhibitor lock's descriptor: logind releases the lock when the last copy closes.
class InhibitorHold final : public LatencyActivity::Hold {
public:
    explicit InhibitorHold(int fd) : fd_(fd) {}
    ~InhibitorHold() override { ::close(fd_); }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<LatencyActivity::Hold> LogindLatencyActivity::begin(std::string_view reason) {
    logind::Bus bus = logind::openBus(busAddress);
    if (!bus) return nullptr;
    const std::string why(reason);
    auto reply = logind::call(bus.get(), logind::managerPath, logind::managerInterface, "Inhibit",
                              [&](sd_bus_message* m) {
                                  return sd_bus_message_append(m, "ssss", "idle", "Stylora",
                                                               why.c_str(), "block");
                              });
    if (!reply) return nullptr;
    int fd = -1;
    if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) return nullptr;
    // The reply owns its descriptor and closes it when freed: keep a copy of our own.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return nullptr;
    return std::make_unique<InhibitorHold>(kept);
}

}  // namespace vellox::platform
