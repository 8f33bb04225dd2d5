// The one-way floor a pen case is held against, measured inside the case on the same desktop
// (busy loops and all) and at the receiver's priority, at the pen's own pace: in slices between
// the pen's samples when those come back to back, or one sample half a period after each of the
// pen's when they come at the Pencil's rate, so that the floor's reader sleeps between its samples
// as long as the receiver does between the pen's. A sample is bytes of the pen's size written on
// one end of a socket of the route's kind and read on the other by a thread blocked in
// epoll_wait, as the receiver's queue waits, which stamps them once read; the writer blocks for
// the stamp, as the pen's driver does. The cable's floor is a Unix stream socket pair (usbmuxd
// hands the receiver a Unix stream socket); Wi-Fi's is loopback UDP.
// Include from one benchmark file only.
#pragma once

#include "bench/PenRoadCounting.h"

#include "Platform/ThreadPriority.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vellox::roadbench {

enum class FloorRoute { unixStream, udp };

// The floor of one case: its sockets and reading thread (raised as the pen's road is raised
// when `raised`) stay up for the whole case, so that it is measured between the pen's own samples
// and sees the same moments of the desktop's load as the pen does.
class OneWayFloor {
public:
    OneWayFloor(FloorRoute route, std::size_t bytes, bool raised)
        : route(route), payload(bytes, 0x5a) {
        if (route == FloorRoute::unixStream) {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
            writer = fds[0];
            reader = fds[1];
        } else {
            writer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            reader = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (writer < 0 || reader < 0 ||
                bind(reader, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                getsockname(reader, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
                connect(writer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                closeAll();
                return;
            }
        }
        poller = epoll_create1(EPOLL_CLOEXEC);
        epoll_event readable{};
        readable.events = EPOLLIN;
        if (poller < 0 || fcntl(reader, F_SETFL, O_NONBLOCK) != 0 ||
            epoll_ctl(poller, EPOLL_CTL_ADD, reader, &readable) != 0) {
            closeAll();
            return;
        }
        readingThread = std::thread([this, raised] { read(raised); });
    }

    ~OneWayFloor() {
        if (readingThread.joinable()) {
            if (route == FloorRoute::unixStream)
                shutdown(writer, SHUT_RDWR);
            else
                (void)send(writer, payload.data(), 0, 0);
            readingThread.join();
        }
        closeAll();
    }

    OneWayFloor(const OneWayFloor&) = delete;
    OneWayFloor& operator=(const OneWayFloor&) = delete;

    // Sends `samples` more from the calling thread back to back, pinned as the iPad's end of the
    // road is, and keeps their delays (fewer when a datagram is lost): a slice between the pen's
    // samples when the pen is driven back to back.
    void measure(int64_t samples) {
        pinCurrentThread(RoadEnd::sending);
        for (int64_t i = 0; i < samples; ++i)
            if (!sampleOnce()) break;
        pinCurrentThread(RoadEnd::anywhere);
    }

    // Sends one sample from the calling thread and keeps its delay: one between two of the pen's
    // when the pen is paced, from a driver that is pinned as the iPad's end of the road already.
    // False when the sockets are gone.
    bool sampleOnce() {
        constexpr uint64_t lostAfterNanos = 1'000'000'000;
        if (!readingThread.joinable()) return false;
        const uint32_t before = reads.count();
        const std::atomic<uint64_t> sentAt{monotonicNow()};
        if (send(writer, payload.data(), payload.size(), MSG_NOSIGNAL) < 0) return false;
        const auto readAt = reads.await(before, sentAt, lostAfterNanos);
        if (readAt) delays_.push_back(static_cast<double>(*readAt - sentAt.load()) / 1e9);
        return true;
    }

    // In seconds.
    const std::vector<double>& delays() const { return delays_; }

private:
    void read(bool raised) {
        pinCurrentThread(RoadEnd::receiving);
        if (raised) {
            platform::RealtimeKitThreadPriority priority({});
            (void)priority.raiseCurrentThread(platform::ThreadRole::penRoad);
        }
        std::vector<uint8_t> buffer(2048);
        std::size_t have = 0;  // of the stream's current frame
        for (;;) {
            epoll_event events[4];
            if (epoll_wait(poller, events, 4, -1) < 0 && errno != EINTR) return;
            ssize_t n;
            while ((n = recv(reader, buffer.data(), buffer.size(), 0)) >= 0) {
                if (n == 0) return;  // the end of the stream, or the empty datagram that ends it
                have += static_cast<std::size_t>(n);
                if (route == FloorRoute::udp || have >= payload.size()) {
                    have = route == FloorRoute::udp ? 0 : have % payload.size();
                    reads.mark(monotonicNow());
                }
            }
        }
    }

    void closeAll() {
        for (int* fd : {&writer, &reader, &poller}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    FloorRoute route;
    std::vector<uint8_t> payload;
    int writer = -1, reader = -1, poller = -1;
    Stamps reads;
    std::vector<double> delays_;
    std::thread readingThread;
};

// How many pen samples a case takes between two slices of its floor (as many floor samples):
// the two share the desktop's moments without the floor's wake-ups landing among the pen's.
constexpr int64_t floorSliceSamples = 500;

// Reports a pen case's p50 and p99 beside the floor's, and the ratio of the p99s.
inline void reportAgainstFloor(benchmark::State& state, const std::vector<double>& pen,
                               const std::vector<double>& floor) {
    if (pen.empty() || floor.empty()) return;
    const double p99 = percentile(pen, 0.99);
    const double floorP99 = percentile(floor, 0.99);
    state.counters["floor_p50_us"] = percentile(floor, 0.50) * 1e6;
    state.counters["floor_p99_us"] = floorP99 * 1e6;
    state.counters["p99_over_floor"] = floorP99 > 0 ? p99 / floorP99 : 0;
}

}  // namespace vellox::roadbench
