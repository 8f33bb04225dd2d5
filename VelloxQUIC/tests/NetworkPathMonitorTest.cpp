/*
 * Checks how platform path reports become NetworkPath values, when a monitor hands them to its
 * handler, and that the Linux monitor finds a real interface. Conversion is tested as a table
 * through the static convert, with no queue involved. Delivery is tested on a ManualQueue, where
 * callbacks wait for runReady, so the test can place a stop between a report and its delivery. The
 * last test leaves the fakes behind: it runs the netlink monitor on a real queue and passes the
 * first report to the test thread through a promise.
 */
#include "VelloxQUIC/NetworkPathMonitor.h"

#include "Platform/ManualQueue.h"
#include "Platform/MemoryPathMonitor.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/LinuxPathMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace vellox::quic;
using vellox::link::NetworkPath;
using vellox::platform::PathReport;
using vellox::platform::QuicInterface;
namespace platform = vellox::platform;

namespace {

using QKind = QuicInterface::Kind;
using NKind = NetworkPath::InterfaceKind;
using Status = NetworkPath::Status;

TEST(NetworkPathMonitorTest, ConvertsReports) {
    struct Case {
        const char* name;
        PathReport report;
        NetworkPath expected;
    };
    // The longest case shows the rules together: lo, eth0, tun0, wlan0, eth0 must equal wlan0,
    // eth0, tun0. Loopback is dropped, the repeated eth0 counts once, and the order is by kind,
    // not by the order reported. A satisfied report that lists only loopback keeps its status but
    // has no interfaces.
    const Case cases[] = {
        {"loopback only",
         {PathReport::Status::satisfied, {{"lo", QKind::loopback}}},
         NetworkPath(Status::satisfied, {})},
        {"unsatisfied Wi-Fi",
         {PathReport::Status::unsatisfied, {{"wlan0", QKind::wifi}}},
         NetworkPath(Status::unsatisfied, {{"wlan0", NKind::wifi}})},
        {"requires connection",
         {PathReport::Status::requiresConnection, {{"wwan0", QKind::cellular}}},
         NetworkPath(Status::requiresConnection, {{"wwan0", NKind::cellular}})},
        {"every kind, in the path's order",
         {PathReport::Status::satisfied,
          {{"lo", QKind::loopback},
           {"eth0", QKind::wiredEthernet},
           {"tun0", QKind::other},
           {"wlan0", QKind::wifi},
           {"eth0", QKind::wiredEthernet}}},
         NetworkPath(
             Status::satisfied,
             {{"wlan0", NKind::wifi}, {"eth0", NKind::wiredEthernet}, {"tun0", NKind::other}})},
        {"a kind not named here",
         {PathReport::Status::satisfied, {{"new0", static_cast<QKind>(200)}}},
         NetworkPath(Status::satisfied, {{"new0", NKind::other}})},
    };
    for (const auto& c : cases) {
        // One loop runs the whole table, so the trace is what tells a failing case from the
        // others.
        SCOPED_TRACE(c.name);
        const auto path = NetworkPathMonitor::convert(c.report);
        EXPECT_EQ(path, c.expected);
    }
    // The overload for a single interface gives no value for loopback, even though a report that
    // contains it still converts.
    EXPECT_FALSE(NetworkPathMonitor::convert(QuicInterface{"lo", QKind::loopback}));
    // A listed interface does not make a path usable: here Wi-Fi is present but the status is
    // unsatisfied.
    EXPECT_FALSE(NetworkPathMonitor::convert(
                     PathReport{PathReport::Status::unsatisfied, {{"wlan0", QKind::wifi}}})
                     .isUsable());
}

TEST(NetworkPathMonitorTest, ReportsOnItsQueueUntilStopped) {
    platform::ManualQueue queue("vellox.receiver");
    auto memory = std::make_unique<platform::MemoryPathMonitor>(
        queue, PathReport{PathReport::Status::satisfied, {{"eth0", QKind::wiredEthernet}}});
    // Taken before the move, because the monitor owns the object from then on. The test still
    // reads it after stop, so stop must cancel the platform monitor without destroying it.
    auto* system = memory.get();
    NetworkPathMonitor monitor(queue, std::move(memory));

    std::vector<NetworkPath> seen;
    monitor.start([&](NetworkPath path) {
        // The handler must run on the queue the monitor was given, so its owner needs no lock of
        // its own.
        EXPECT_TRUE(queue.isCurrent());
        seen.push_back(std::move(path));
    });
    EXPECT_TRUE(seen.empty());  // never from inside start
    queue.runReady();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], NetworkPath(Status::satisfied, {{"eth0", NKind::wiredEthernet}}));

    system->report({PathReport::Status::unsatisfied, {}});
    queue.runReady();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].status(), Status::unsatisfied);

    // A report already on its way when the monitor stops is dropped too.
    system->report({PathReport::Status::satisfied, {{"wlan0", QKind::wifi}}});
    // The order matters: the Wi-Fi report is made before stop, and the queue runs only after it.
    // The count staying at 2 shows that the waiting report never reaches the handler.
    monitor.stop();
    EXPECT_TRUE(system->isCancelled());
    queue.runReady();
    EXPECT_EQ(seen.size(), 2u);
    // Stop is final: a new start with a new handler does not revive the monitor, so neither a
    // first path nor the later report arrives.
    monitor.start([&](NetworkPath path) { seen.push_back(std::move(path)); });
    system->report({PathReport::Status::satisfied, {{"wlan0", QKind::wifi}}});
    queue.runReady();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(LinuxPathMonitorTest, SeesTheLoopbackInterface) {
    const auto now = platform::LinuxPathMonitor::currentPath();
    bool loopback = false;
    for (const auto& interface : now.interfaces)
        loopback |= interface.kind == QKind::loopback;
    EXPECT_TRUE(loopback);

    // The same through the netlink monitor on a real queue, reported once started.
    platform::AsioSerialQueue queue("vellox.receiver");
    std::promise<PathReport> first;
    auto future = first.get_future();
    std::unique_ptr<platform::LinuxPathMonitor> monitor;
    queue.runSync([&] {
        monitor = std::make_unique<platform::LinuxPathMonitor>(queue);
        // A promise accepts one value and throws on a second, while the monitor may report again
        // whenever the interfaces change. The flag lives in the lambda's own state, hence mutable,
        // and lets only the first report through.
        monitor->start([&, reported = false](PathReport report) mutable {
            if (!reported) first.set_value(std::move(report));
            reported = true;
        });
    });
    // Waiting with a limit turns a missing report into a failure after 5 s; get alone would block
    // for good.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto report = future.get();
    bool sawLoopback = false;
    for (const auto& interface : report.interfaces)
        sawLoopback |= interface.kind == QKind::loopback && !interface.name.empty();
    EXPECT_TRUE(sawLoopback);
    // The handler refers to the local promise and runs on the queue. Cancelling and destroying the
    // monitor there keeps teardown from overlapping a callback, and does it before those locals go
    // out of scope.
    queue.runSync([&] {
        monitor->cancel();
        monitor.reset();
    });
}

}  // namespace
