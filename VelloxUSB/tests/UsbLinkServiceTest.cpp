#include "VelloxUSB/UsbLinkService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"
#include "Platform/ManualQueue.h"
#include "PlatformLinux/InotifyFolderWatcher.h"
#include "TestSupport/FakeUsbmuxd.h"

using namespace vellox::usb;
using vellox::platform::ManualQueue;

namespace vellox::usb {
// Readable failures.
void PrintTo(const UsbLinkEvent& event, std::ostream* out) {
    *out << event.text();
}
}  // namespace vellox::usb

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t startTime = 1'000'000'000;

UsbDevice iPad(int64_t id) {
    return UsbDevice{id, "USB", 0x12AB, "SERIAL" + std::to_string(id)};
}

std::vector<uint8_t> bytesOf(std::size_t count, uint8_t seed) {
    std::vector<uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(seed + i);
    return out;
}

// The service on a manual queue, talking over a real Unix socket to a fake daemon on the same
// queue: every exchange is deterministic and time moves only when the test says so.
class UsbLinkServiceTest : public ::testing::Test {
protected:
    ManualQueue queue{"vellox.receiver", startTime};
    FakeUsbmuxd daemon{queue};
    std::vector<UsbLinkEvent> events;
    std::vector<uint64_t> eventTimes;
    std::function<void(const UsbLinkEvent&)> reaction;
    std::unique_ptr<UsbLinkService> service;

    UsbLinkConfiguration configuration() {
        UsbLinkConfiguration c("Vellox");
        c.socketPath = daemon.socketPath();
        return c;
    }

    void make(UsbLinkConfiguration c) {
        service =
            std::make_unique<UsbLinkService>(queue, std::move(c), [this](const UsbLinkEvent& e) {
                events.push_back(e);
                eventTimes.push_back(queue.now());
                if (reaction) reaction(e);
            });
    }

    void TearDown() override {
        if (service) onQueue([&] { service->stop(); });
        queue.runReady();
    }

    void onQueue(const std::function<void()>& task) { queue.runSync(task); }
    void start() {
        if (!service) make(configuration());
        onQueue([&] { service->start(); });
        queue.runReady();
    }

    // The events since the last call, as text.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e.text());
        events.clear();
        eventTimes.clear();
        return out;
    }

    std::vector<UsbLinkID> openLinks() {
        std::vector<UsbLinkID> ids;
        onQueue([&] { ids = service->openLinks(); });
        return ids;
    }
    bool send(const std::vector<std::vector<uint8_t>>& payloads, UsbLinkID id) {
        bool taken = false;
        onQueue([&] { taken = service->send(payloads, id); });
        return taken;
    }

    // Starts with the given iPads plugged in and waits until each has its link.
    void startWithLinks(std::initializer_list<int64_t> ids) {
        for (int64_t id : ids)
            daemon.attach(iPad(id));
        start();
        queue.advance(50 * ms);
        take();
        ASSERT_EQ(openLinks().size(), ids.size());
    }
};

}  // namespace

TEST_F(UsbLinkServiceTest, FindsiPadsAndOpensFramedLinks) {
    daemon.attach(iPad(3));
    daemon.attach(UsbDevice{5, "USB", 0x12A8, std::nullopt});
    daemon.attach(UsbDevice{6, "Network", 0x12AB, std::nullopt});
    start();
    EXPECT_EQ(take(),
              (std::vector<std::string>{
                  "listening",
                  "deviceAttached(UsbDevice(deviceID: 3, connectionType: \"USB\", productID: "
                  "4779, serialNumber: \"SERIAL3\"), accept)",
                  "deviceAttached(UsbDevice(deviceID: 5, connectionType: \"USB\", productID: "
                  "4776, serialNumber: nil), notAniPad)",
                  "deviceAttached(UsbDevice(deviceID: 6, connectionType: \"Network\", "
                  "productID: 4779, serialNumber: nil), notUSB)",
              }));
    // The request texts are the ones the daemon's clients send.
    ASSERT_EQ(daemon.listenPayloads().size(), 1u);
    auto listen = UsbmuxRequest::listen("Vellox", "vellox-usb-1");
    EXPECT_EQ(daemon.listenPayloads()[0], std::vector<uint8_t>(listen.begin() + 16, listen.end()));

    // The next tick connects; the iPad's hello comes with the Result and opens the link.
    queue.advance(50 * ms);
    EXPECT_EQ(take(), (std::vector<std::string>{"opened(USB device 3 #1)"}));
    EXPECT_EQ(openLinks(), (std::vector<UsbLinkID>{{3, 1}}));
    ASSERT_EQ(daemon.connectRequests().size(), 1u);
    const auto& request = daemon.connectRequests()[0];
    EXPECT_EQ(request.deviceID, 3);
    EXPECT_EQ(request.port, 47281);
    EXPECT_EQ(request.progName, "Vellox");
    EXPECT_EQ(request.clientVersion, "vellox-usb-1");
    const auto* app = daemon.appLink(3);
    ASSERT_TRUE(app && app->macHello);
    EXPECT_EQ(*app->macHello,
              (vellox::framing::LinkHello{vellox::framing::LinkHello::Role::mac, 2}));
    EXPECT_EQ(daemon.tunnelsMade(5), 0u);
    EXPECT_EQ(daemon.tunnelsMade(6), 0u);
}

TEST_F(UsbLinkServiceTest, AHelloArrivingAfterTheResultOpensTheLinkToo) {
    daemon.app.helloWithResult = false;
    startWithLinks({4});
    EXPECT_EQ(openLinks(), (std::vector<UsbLinkID>{{4, 1}}));
}

TEST_F(UsbLinkServiceTest, PayloadsAndKeepalivesFlowBothWays) {
    startWithLinks({3});
    UsbLinkID link{3, 1};
    auto pen = bytesOf(36, 1);
    auto other = bytesOf(288, 9);
    daemon.sendPayload(3, pen);
    daemon.sendPayload(3, other);
    // The iPad's keepalives stay in the link session.
    daemon.sendRaw(3, *vellox::framing::LinkFrame::wrap(vellox::framing::LinkKeepalive::bytes()));
    queue.runReady();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (UsbLinkEvent{UsbLinkEvent::Payload{pen, link}}));
    EXPECT_EQ(events[1], (UsbLinkEvent{UsbLinkEvent::Payload{other, link}}));
    take();

    EXPECT_TRUE(send({bytesOf(10, 0), bytesOf(1, 5)}, link));
    queue.runReady();
    EXPECT_EQ(daemon.appLink(3)->payloads,
              (std::vector<std::vector<uint8_t>>{bytesOf(10, 0), bytesOf(1, 5)}));

    // An idle open link gets a keepalive every 250 ms (the check runs on the 50 ms tick).
    std::size_t before = daemon.appLink(3)->keepalives;
    queue.advance(1000 * ms);
    EXPECT_EQ(daemon.appLink(3)->keepalives - before, 4u);
    EXPECT_TRUE(take().empty());
}

TEST_F(UsbLinkServiceTest, SendRefusesWholeBatchesThatCannotBeFramed) {
    startWithLinks({3});
    UsbLinkID link{3, 1};
    EXPECT_FALSE(send({bytesOf(4, 0), {}}, link));
    EXPECT_FALSE(send({bytesOf(4, 0), bytesOf(289, 0)}, link));
    EXPECT_FALSE(send({bytesOf(4, 0)}, UsbLinkID{3, 2}));  // no such tunnel
    EXPECT_FALSE(send({bytesOf(4, 0)}, UsbLinkID{8, 1}));
    EXPECT_TRUE(send({}, link));
    queue.runReady();
    EXPECT_TRUE(daemon.appLink(3)->payloads.empty());
}

TEST_F(UsbLinkServiceTest, AFullOutboxRefusesTheSendAndKeepsTheLink) {
    startWithLinks({3});
    UsbLinkID link{3, 1};
    daemon.pauseReading(3, true);
    auto payload = bytesOf(288, 3);
    std::size_t taken = 0;
    while (send({payload}, link))
        ++taken;
    std::size_t queued = 0;
    onQueue([&] { queued = service->queuedBytes(link); });
    EXPECT_LE(queued, UsbOutbox::limit);
    EXPECT_GT(queued, UsbOutbox::limit - 290);
    EXPECT_EQ(openLinks(), (std::vector<UsbLinkID>{link}));

    // Links with queued data get no keepalive.
    std::size_t keepalives = daemon.appLink(3)->keepalives;
    queue.advance(600 * ms);
    EXPECT_EQ(daemon.appLink(3)->keepalives, keepalives);
    EXPECT_TRUE(take().empty());

    // Once the iPad reads again, the ticks drain the outbox and sends fit again.
    daemon.pauseReading(3, false);
    for (int i = 0; i < 40; ++i)
        queue.advance(50 * ms);
    onQueue([&] { queued = service->queuedBytes(link); });
    EXPECT_EQ(queued, 0u);
    EXPECT_TRUE(send({payload}, link));
    queue.runReady();
    EXPECT_EQ(daemon.appLink(3)->payloads.size(), taken + 1);
    EXPECT_FALSE(daemon.appLink(3)->framingFailed);
}

TEST_F(UsbLinkServiceTest, AWriteErrorWhileFlushingClosesTheLinkInsideSend) {
    startWithLinks({3});
    daemon.hangUpTunnel(3);
    // Taken: the payload was queued; the flush then finds the iPad gone.
    EXPECT_TRUE(send({bytesOf(4, 0)}, UsbLinkID{3, 1}));
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "closed(USB device 3 #1, reason: \"the iPad stopped taking data\")"}));
    EXPECT_TRUE(openLinks().empty());
}

TEST_F(UsbLinkServiceTest, ConnectFailuresBackOffAndAreRetriedForever) {
    daemon.attach(iPad(2), /*appListening=*/false);
    start();
    take();
    std::vector<uint64_t> attempts;
    queue.advance(4000 * ms);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(
            events[i].text(),
            "connectFailed(deviceID: 2, reason: \"usbmuxd Connect failed: connectionRefused\", "
            "gaveUp: false)");
        attempts.push_back(eventTimes[i] - startTime);
    }
    // Ticks are 50 ms apart, so every attempt lands on the first tick at or after its due time.
    EXPECT_EQ(attempts, (std::vector<uint64_t>{50 * ms, 300 * ms, 800 * ms, 1800 * ms, 2800 * ms,
                                               3800 * ms}));
    take();

    // Once the app listens, the next attempt opens the link.
    daemon.setAppListening(2, true);
    queue.advance(1000 * ms);
    EXPECT_EQ(take(), (std::vector<std::string>{"opened(USB device 2 #7)"}));
}

TEST_F(UsbLinkServiceTest, ConnectFailureTexts) {
    using Reply = FakeUsbmuxd::ConnectReply;
    struct Case {
        std::function<void(FakeUsbmuxd&)> setUp;
        uint64_t wait;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {[](auto& d) { d.connectReply = Reply::wrongTag; }, 0, "usbmuxd answered another request"},
        {[](auto& d) { d.connectReply = Reply::malformed; }, 0,
         "malformed usbmuxd reply: badVersion(2)"},
        {[](auto& d) { d.connectReply = Reply::notice; }, 0,
         "usbmuxd sent attached(UsbDevice(deviceID: 1, connectionType: \"USB\", productID: 4779, "
         "serialNumber: nil)) instead of a Connect result"},
        {[](auto& d) {
             d.connectReply = Reply::refuse;
             d.connectRefusal = 2;
         },
         0, "usbmuxd Connect failed: badDevice"},
        {[](auto& d) {
             d.connectReply = Reply::refuse;
             d.connectRefusal = 5;
         },
         0, "usbmuxd Connect failed: other(5)"},
        {[](auto& d) { d.appPort = 1234; }, 0, "usbmuxd Connect failed: connectionRefused"},
        {[](auto& d) { d.connectReply = Reply::hangUp; }, 0,
         "the iPad or usbmuxd closed the connection"},
        {[](auto& d) { d.connectReply = Reply::silent; }, 3000 * ms,
         "no Connect result from usbmuxd"},
        {[](auto& d) { d.app.sendHello = false; }, 2000 * ms, "stream closed: helloTimeout"},
        {[](auto& d) { d.app.helloVersion = 1; }, 0, "stream closed: versionMismatch(peer: 1)"},
        {[](auto& d) { d.app.helloRole = vellox::framing::LinkHello::Role::mac; }, 0,
         "stream closed: wrongRole"},
    };
    for (const auto& c : cases) {
        ManualQueue q("vellox.receiver", startTime);
        FakeUsbmuxd d(q);
        d.attach(UsbDevice{1, "USB", 0x12AB, std::nullopt});
        c.setUp(d);
        std::vector<UsbLinkEvent> seen;
        UsbLinkConfiguration config("Vellox");
        config.socketPath = d.socketPath();
        UsbLinkService s(q, config, [&](const UsbLinkEvent& e) { seen.push_back(e); });
        q.runSync([&] { s.start(); });
        q.advance(50 * ms);  // the Connect goes out on the second tick
        if (c.wait > 0) {
            // Time-outs count from the Connect (or its Result) and end on the first tick past.
            q.advance(c.wait - 50 * ms);
            EXPECT_EQ(seen.size(), 2u) << c.reason << " came early";
            q.advance(50 * ms);
        }
        ASSERT_EQ(seen.size(), 3u) << c.reason;
        EXPECT_EQ(seen.back(), (UsbLinkEvent{UsbLinkEvent::ConnectFailed{1, c.reason, false}}));
        q.runSync([&] { s.stop(); });
    }
}

TEST_F(UsbLinkServiceTest, AKeepaliveBeforeTheHelloIsNotAHello) {
    daemon.app.sendHello = false;
    daemon.attach(iPad(1));
    start();
    queue.advance(50 * ms);
    take();
    daemon.sendRaw(1, *vellox::framing::LinkFrame::wrap(vellox::framing::LinkKeepalive::bytes()));
    queue.runReady();
    EXPECT_EQ(
        take(),
        (std::vector<std::string>{
            "connectFailed(deviceID: 1, reason: \"stream closed: notHello\", gaveUp: false)"}));
}

// On Linux usbmuxd runs only while an Apple device is plugged in: a receiver started without one,
// or left unplugged for minutes, keeps waiting with growing delays, watches the socket's folder,
// and listens as soon as the daemon's socket appears rather than at the next retry.
TEST_F(UsbLinkServiceTest, ListenIsRetriedForEverAndTheSocketAppearingIsListenedToAtOnce) {
    daemon.shutDown();
    UsbLinkConfiguration c = configuration();
    service = std::make_unique<UsbLinkService>(
        queue, c,
        [this](const UsbLinkEvent& e) {
            events.push_back(e);
            eventTimes.push_back(queue.now());
        },
        vellox::platform::InotifyFolderWatcher::factory());
    start();
    queue.advance(360'000 * ms);  // six minutes without usbmuxd
    ASSERT_GT(events.size(), 64u);
    std::string reason = "cannot reach usbmuxd at " + c.socketPath + ": connect(2)";
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], (UsbLinkEvent{UsbLinkEvent::ListenFailed{reason, true, true}})) << i;
    }
    std::vector<uint64_t> gaps;
    for (std::size_t i = 1; i < 6; ++i)
        gaps.push_back(eventTimes[i] - eventTimes[i - 1]);
    EXPECT_EQ(eventTimes[0], startTime);
    EXPECT_EQ(gaps, (std::vector<uint64_t>{500 * ms, 1000 * ms, 2000 * ms, 5000 * ms, 5000 * ms}));
    EXPECT_EQ(eventTimes.back() - eventTimes[events.size() - 2], 5000 * ms);
    EXPECT_TRUE(service->isWatchingForUsbmuxd());
    take();

    // The daemon starts with an iPad plugged in, just after a failed attempt: the Listen follows
    // within one tick, not at the next 5 s retry.
    queue.advance(100 * ms);
    daemon.attach(iPad(3));
    daemon.restart();
    const uint64_t appeared = queue.now();
    queue.advance(100 * ms);
    ASSERT_FALSE(eventTimes.empty());
    EXPECT_LE(eventTimes.front() - appeared, 50 * ms);
    auto texts = take();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "listening");
    EXPECT_EQ(openLinks().size(), 1u);
    EXPECT_FALSE(service->isWatchingForUsbmuxd());

    // It goes again when the last device leaves, and comes back once more.
    daemon.shutDown();
    queue.advance(100 * ms);
    EXPECT_TRUE(service->isWatchingForUsbmuxd());
    queue.advance(60'000 * ms);
    take();
    daemon.restart();
    queue.advance(100 * ms);
    texts = take();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "listening");
}

// A socket that refuses the connection is a daemon gone just as much as a missing one; anything
// else (a path too long for a socket) is not waited for.
TEST_F(UsbLinkServiceTest, OnlyAMissingOrDeadSocketCountsAsUsbmuxdAbsent) {
    UsbLinkConfiguration c = configuration();
    c.socketPath = daemon.folder() + "/" + std::string(120, 'x');
    make(c);
    start();
    ASSERT_EQ(events.size(), 1u);
    const auto* failed = std::get_if<UsbLinkEvent::ListenFailed>(&events[0].value);
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->retrying);
    EXPECT_FALSE(failed->usbmuxdAbsent);
}

TEST_F(UsbLinkServiceTest, ListenFailureTexts) {
    using Reply = FakeUsbmuxd::ListenReply;
    struct Case {
        Reply reply;
        std::string reason;
    };
    for (const auto& c : std::vector<Case>{
             {Reply::refuse, "usbmuxd refused Listen: badCommand"},
             {Reply::wrongTag, "usbmuxd refused Listen: ok"},
             {Reply::noticeFirst, "usbmuxd sent a notification before the Listen result"},
             {Reply::malformed, "malformed usbmuxd message: badVersion(2)"},
             {Reply::hangUp, "usbmuxd closed the listen connection"},
         }) {
        daemon.listenReply = c.reply;
        if (service) onQueue([&] { service->stop(); });
        take();
        start();
        EXPECT_EQ(take(),
                  (std::vector<std::string>{"listenFailed(\"" + c.reason + "\", retrying: true)"}));
    }
}

TEST_F(UsbLinkServiceTest, ALostListenDetachesEveryDeviceAndIsRetriedAtOnce) {
    daemon.attach(iPad(3));
    daemon.attach(iPad(4), /*appListening=*/false);
    start();
    queue.advance(50 * ms);
    take();
    daemon.dropListeners();
    queue.runReady();
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "closed(USB device 3 #1, reason: \"usbmuxd connection lost\")",
                          "deviceDetached(deviceID: 3)",
                          "deviceDetached(deviceID: 4)",
                          "listenFailed(\"usbmuxd closed the listen connection\", retrying: true)",
                      }));
    EXPECT_EQ(daemon.openTunnels(), 0u);
    queue.advance(50 * ms);
    auto texts = take();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "listening");
    queue.advance(50 * ms);
    EXPECT_EQ(openLinks(), (std::vector<UsbLinkID>{{3, 3}}));
}

TEST_F(UsbLinkServiceTest, UnpluggingClosesTheLinkThenDetaches) {
    startWithLinks({3});
    daemon.attach(UsbDevice{9, "USB", 0x1234, std::nullopt});  // never tracked
    daemon.detach(3);
    daemon.detach(9);
    queue.runReady();
    auto texts = take();
    EXPECT_EQ(
        std::vector<std::string>(texts.begin() + 1, texts.end()),
        (std::vector<std::string>{"closed(USB device 3 #1, reason: \"cable detached\")",
                                  "deviceDetached(deviceID: 3)", "deviceDetached(deviceID: 9)"}));
    queue.advance(1000 * ms);
    EXPECT_EQ(daemon.tunnelsMade(3), 1u);
    EXPECT_TRUE(take().empty());
}

// With usbmuxd listening and nothing plugged in the tick sleeps; a plug wakes it, and the link
// opens on the next tick as it would from a tick that never slept.
TEST_F(UsbLinkServiceTest, TheTickSleepsWithNothingPluggedInAndWakesForAPlug) {
    start();
    queue.advance(50 * ms);
    EXPECT_EQ(take(), (std::vector<std::string>{"listening"}));
    bool ticking = true;
    onQueue([&] { ticking = service->isTicking(); });
    EXPECT_FALSE(ticking);

    queue.advance(10'000 * ms + 20 * ms);
    daemon.attach(iPad(3));
    queue.runReady();
    onQueue([&] { ticking = service->isTicking(); });
    EXPECT_TRUE(ticking);
    queue.advance(30 * ms);  // the grid's next point
    take();
    EXPECT_EQ(openLinks(), (std::vector<UsbLinkID>{{3, 1}}));

    daemon.detach(3);
    queue.advance(100 * ms);
    onQueue([&] { ticking = service->isTicking(); });
    EXPECT_FALSE(ticking);
}

TEST_F(UsbLinkServiceTest, AnOwnersCloseIsRetriedAfter250msWithANewSerial) {
    startWithLinks({3});
    onQueue([&] { service->close({3, 1}, "bye"); });
    EXPECT_EQ(take(), (std::vector<std::string>{"closed(USB device 3 #1, reason: \"bye\")"}));
    onQueue([&] { service->close({3, 1}, "again"); });  // already gone: nothing
    queue.advance(200 * ms);
    EXPECT_TRUE(take().empty());
    queue.advance(50 * ms);
    EXPECT_EQ(take(), (std::vector<std::string>{"opened(USB device 3 #2)"}));
    EXPECT_FALSE(send({bytesOf(3, 0)}, UsbLinkID{3, 1}));
    onQueue([&] { service->refuse({3, 1}, "stale"); });
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(openLinks(), (std::vector<UsbLinkID>{{3, 2}}));
}

TEST_F(UsbLinkServiceTest, TheFifthRefusalGivesUpUntilThePlugComesBack) {
    startWithLinks({3});
    for (uint64_t serial = 1; serial <= 5; ++serial) {
        ASSERT_EQ(openLinks(), (std::vector<UsbLinkID>{{3, serial}}));
        onQueue([&] { service->refuse({3, serial}, "not trusted"); });
        queue.advance(2000 * ms);
    }
    auto texts = take();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
              (std::vector<std::string>{
                  "closed(USB device 3 #5, reason: \"not trusted\")",
                  "connectFailed(deviceID: 3, reason: \"refused 5 times\", gaveUp: true)"}));
    queue.advance(10'000 * ms);
    EXPECT_EQ(daemon.tunnelsMade(3), 5u);

    daemon.detach(3);
    daemon.attach(iPad(3));
    queue.advance(50 * ms);
    EXPECT_EQ(openLinks(), (std::vector<UsbLinkID>{{3, 6}}));
    EXPECT_EQ(service->scheduler().refusals(3), 0);
}

TEST_F(UsbLinkServiceTest, TheOwnerMayReenterFromItsHandler) {
    // Sending from inside `opened`: the bytes go out in that call.
    reaction = [&](const UsbLinkEvent& e) {
        if (const auto* opened = std::get_if<UsbLinkEvent::Opened>(&e.value)) {
            EXPECT_TRUE(service->send({bytesOf(5, 1)}, opened->id));
        }
    };
    startWithLinks({3});
    EXPECT_EQ(daemon.appLink(3)->payloads, (std::vector<std::vector<uint8_t>>{bytesOf(5, 1)}));

    // Closing on the first of two payloads of one read: the second still arrives, with the old id.
    reaction = [&](const UsbLinkEvent& e) {
        if (const auto* payload = std::get_if<UsbLinkEvent::Payload>(&e.value)) {
            service->close(payload->from, "enough");
            EXPECT_TRUE(service->openLinks().empty());
        }
    };
    auto frames = *vellox::framing::LinkFrame::wrap(bytesOf(4, 1));
    auto second = *vellox::framing::LinkFrame::wrap(bytesOf(4, 2));
    frames.insert(frames.end(), second.begin(), second.end());
    daemon.sendRaw(3, frames);
    queue.runReady();
    EXPECT_EQ(take(), (std::vector<std::string>{"payload(4 bytes, from: USB device 3 #1)",
                                                "closed(USB device 3 #1, reason: \"enough\")",
                                                "payload(4 bytes, from: USB device 3 #1)"}));
    reaction = nullptr;
}

TEST_F(UsbLinkServiceTest, StoppingReportsEachOpenLinkAndNothingElse) {
    daemon.attach(iPad(4), /*appListening=*/false);
    startWithLinks({7, 2});
    onQueue([&] { service->stop(); });
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "closed(USB device 2 #1, reason: \"USB link stopped\")",
                          "closed(USB device 7 #3, reason: \"USB link stopped\")",
                      }));
    queue.advance(5000 * ms);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(daemon.openTunnels(), 0u);
    EXPECT_EQ(daemon.openListenConnections(), 0u);
    EXPECT_FALSE(service->isStarted());
    EXPECT_FALSE(queue.nextDeadline());
}

TEST_F(UsbLinkServiceTest, StartingTwiceArmsOneTimerAndStoppingAnUnstartedServiceDoesNothing) {
    make(configuration());
    onQueue([&] { service->stop(); });
    EXPECT_TRUE(take().empty());
    onQueue([&] {
        service->start();
        service->start();
    });
    queue.advance(1000 * ms);
    EXPECT_EQ(daemon.listenRequests(), 1u);
    EXPECT_EQ(daemon.openListenConnections(), 1u);
}

TEST_F(UsbLinkServiceTest, ANinthDeviceIsReportedButNeverConnected) {
    for (int64_t id = 1; id <= 9; ++id)
        daemon.attach(iPad(id));
    start();
    daemon.attach(iPad(1));  // announced twice: tracked once
    queue.advance(100 * ms);
    EXPECT_EQ(openLinks().size(), 8u);
    EXPECT_EQ(daemon.tunnelsMade(9), 0u);
    EXPECT_EQ(daemon.tunnelsMade(1), 1u);
    std::size_t accepted = 0;
    for (const auto& e : events) {
        if (const auto* a = std::get_if<UsbLinkEvent::DeviceAttached>(&e.value)) {
            accepted += a->verdict == UsbDeviceFilter::Verdict::accept;
        }
    }
    EXPECT_EQ(accepted, 10u);
}

TEST_F(UsbLinkServiceTest, WatchOnlyModeNeverConnects) {
    UsbLinkConfiguration c = configuration();
    c.connectToDevices = false;
    make(c);
    daemon.attach(iPad(1));
    start();
    queue.advance(500 * ms);
    EXPECT_EQ(daemon.connectRequests().size(), 0u);
    EXPECT_EQ(events.size(), 2u);  // listening, deviceAttached
}

TEST_F(UsbLinkServiceTest, CallsFromOffTheQueueStopTheProgram) {
    make(configuration());
    EXPECT_DEATH(service->start(), "off its queue");
}

TEST(UsbLinkID, NamesAndHashesBothFields) {
    EXPECT_EQ((UsbLinkID{3, 12}).description(), "USB device 3 #12");
    std::unordered_set<UsbLinkID> ids{{3, 1}, {3, 2}, {1, 3}, {3, 1}};
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_NE((UsbLinkID{3, 1}), (UsbLinkID{3, 2}));
}

// An iPad at rest on the cable wakes the tick only for its keepalives, 250 ms apart; bytes the
// iPad does not take wake it on the next grid point, and go out once it reads again.
TEST_F(UsbLinkServiceTest, AnOpenLinkAtRestWakesOnlyForItsKeepalives) {
    startWithLinks({3});
    queue.advance(300 * ms);
    for (int round = 0; round < 4; ++round) {
        const std::size_t keepalives = daemon.appLink(3)->keepalives;
        const std::optional<uint64_t> next = queue.nextDeadline();
        ASSERT_TRUE(next) << round;
        EXPECT_LE(*next - queue.now(), 250 * ms) << round;
        queue.advanceTo(*next);
        EXPECT_EQ(daemon.appLink(3)->keepalives, keepalives + 1) << round;
        EXPECT_EQ(queue.nextDeadline(), queue.now() + 250 * ms) << round;
    }

    daemon.pauseReading(3, true);
    const auto payload = bytesOf(288, 3);
    std::size_t queued = 0;
    while (queued == 0) {
        ASSERT_TRUE(send({payload}, {3, 1}));
        onQueue([&] { queued = service->queuedBytes({3, 1}); });
    }
    const std::optional<uint64_t> next = queue.nextDeadline();
    ASSERT_TRUE(next);
    EXPECT_LE(*next - queue.now(), 50 * ms);
    daemon.pauseReading(3, false);
    queue.advance(100 * ms);
    onQueue([&] { queued = service->queuedBytes({3, 1}); });
    EXPECT_EQ(queued, 0u);
}

// On a loaded machine the tick fires late; the keepalives stay 250 to 300 ms apart all the same,
// counted from the moment each one went out.
TEST_F(UsbLinkServiceTest, KeepalivesStayInsideTheirWindowWhenTheTimerIsLate) {
    startWithLinks({3});
    queue.advance(300 * ms);
    const uint64_t latenesses[] = {1 * ms, 3 * ms, 0, 4 * ms, 2 * ms, 5 * ms, 1 * ms, 3 * ms};
    std::vector<uint64_t> sentAt;
    for (const uint64_t lateness : latenesses) {
        queue.setTimerLateness(lateness);
        const std::size_t keepalives = daemon.appLink(3)->keepalives;
        while (daemon.appLink(3)->keepalives == keepalives) {
            const std::optional<uint64_t> next = queue.nextDeadline();
            ASSERT_TRUE(next);
            queue.advanceTo(*next + lateness);
        }
        sentAt.push_back(queue.now());
    }
    for (std::size_t i = 1; i < sentAt.size(); ++i) {
        EXPECT_GE(sentAt[i] - sentAt[i - 1], 250 * ms) << i;
        EXPECT_LE(sentAt[i] - sentAt[i - 1], 300 * ms) << i;
    }
}

// A usbmuxd that takes the Listen and never answers does not hold the service for ever: the
// request times out and is tried again, with the back-off of any failed Listen.
TEST_F(UsbLinkServiceTest, AListenWithoutAnswerTimesOutAndIsRetried) {
    daemon.attach(iPad(3));
    daemon.listenReply = FakeUsbmuxd::ListenReply::silent;
    start();
    EXPECT_EQ(daemon.listenRequests(), 1u);
    queue.advance(2950 * ms);
    EXPECT_TRUE(take().empty());
    queue.advance(50 * ms);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "listenFailed(\"no Listen result from usbmuxd\", retrying: true)"}));
    EXPECT_EQ(daemon.openListenConnections(), 0u);

    // The daemon comes to its senses: the retry 500 ms later is answered and the iPad connects.
    daemon.listenReply = FakeUsbmuxd::ListenReply::ok;
    queue.advance(550 * ms);
    EXPECT_EQ(daemon.listenRequests(), 2u);
    auto texts = take();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "listening");
    EXPECT_EQ(openLinks().size(), 1u);
}

// The socket's folder is /run, where other programs make and remove entries all the time: only
// the socket's own name appearing brings the Listen forward, and the back-off holds otherwise.
TEST_F(UsbLinkServiceTest, ABusySocketFolderDoesNotMakeTheServiceDialOnEveryChange) {
    daemon.shutDown();
    service = std::make_unique<UsbLinkService>(
        queue, configuration(),
        [this](const UsbLinkEvent& e) {
            events.push_back(e);
            eventTimes.push_back(queue.now());
        },
        vellox::platform::InotifyFolderWatcher::factory());
    start();
    const std::string other = daemon.folder() + "/other.pid";
    for (int step = 0; step < 200; ++step) {  // ten seconds of a busy folder
        if (step % 2 == 0) {
            std::ofstream(other) << step;
        } else {
            std::filesystem::remove(other);
        }
        queue.advance(50 * ms);
    }
    // 0, 0.5, 1.5, 3.5 and 8.5 s, as with a quiet folder.
    EXPECT_EQ(events.size(), 5u);
    take();

    daemon.restart();
    queue.advance(50 * ms);
    auto texts = take();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "listening");
}
