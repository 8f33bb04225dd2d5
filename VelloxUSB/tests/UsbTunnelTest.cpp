/*
 * Drives the two protocol state machines, one for the Listen connection and one for a single
 * tunnel, without sockets or a queue. Each test feeds byte vectors as if they were socket reads
 * and compares the events returned, so the split between reads is chosen exactly. Time is a plain
 * nanosecond argument to the tunnel's constructor, `feed` and `tick`. A tunnel first expects the
 * usbmuxd Result, then the iPad's hello, and only then payloads; a failure in either machine is
 * final.
 */
#include "VelloxUSB/UsbTunnel.h"
#include "VelloxUSB/UsbmuxListenSession.h"

#include <gtest/gtest.h>

#include <vector>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"
#include "TestSupport/FakeUsbmuxd.h"

using namespace vellox::usb;
namespace LinkFrame = vellox::framing::LinkFrame;
using vellox::framing::LinkHello;
namespace LinkKeepalive = vellox::framing::LinkKeepalive;
using Listen = UsbmuxListenSession;

namespace {

// Joined parts reach `feed` as one read, which shows that bytes left over after one message are
// handed on to the next stage.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The defaults give the hello a tunnel accepts; the failure cases change one argument at a time to
// provoke a version or role mismatch.
std::vector<uint8_t> hello(uint16_t version = 2, LinkHello::Role role = LinkHello::Role::iPad) {
    return *LinkFrame::wrap(LinkHello{role, version}.encode());
}

const UsbDevice device{4, "USB", 4779, std::nullopt};
// The first argument is the request tag, the second the result code. The listen session accepts
// tag 1 and the tunnel tag 2, so each of these is a good answer for one and a wrong one for the
// other.
const auto ok1 = FakeUsbmuxd::resultMessage(1, 0);
const auto ok2 = FakeUsbmuxd::resultMessage(2, 0);

}  // namespace

TEST(UsbmuxListenSession, ListensThenReportsNotices) {
    Listen session;
    auto events = session.feed(join({ok1, FakeUsbmuxd::attachedMessage(device)}));
    EXPECT_EQ(events, (std::vector<Listen::Event>{Listen::Listening{}, Listen::Attached{device}}));
    EXPECT_TRUE(session.isListening());
    // Results and other notices are skipped; a notice split across reads comes out whole.
    auto detached = FakeUsbmuxd::detachedMessage(4);
    auto stream = join({FakeUsbmuxd::resultMessage(0, 3), detached});
    // The cut leaves the stray Result whole and the detach notice five bytes short, so the first
    // read yields no event and the session must keep the partial notice for the next.
    std::vector<uint8_t> first(stream.begin(), stream.end() - 5);
    std::vector<uint8_t> rest(stream.end() - 5, stream.end());
    EXPECT_TRUE(session.feed(first).empty());
    EXPECT_EQ(session.feed(rest), (std::vector<Listen::Event>{Listen::Detached{4}}));
}

TEST(UsbmuxListenSession, FailuresAndTheirTexts) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<Listen::Event> events;
    };
    // A Result under tag 2 is refused although its code is 0, hence the odd text "refused Listen:
    // ok". In the last case device ID 0 is rejected as a bad value.
    const std::vector<Case> cases = {
        // A notice first fails the session even when a good Result follows in the same read.
        {join({FakeUsbmuxd::attachedMessage(device), ok1}),
         {Listen::Failed{"usbmuxd sent a notification before the Listen result"}}},
        {FakeUsbmuxd::resultMessage(2, 0), {Listen::Failed{"usbmuxd refused Listen: ok"}}},
        {FakeUsbmuxd::resultMessage(1, 6), {Listen::Failed{"usbmuxd refused Listen: badVersion"}}},
        {FakeUsbmuxd::malformedHeader(),
         {Listen::Failed{"malformed usbmuxd message: badVersion(2)"}}},
        {UsbmuxPacket{1, {'x', 'y'}}.bytes(),
         {Listen::Failed{"malformed usbmuxd message: notAPlist"}}},
        // After listening, a malformed packet ends it too; the events before it stay.
        {join({ok1, FakeUsbmuxd::detachedMessage(0)}),
         {Listen::Listening{},
          Listen::Failed{"malformed usbmuxd message: badValue(\"DeviceID\")"}}},
    };
    for (const auto& c : cases) {
        Listen session;
        EXPECT_EQ(session.feed(c.bytes), c.events);
        EXPECT_EQ(session.phase(), Listen::Phase::failed);
        // A failed session ignores further input, even a well-formed notice.
        EXPECT_TRUE(session.feed(FakeUsbmuxd::attachedMessage(device)).empty());
    }
}

TEST(UsbTunnel, ResultAndHelloInOneReadOpenTheLink) {
    UsbTunnel tunnel(100);
    auto events = tunnel.feed(join({ok2, hello(), *LinkFrame::wrap(std::vector<uint8_t>{7})}), 200);
    EXPECT_EQ(events, (std::vector<UsbTunnel::Event>{UsbTunnel::TunnelOpen{}, UsbTunnel::Opened{},
                                                     UsbTunnel::Payload{{7}}}));
    EXPECT_TRUE(tunnel.isOpen());
    // The iPad's keepalives stay inside.
    EXPECT_TRUE(tunnel.feed(*LinkFrame::wrap(LinkKeepalive::bytes()), 300).empty());
    // The frame starts with a two-byte length, high byte first: 0, 8 announces the eight bytes
    // that follow.
    EXPECT_EQ(std::vector<uint8_t>(UsbTunnel::helloFrame().begin(), UsbTunnel::helloFrame().end()),
              (std::vector<uint8_t>{0, 8, 'H', 'X', 'L', 'V', 2, 0, 2, 0}));
}

TEST(UsbTunnel, AResultSplitAcrossReads) {
    UsbTunnel tunnel(0);
    // The usbmuxd header takes 16 bytes, so a cut at 20 falls four bytes into the body: the header
    // is complete but the message is not.
    std::vector<uint8_t> first(ok2.begin(), ok2.begin() + 20);
    std::vector<uint8_t> rest(ok2.begin() + 20, ok2.end());
    EXPECT_TRUE(tunnel.feed(first, 1).empty());
    EXPECT_EQ(tunnel.feed(rest, 2), (std::vector<UsbTunnel::Event>{UsbTunnel::TunnelOpen{}}));
    EXPECT_FALSE(tunnel.isOpen());
    EXPECT_EQ(tunnel.feed(hello(), 3), (std::vector<UsbTunnel::Event>{UsbTunnel::Opened{}}));
}

TEST(UsbTunnel, CloseReasons) {
    auto notice = FakeUsbmuxd::attachedMessage(device);
    // Byte 12 is the low byte of the header's little-endian tag. With the tag matching, the tunnel
    // has to reject the message for its kind.
    notice[12] = 2;  // under the Connect's tag
    struct Case {
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    // The two framing cases need only a length prefix: 0x01 0x21 is 289, one above the largest
    // payload of 288, and 0 0 is an empty frame. Both close the stream without waiting for further
    // bytes.
    for (const auto& c : std::vector<Case>{
             {FakeUsbmuxd::resultMessage(1, 0), "usbmuxd answered another request"},
             {FakeUsbmuxd::resultMessage(2, 3), "usbmuxd Connect failed: connectionRefused"},
             {FakeUsbmuxd::resultMessage(2, 4), "usbmuxd Connect failed: other(4)"},
             {FakeUsbmuxd::malformedHeader(), "malformed usbmuxd reply: badVersion(2)"},
             {UsbmuxPacket{2, {'n', 'o'}}.bytes(), "malformed usbmuxd reply: notAPlist"},
             {notice, "usbmuxd sent attached(UsbDevice(deviceID: 4, connectionType: \"USB\", "
                      "productID: 4779, serialNumber: nil)) instead of a Connect result"},
             {join({ok2, *LinkFrame::wrap(LinkKeepalive::bytes())}), "stream closed: notHello"},
             {join({ok2, hello(1)}), "stream closed: versionMismatch(peer: 1)"},
             {join({ok2, hello(2, LinkHello::Role::mac)}), "stream closed: wrongRole"},
             {join({ok2, hello(), hello()}), "stream closed: duplicateHello"},
             {join({ok2, std::vector<uint8_t>{0x01, 0x21}}),
              "stream closed: framing(oversize(289))"},
             {join({ok2, std::vector<uint8_t>{0, 0}}), "stream closed: framing(zeroLength)"},
         }) {
        UsbTunnel tunnel(0);
        auto events = tunnel.feed(c.bytes, 1);
        ASSERT_FALSE(events.empty());
        // Only the last event is compared, because cases that begin with a good Result report
        // `TunnelOpen` before the close.
        EXPECT_EQ(events.back(), UsbTunnel::Event(UsbTunnel::Closed{c.reason}));
        EXPECT_TRUE(tunnel.isClosed());
        EXPECT_TRUE(tunnel.feed(hello(), 2).empty());
        EXPECT_FALSE(tunnel.tick(UINT64_MAX));
    }
}

TEST(UsbTunnel, TimeOuts) {
    const uint64_t start = 1'000'000;
    {
        UsbTunnel tunnel(start);
        EXPECT_FALSE(tunnel.tick(start));
        // Unsigned subtraction would wrap here to a huge elapsed time and close the tunnel at
        // once.
        EXPECT_FALSE(tunnel.tick(start - 1));  // time that runs back counts as none
        EXPECT_FALSE(tunnel.tick(start + 2'999'999'999));
        EXPECT_EQ(tunnel.tick(start + 3'000'000'000), "no Connect result from usbmuxd");
        EXPECT_TRUE(tunnel.isClosed());
    }
    {
        UsbTunnel tunnel(start);
        tunnel.feed(ok2, start + 10);  // the hello time-out counts from the Result
        // This instant is 2,000,000,009 ns after `start`, so a hello time-out counted from the
        // tunnel's creation would already have fired.
        EXPECT_FALSE(tunnel.tick(start + 10 + 1'999'999'999));
        EXPECT_EQ(tunnel.tick(start + 10 + 2'000'000'000), "stream closed: helloTimeout");
    }
    {
        UsbTunnel tunnel(start);
        tunnel.feed(join({ok2, hello()}), start);
        EXPECT_FALSE(tunnel.tick(UINT64_MAX));  // an open link never times out here
    }
}
