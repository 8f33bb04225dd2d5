/*
 * Gives route tests a receiver that lives in memory, so a route can run without a network, a
 * keychain or real time. The fixture builds the services and credentials, and context() hands them
 * to the route together with a recording owner. A test runs calls on the queue through on(), moves
 * time with advance(), and then reads what the owner recorded. The owner's answers and the rig's
 * state are plain members, which a test sets before the call that depends on them.
 */
#pragma once

#include "Platform/LatencyActivity.h"
#include "Platform/ManualQueue.h"
#include "Platform/MemoryFolderWatchers.h"
#include "Platform/MemoryPathMonitor.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/WifiRadio.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/MemoryTrustBookStore.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/MemoryLinkServer.h"
#include "VelloxReceiver/RouteOwner.h"
#include "VelloxReceiver/tests/ReceiverTestDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellox::receiver::testing {

// A receiver as a route sees it: records what the route tells it and answers admission as the
// test says.
class RecordingRouteOwner final : public RouteOwner {
public:
    struct Payload {
        std::vector<uint8_t> bytes;
        ReceiverEndpoint endpoint;
        uint64_t now = 0;
        uint64_t since = 0;
    };
    // Serves both closed links and dropped ones; equality lets a test compare a whole list at
    // once.
    struct Closed {
        ReceiverEndpoint endpoint;
        std::string reason;
        bool operator==(const Closed&) const = default;
    };

    bool admit(const ReceiverEndpoint& endpoint) override {
        // Recorded before the answer, so refused endpoints are in the list too.
        admitted.push_back(endpoint);
        return admits;
    }
    bool controls(const ReceiverEndpoint& endpoint) const override {
        // An empty controller equals no endpoint, so nobody controls until a test sets one.
        return controller == endpoint;
    }
    void linkPayload(std::span<const uint8_t> bytes, const ReceiverEndpoint& endpoint, uint64_t now,
                     uint64_t since) override {
        // Copies the bytes, because a span does not own its memory and the test reads them after
        // the call has returned.
        payloads.push_back({{bytes.begin(), bytes.end()}, endpoint, now, since});
    }
    // Does nothing and records nothing, so a test cannot see from the owner that this was called.
    void letGoIfStoodStill(const ReceiverEndpoint&, uint64_t) override {}
    void linkClosed(const ReceiverEndpoint& endpoint, std::string_view reason) override {
        closed.push_back({endpoint, std::string(reason)});
    }
    void dropLink(const ReceiverEndpoint& endpoint, const std::string& reason) override {
        // Notes the request and goes no further: no link is closed here and linkClosed does not
        // follow by itself.
        dropped.push_back({endpoint, reason});
    }
    void emit(const ReceiverEvent& event) override { events.push_back(event); }
    void wifiPairingFailed(std::string text) override { pairingFailures.push_back(text); }
    void publishStatus() override { ++publishes; }
    // Counts the request without loading; the rig's constructor has already filled the
    // credentials.
    void loadIdentityAndTrust() override { ++loads; }

    // Whether a log line holds this text.
    bool logged(const std::string& text) const {
        // Finds the text anywhere within a log line, case-sensitively. Events of other kinds give
        // a null pointer and are passed over.
        return std::any_of(events.begin(), events.end(), [&](const ReceiverEvent& event) {
            const auto* log = std::get_if<ReceiverEvent::Log>(&event.value);
            return log && log->text.find(text) != std::string::npos;
        });
    }
    int displayClosings() const {
        // Two variants are opened in turn: the event must be a display event, and that one must
        // hold Closed.
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](const auto& e) {
            const auto* display = std::get_if<ReceiverEvent::Display>(&e.value);
            return display &&
                   std::holds_alternative<DisplayLinkEvent::Closed>(display->event.value);
        }));
    }

    bool admits = true;
    std::optional<ReceiverEndpoint> controller;
    std::vector<ReceiverEndpoint> admitted;
    std::vector<Payload> payloads;
    std::vector<Closed> closed;
    std::vector<Closed> dropped;
    std::vector<ReceiverEvent> events;
    std::vector<std::string> pairingFailures;
    int publishes = 0;
    int loads = 0;
};

// The receiver's side of a route in memory: its queue in virtual time, configuration, services
// with in-memory doubles, status, claims, a loaded identity and trust book, and the arrival log.
class RouteRig : public ::testing::Test {
protected:
    // The body runs once all members below exist, so it can use the doubles although they are
    // declared later.
    RouteRig() {
        services.folderWatcher = folderWatchers.factory();
        services.latencyActivity = latency;
        // Nothing else in the rig sets pathMonitor or servers; before this call they are null and
        // empty.
        useMemoryLinks(services, pathMonitor, servers);
        credentials.identity = quic::LinkIdentityStore::loadOrCreate(
            "route-test", "Vellox Mac route test", quic::KeychainScope{secrets, {}});
        credentials.trust =
            std::make_shared<quic::TrustAuthority>(std::make_shared<quic::MemoryTrustBookStore>());
    }

    RouteContext context() {
        // The values are matched by position, so their order must stay that of RouteContext.
        return RouteContext{queue,  owner,     configuration, services, running,
                            status, ownership, credentials,   arrivals, life};
    }
    // Returns after the task has run, so a test can check its effects on the next line.
    void on(const std::function<void()>& task) { queue.runSync(task); }
    void advance(uint64_t nanos) { queue.advance(nanos); }

    // Nanoseconds in a millisecond, since advance() counts nanoseconds: advance(5 * ms) moves the
    // clock by 5,000,000.
    static constexpr uint64_t ms = 1'000'000;

    // Declared first and so destroyed last, after the other members of the rig.
    platform::ManualQueue queue{"vellox.receiver"};
    RecordingRouteOwner owner;
    ReceiverConfiguration configuration{"Studio Mac",
                                        true,
                                        true,
                                        false,
                                        "vellox-test",
                                        ReceiverConfiguration::defaultAllowedApps(),
                                        MacLinkKeychain::companion,
                                        false};
    platform::MemoryFolderWatchers folderWatchers;
    std::shared_ptr<platform::MemorySecretStore> secrets =
        std::make_shared<platform::MemorySecretStore>();
    std::shared_ptr<platform::MemoryLatencyActivity> latency =
        std::make_shared<platform::MemoryLatencyActivity>();
    // Raw pointers here and in servers: the rig looks at these objects through them but does not
    // delete them.
    platform::MemoryPathMonitor* pathMonitor = nullptr;
    std::vector<MemoryLinkServer*> servers;
    ReceiverServices services;
    // The receiver counts as running from the start; a test of a stopped one must set this to
    // false first.
    bool running = true;
    ReceiverStatus status = ReceiverStatus::blank();
    link::ControllerOwnership<ReceiverEndpoint> ownership;
    LinkCredentials credentials;
    PenArrivalLog arrivals;
    // Starts as true, and nothing in the rig changes it; a test that needs another value sets it
    // through the pointer.
    std::shared_ptr<bool> life = std::make_shared<bool>(true);
};

}  // namespace vellox::receiver::testing
