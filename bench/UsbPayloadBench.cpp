// How long a cable pen frame takes from the iPad's side of usbmuxd to the USB link service's
// `payload` event: the simulated iPad writes one 36-byte payload on the fake daemon's socket (a
// real Unix socket), and the service, on its own queue thread, reads, deframes and delivers it.
// The project's goal is a p99 of at most 100 µs for this road.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "VelloxUSB/UsbLinkService.h"

using namespace vellox;

namespace {

void UsbPayloadToEvent(benchmark::State& state) {
    platform::AsioSerialQueue daemonQueue("usbmuxd.fake");
    platform::AsioSerialQueue queue("vellox.receiver");
    auto daemon = std::make_unique<usb::FakeUsbmuxd>(daemonQueue);
    daemonQueue.runSync([&] { daemon->attach(usb::UsbDevice{1, "USB", 0x12AB, std::nullopt}); });

    std::atomic<uint64_t> arrivedAt{0};
    std::atomic<uint64_t> payloads{0};
    std::atomic<bool> opened{false};
    usb::UsbLinkConfiguration configuration("Vellox");
    configuration.socketPath = daemon->socketPath();
    std::unique_ptr<usb::UsbLinkService> service;
    queue.runSync([&] {
        service = std::make_unique<usb::UsbLinkService>(
            queue, configuration, [&](const usb::UsbLinkEvent& e) {
                if (std::holds_alternative<usb::UsbLinkEvent::Payload>(e.value)) {
                    arrivedAt.store(queue.now(), std::memory_order_relaxed);
                    payloads.fetch_add(1, std::memory_order_release);
                } else if (std::holds_alternative<usb::UsbLinkEvent::Opened>(e.value)) {
                    opened.store(true);
                }
            });
        service->start();
    });
    while (!opened.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::vector<uint8_t> pen(36, 0x5A);
    std::vector<double> latencies;
    for (auto _ : state) {
        uint64_t before = payloads.load(std::memory_order_acquire);
        uint64_t sentAt = 0;
        daemonQueue.runSync([&] {
            sentAt = daemonQueue.now();
            daemon->sendPayload(1, pen);
        });
        while (payloads.load(std::memory_order_acquire) == before) {
        }
        double seconds =
            static_cast<double>(arrivedAt.load(std::memory_order_relaxed) - sentAt) / 1e9;
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(latencies.size()));
        return latencies[std::min(rank, latencies.size() - 1)] * 1e6;
    };
    if (!latencies.empty()) {
        state.counters["p50_us"] = percentile(0.50);
        state.counters["p99_us"] = percentile(0.99);
        state.counters["max_us"] = latencies.back() * 1e6;
    }

    queue.runSync([&] {
        service->stop();
        service.reset();
    });
    daemonQueue.runSync([&] { daemon.reset(); });
}

}  // namespace

BENCHMARK(UsbPayloadToEvent)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
