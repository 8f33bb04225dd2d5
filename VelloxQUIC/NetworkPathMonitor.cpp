/*
 * Wraps the platform's path monitor and translates its reports into link paths on their way to the
 * handler. A shared stop flag ties start, stop and the report callback together. It is a plain
 * bool without a lock, so all three must run on the same queue.
 */
#include "VelloxQUIC/NetworkPathMonitor.h"

namespace vellox::quic {

using Kind = link::NetworkPath::InterfaceKind;
using platform::PathReport;
using platform::QuicInterface;

NetworkPathMonitor::NetworkPathMonitor(platform::SerialQueue& queue,
                                       std::unique_ptr<platform::PathMonitor> monitor)
    : queue_(queue), monitor_(std::move(monitor)), stopped_(std::make_shared<bool>(false)) {}

NetworkPathMonitor::~NetworkPathMonitor() {
    stop();
}

void NetworkPathMonitor::start(Handler handler) {
    if (*stopped_) return;
    // The callback captures the flag, not this object, so a report that arrives after destruction
    // can still read it and return.
    monitor_->start([stopped = stopped_, handler = std::move(handler)](PathReport report) {
        if (*stopped) return;
        handler(convert(report));
    });
}

// The flag is set before the cancel, so a report already queued is dropped. The destructor calls
// this again after an explicit stop.
void NetworkPathMonitor::stop() {
    *stopped_ = true;
    monitor_->cancel();
}

std::optional<link::NetworkPath::Interface>
NetworkPathMonitor::convert(const QuicInterface& interface) {
    Kind kind = Kind::other;
    switch (interface.kind) {
    case QuicInterface::Kind::wifi: kind = Kind::wifi; break;
    case QuicInterface::Kind::wiredEthernet: kind = Kind::wiredEthernet; break;
    case QuicInterface::Kind::cellular: kind = Kind::cellular; break;
    case QuicInterface::Kind::loopback: return std::nullopt;
    case QuicInterface::Kind::other: break;
    }
    return link::NetworkPath::Interface{interface.name, kind};
}

link::NetworkPath NetworkPathMonitor::convert(const PathReport& report) {
    // A status other than the two tested below stays unsatisfied.
    auto status = link::NetworkPath::Status::unsatisfied;
    if (report.status == PathReport::Status::satisfied)
        status = link::NetworkPath::Status::satisfied;
    else if (report.status == PathReport::Status::requiresConnection)
        status = link::NetworkPath::Status::requiresConnection;
    std::vector<link::NetworkPath::Interface> interfaces;
    // Order is kept and loopback drops out: a loopback, a Wi-Fi and a wired interface give Wi-Fi,
    // then wired.
    for (const auto& interface : report.interfaces)
        if (auto converted = convert(interface)) interfaces.push_back(std::move(*converted));
    return link::NetworkPath(status, std::move(interfaces));
}

}  // namespace vellox::quic
