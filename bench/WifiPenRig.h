// What the Wi-Fi pen benchmarks share: the whole receiver on its queue thread with the QUIC link
// server under it on loopback, and the QUIC link client of an iPad that trusts this computer (and
// that it trusts) on a queue thread of its own, standing for the iPad; and the stamps of one pen
// sample's road, taken by wrappers of the transport's calls that this program links ahead of the
// C library and libngtcp2. Include from one benchmark file only (it defines those wrappers).
#pragma once

#include "bench/PenRoadCounting.h"

#include "LinkFraming/SpikePacket.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/MemoryServiceAdvertiser.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "VelloxLink/PenDatagram.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/MemoryTrustBookStore.h"
#include "VelloxQUIC/QuicLinkClient.h"
#include "VelloxReceiver/QuicLinkServerAdapter.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vellox::roadbench {

// What the wrappers below note. The iPad's thread: when its first packet after `armed` was set
// entered sendto. The receiver's thread: when its last recvfrom that read a packet returned, and
// when its last ngtcp2_conn_read_pkt returned.
struct Stages {
    std::atomic<std::thread::id> sender{};
    std::atomic<std::thread::id> receiver{};
    std::atomic<bool> armed{false};
    std::atomic<uint64_t> wireAt{0};
    std::atomic<uint64_t> receivedAt{0};
    std::atomic<uint64_t> readAt{0};
};
Stages stages;

}  // namespace vellox::roadbench

// Each passes the call on unchanged.
extern "C" ssize_t sendto(int fd, const void* data, std::size_t length, int flags,
                          const sockaddr* to, socklen_t toLength) {
    using Real = ssize_t (*)(int, const void*, std::size_t, int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendto"));
    using vellox::roadbench::stages;
    if (stages.sender.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
        stages.armed.exchange(false, std::memory_order_relaxed)) {
        stages.wireAt.store(vellox::roadbench::monotonicNow(), std::memory_order_relaxed);
    }
    return real(fd, data, length, flags, to, toLength);
}

extern "C" ssize_t recvfrom(int fd, void* data, std::size_t length, int flags, sockaddr* from,
                            socklen_t* fromLength) {
    using Real = ssize_t (*)(int, void*, std::size_t, int, sockaddr*, socklen_t*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvfrom"));
    const ssize_t result = real(fd, data, length, flags, from, fromLength);
    using vellox::roadbench::stages;
    if (result >= 0 &&
        stages.receiver.load(std::memory_order_relaxed) == std::this_thread::get_id())
        stages.receivedAt.store(vellox::roadbench::monotonicNow(), std::memory_order_relaxed);
    return result;
}

// The link's socket reads datagrams in batches.
extern "C" int recvmmsg(int fd, mmsghdr* messages, unsigned int count, int flags,
                        timespec* timeout) {
    using Real = int (*)(int, mmsghdr*, unsigned int, int, timespec*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvmmsg"));
    const int result = real(fd, messages, count, flags, timeout);
    using vellox::roadbench::stages;
    if (result > 0 && stages.receiver.load(std::memory_order_relaxed) == std::this_thread::get_id())
        stages.receivedAt.store(vellox::roadbench::monotonicNow(), std::memory_order_relaxed);
    return result;
}

struct ngtcp2_conn;
struct ngtcp2_path;
struct ngtcp2_pkt_info;
extern "C" int ngtcp2_conn_read_pkt_versioned(ngtcp2_conn* conn, const ngtcp2_path* path,
                                              int infoVersion, const ngtcp2_pkt_info* info,
                                              const uint8_t* packet, std::size_t length,
                                              uint64_t now) {
    using Real = int (*)(ngtcp2_conn*, const ngtcp2_path*, int, const ngtcp2_pkt_info*,
                         const uint8_t*, std::size_t, uint64_t);
    static const auto real =
        reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ngtcp2_conn_read_pkt_versioned"));
    const int result = real(conn, path, infoVersion, info, packet, length, now);
    using vellox::roadbench::stages;
    if (stages.receiver.load(std::memory_order_relaxed) == std::this_thread::get_id())
        stages.readAt.store(vellox::roadbench::monotonicNow(), std::memory_order_relaxed);
    return result;
}

namespace vellox::roadbench {

// A sample whose posted event does not come within this long is counted lost.
constexpr uint64_t lostAfterNanos = 1'000'000'000;
// Hover samples follow each other well within the age limit of earlier copies, so every pen
// datagram in steady state carries three of them.
constexpr std::size_t penDatagramSize =
    link::PenDatagram::historyBaseLength +
    link::PenDatagram::earlierLimit * link::PenDatagram::earlierLength;

inline quic::LinkIdentity makeIdentity(const std::string& name) {
    quic::KeychainScope scope{std::make_shared<platform::MemorySecretStore>(), {}};
    return quic::LinkIdentityStore::create("bench." + name, name, scope);
}

template <typename Done> bool waitFor(platform::SerialQueue& queue, Done done) {
    for (int i = 0; i < 500; ++i) {
        bool ok = false;
        queue.runSync([&] { ok = done(); });
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One pen sample's road: when the iPad's queue took it, when its packet entered the socket (0
// when no packet of the iPad's was seen in between), and when its event was posted (nothing when
// it was lost, or refused by the client).
struct WifiSample {
    uint64_t sentAt = 0;
    uint64_t wireAt = 0;
    std::optional<uint64_t> postedAt;
    bool refused = false;

    // The wire stamp belongs to this sample.
    bool stamped() const { return postedAt && wireAt >= sentAt && wireAt <= *postedAt; }
};

// The receiver and the iPad's link client, linked. Made, used and destroyed on the benchmark's
// thread; everything of the receiver runs on `queue`, everything of the client on `clientQueue`.
class WifiPenRig {
public:
    explicit WifiPenRig(bool playout) {
        receiver::ReceiverConfiguration configuration(
            macName, true, false, false, "bench",
            receiver::ReceiverConfiguration::defaultAllowedApps(),
            receiver::MacLinkKeychain::companion, false);
        configuration.opensPairingWhenEmpty = false;
        configuration.wifiPlayout = playout;
        receiver::ReceiverServices services;
        services.sink = sink;
        services.desktop = std::make_shared<receiver::MemoryReceiverDesktop>();
        services.secrets = std::make_shared<platform::MemorySecretStore>();
        services.linkServer = receiver::quicLinkServerFactory(
            transport, [advertiser = advertiser](platform::SerialQueue&) { return advertiser; },
            "127.0.0.1");
        queue.runSync([&] {
            receiver = std::make_unique<receiver::TabletReceiver>(
                queue, configuration, std::move(services), [] { return true; },
                [] {
                    return platform::LoginSessionState{false, true};
                },
                [](const receiver::ReceiverEvent&) {});
            receiver->start();
        });
    }

    ~WifiPenRig() {
        stages.sender.store(std::thread::id{});
        stages.receiver.store(std::thread::id{});
        if (client) {
            clientQueue.runSync(
                [&] { client->disconnect(link::ControlRecord::GoodbyeReason::userDisconnect); });
        }
        queue.runSync([&] {
            receiver->shutdown();
            receiver.reset();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        clientQueue.runSync([&] { client.reset(); });
    }

    WifiPenRig(const WifiPenRig&) = delete;
    WifiPenRig& operator=(const WifiPenRig&) = delete;

    // Links the iPad; what failed when it could not.
    std::optional<std::string> link() {
        if (!waitFor(queue, [&] {
                return receiver->status().wifi == receiver::ReceiverStatus::Transport::ready();
            }))
            return "the Wi-Fi listener did not become ready";
        auto identity = makeIdentity("iPad");
        const quic::LinkIdentity mac = *receiver->identity();
        queue.runSync([&] {
            (void)receiver->trust()->pinWired(identity.fingerprint(), identity.commonName(), false);
        });
        auto store = std::make_shared<quic::MemoryTrustBookStore>(link::TrustBook(
            {link::TrustRecord(mac.fingerprint(), link::TrustOrigin::code, macName)}));
        uint16_t port = 0;
        queue.runSync([&] { port = receiver->linkServer()->port().value_or(0); });
        clientQueue.runSync([&] {
            client = quic::QuicLinkClient::make(
                identity, std::make_shared<quic::TrustAuthority>(store), clientQueue, transport);
            client->connect("127.0.0.1", port, macName, false, false);
        });
        if (!waitFor(clientQueue, [&] { return client->isEstablished(); }) ||
            !waitFor(queue, [&] { return receiver->status().links == 1; }))
            return "the iPad was not admitted over QUIC";
        return std::nullopt;
    }

    // Marks the two queues' threads for the wrappers and pins them to the road's two ends.
    void markRoadEnds() {
        clientQueue.runSync([&] {
            stages.sender.store(std::this_thread::get_id());
            pinCurrentThread(RoadEnd::sending);
        });
        queue.runSync([&] {
            stages.receiver.store(std::this_thread::get_id());
            pinCurrentThread(RoadEnd::receiving);
        });
    }

    // A hover sample that moves with `step`, so that every one posts an event, handed to the
    // client's queue; waits until it is posted, or lost.
    WifiSample send(int64_t step) {
        framing::SpikePacket packet;
        packet.sequence = static_cast<uint32_t>(step + 1);
        packet.kind = framing::SpikePacket::Kind::hover;
        packet.x = 0.2f + 0.6f * static_cast<float>(step % 500) / 500.0f;
        packet.y = 0.5f;
        const auto bytes = packet.encode();
        const uint32_t before = sink->posted.count();
        std::atomic<bool> refused{false};
        std::atomic<uint64_t> sentAt{0};
        stages.wireAt.store(0, std::memory_order_relaxed);
        clientQueue.post([&] {
            sentAt.store(clientQueue.now(), std::memory_order_release);
            stages.armed.store(true, std::memory_order_relaxed);
            if (!client->sendPen(bytes)) refused.store(true);
        });
        WifiSample sample;
        sample.postedAt = sink->posted.await(before, sentAt, lostAfterNanos);
        sample.refused = refused.load();
        sample.sentAt = sentAt.load();
        sample.wireAt = stages.wireAt.load(std::memory_order_relaxed);
        return sample;
    }

    const std::string macName = "Bench Mac";
    platform::AsioSerialQueue clientQueue{"ipad.link"};
    platform::AsioSerialQueue queue{"vellox.receiver"};
    std::shared_ptr<platform::NgtcpQuicTransport> transport =
        std::make_shared<platform::NgtcpQuicTransport>();
    std::shared_ptr<platform::MemoryServiceAdvertiser> advertiser =
        std::make_shared<platform::MemoryServiceAdvertiser>();
    std::shared_ptr<TimedSink> sink = std::make_shared<TimedSink>(queue);
    std::unique_ptr<receiver::TabletReceiver> receiver;
    std::shared_ptr<quic::QuicLinkClient> client;
};

}  // namespace vellox::roadbench
