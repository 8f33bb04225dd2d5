/*
 * Reports the machine's network path once after start and again when a link or address change
 * alters it. The socket joins its netlink groups before the first look is queued, so a change
 * between the two still triggers a look. The read action and that first look both go through
 * State::look, which builds a report with currentPath and passes it on only when it differs from
 * the last one. Both hold State weakly, so one that runs after the monitor is gone does nothing.
 */
#include "PlatformLinux/LinuxPathMonitor.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellox::platform {

namespace {

QuicInterface::Kind kindOf(const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK) return QuicInterface::Kind::loopback;
    // The name comes from the kernel and holds no slash; it only picks a sysfs folder.
    const std::filesystem::path device = std::filesystem::path("/sys/class/net") / name;
    // With an error_code a failed lookup does not throw and counts as not wireless. This test
    // comes before the type because wifi devices report ARPHRD_ETHER too and would pass for wired.
    std::error_code error;
    if (std::filesystem::exists(device / "wireless", error)) return QuicInterface::Kind::wifi;
    // Stays -1 when the type file cannot be opened, which matches neither constant and gives
    // other.
    int type = -1;
    std::ifstream(device / "type") >> type;
    if (type == ARPHRD_ETHER) return QuicInterface::Kind::wiredEthernet;
    if (type == ARPHRD_LOOPBACK) return QuicInterface::Kind::loopback;
    return QuicInterface::Kind::other;
}

}  // namespace

struct LinuxPathMonitor::State {
    Handler handler;
    std::unique_ptr<QueueSource> source;
    std::optional<PathReport> last;
    bool started = false;
    bool cancelled = false;

    void look() {
        if (cancelled || !handler) return;
        auto report = currentPath();
        // The first look has no last report, so it is passed on even when it lists no interfaces.
        if (last && *last == report) return;
        last = report;
        handler(std::move(report));
    }
};

PathReport LinuxPathMonitor::currentPath() {
    PathReport report;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return report;
    // Ordered by interface index, the system's own order.
    std::map<unsigned, QuicInterface> interfaces;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !entry->ifa_addr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_RUNNING)) continue;
        const unsigned index = ::if_nametoindex(entry->ifa_name);
        // The list has one entry per address: an interface with one IPv4 and two IPv6 addresses
        // comes up three times and is kept once. Index 0 means the name no longer resolves, as
        // when the interface went away meanwhile.
        if (index == 0 || interfaces.contains(index)) continue;
        interfaces[index] = {entry->ifa_name, kindOf(entry->ifa_name, entry->ifa_flags)};
    }
    ::freeifaddrs(list);
    for (auto& [index, interface] : interfaces) {
        if (interface.kind != QuicInterface::Kind::loopback)
            report.status = PathReport::Status::satisfied;
        report.interfaces.push_back(std::move(interface));
    }
    return report;
}

LinuxPathMonitor::LinuxPathMonitor(SerialQueue& queue)
    : queue_(queue), state_(std::make_shared<State>()) {}

LinuxPathMonitor::~LinuxPathMonitor() {
    cancel();
}

void LinuxPathMonitor::start(Handler handler) {
    // Cancelling is final: a start after it does nothing, like a second start.
    if (state_->started || state_->cancelled) return;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "path monitor socket");
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "path monitor bind");
    }
    state_->handler = std::move(handler);
    state_->started = true;
    // State owns the source, so a strong reference in the source's action would keep both alive
    // for good.
    std::weak_ptr<State> weak = state_;
    state_->source = queue_.readSource(
        fd,
        [weak, fd] {
            // Drain the batch; the messages only say that something changed (an overrun,
            // ENOBUFS, says the same), so the interfaces are looked at afresh.
            char buffer[8192];
            while (true) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS))) continue;
                break;
            }
            if (auto state = weak.lock()) state->look();
        },
        [fd] { ::close(fd); });
    // Posted rather than called, so the first report comes from the queue and not from inside
    // start.
    queue_.post([weak] {
        if (auto state = weak.lock()) state->look();
    });
}

void LinuxPathMonitor::cancel() {
    state_->cancelled = true;
    state_->handler = nullptr;
    if (state_->source) state_->source->cancel();
}

}  // namespace vellox::platform
