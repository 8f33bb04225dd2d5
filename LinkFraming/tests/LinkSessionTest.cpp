/*
 * Drives a LinkSession with hand-built byte streams and made-up clock values, and checks the
 * events, phase and close reasons that come back. A session starts with its own role, an optional
 * silence time-out and a creation time; bytes go in through receive() and time through tick(). The
 * helpers build framed messages on one side and expected events on the other, so a test reads as
 * bytes in, events out. Order matters throughout: the peer's hello has to be the first frame, and
 * a closed session reports nothing more.
 */
#include "LinkFraming/LinkSession.h"

#include <gtest/gtest.h>

using namespace vellox::framing;
using Bytes = std::vector<uint8_t>;
using Role = LinkHello::Role;
using Event = LinkSession::Event;

namespace {

// The result of wrap is dereferenced unchecked, so a caller has to pass a payload that can be
// framed. The longest one used here is 288 bytes.
Bytes frame(const Bytes& payload) {
    return *LinkFrame::wrap(payload);
}

// The default of 2 is the version a session accepts; passing 1 builds a hello that is refused with
// VersionMismatch.
Bytes hello(Role role, uint16_t version = 2) {
    return frame(LinkHello{role, version}.encode());
}

Bytes keepalive() {
    auto k = LinkKeepalive::bytes();
    return frame(Bytes(k.begin(), k.end()));
}

// Glues whole frames or raw fragments into one buffer, so that a single receive() call sees
// several messages, or a good frame followed by a broken length.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Wraps the reason in an Event so that it can be compared directly with what receive() returns;
// tick() gives the bare reason instead.
Event closed(LinkSession::CloseReason reason) {
    return LinkSession::Closed{reason};
}
Event payload(Bytes bytes) {
    return LinkSession::Payload{std::move(bytes)};
}
const Event opened = LinkSession::Opened{};

// A Mac session that has taken the iPad's hello.
LinkSession openMacSession(std::optional<uint64_t> silence = std::nullopt) {
    // Creation and hello share the time 1000, so lastHeard is 1000 whenever a test starts from
    // this session. Without a silence argument the session has no silence time-out.
    LinkSession session(Role::mac, silence, 1000);
    EXPECT_EQ(session.receive(hello(Role::iPad), 1000), std::vector<Event>{opened});
    return session;
}

}  // namespace

TEST(LinkSession, HelloFrameOfAMac) {
    LinkSession session(Role::mac, std::nullopt, 0);
    // The frame is a big-endian length (0x0008) and then eight payload bytes: the four magic
    // bytes, the version as little-endian 2, the role byte, which is 2 for the Mac, and a reserved
    // zero. Building the frame does not open the session.
    EXPECT_EQ(session.helloFrame(),
              (Bytes{0x00, 0x08, 'H', 'X', 'L', 'V', 0x02, 0x00, 0x02, 0x00}));
    EXPECT_FALSE(session.isOpen());
}

TEST(LinkSession, HelloAndPayloadsInOneReceive) {
    LinkSession session(Role::mac, std::nullopt, 0);
    // The keepalive between the two payloads produces no event, yet whole frames like it refresh
    // lastHeard, which ends at the time passed in, 5.
    auto events =
        session.receive(join({hello(Role::iPad), frame({1, 2}), keepalive(), frame({3})}), 5);
    EXPECT_EQ(events, (std::vector<Event>{opened, payload({1, 2}), payload({3})}));
    EXPECT_TRUE(session.isOpen());
    EXPECT_EQ(session.lastHeard(), 5u);
}

// The same stream cut in every way must give the same events: opened once, before any payload.
TEST(LinkSession, AnyCutOfTheStreamGivesTheSameEvents) {
    // The 288-byte payload is the longest that is accepted, since a declared length of 289 is
    // refused as oversize. The last frame begins with KXLV and still has to come out as a payload,
    // whereas the real keepalive before it is swallowed.
    const Bytes stream = join({hello(Role::iPad), frame({1, 2, 3}), keepalive(),
                               frame(Bytes(288, 9)), frame({'K', 'X', 'L', 'V', 0})});
    const std::vector<Event> expected{opened, payload({1, 2, 3}), payload(Bytes(288, 9)),
                                      payload({'K', 'X', 'L', 'V', 0})};
    // A step of 1 splits even the two-byte length prefix, so the decoder has to carry partial
    // lengths as well as partial payloads from one call to the next.
    for (std::size_t step : {1u, 2u, 3u, 7u, 11u, 64u, 289u, 1000u}) {
        SCOPED_TRACE(step);
        LinkSession session(Role::mac, std::nullopt, 0);
        std::vector<Event> events;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            std::size_t end = std::min(stream.size(), at + step);
            // The offset doubles as the clock, which gives times that rise from 0 with each piece.
            auto got = session.receive(std::span(stream).subspan(at, end - at), at);
            events.insert(events.end(), got.begin(), got.end());
        }
        EXPECT_EQ(events, expected);
    }
}

// Feeds each bad opening to a fresh session and expects exactly one event, the close. A keepalive
// is refused here although it is fine once the session is open, because the first frame must be a
// hello.
TEST(LinkSession, CloseReasonsWhileAwaitingTheHello) {
    struct Case {
        const char* name;
        Role local;
        Bytes bytes;
        LinkSession::CloseReason reason;
        const char* text;
    };
    // The length cases need no payload: 0x01 0x21 declares 289 bytes and is refused as soon as
    // those two bytes are read. VersionMismatch carries the peer's version and Oversize the
    // declared length, and both numbers appear in the text form.
    const Case cases[] = {
        {"own role", Role::mac, hello(Role::mac), LinkSession::WrongRole{}, "wrongRole"},
        {"iPad sees an iPad", Role::iPad, hello(Role::iPad), LinkSession::WrongRole{}, "wrongRole"},
        {"version 1", Role::mac, hello(Role::iPad, 1), LinkSession::VersionMismatch{1},
         "versionMismatch(peer: 1)"},
        {"keepalive first", Role::mac, join({keepalive(), hello(Role::iPad), frame({1})}),
         LinkSession::NotHello{}, "notHello"},
        {"role byte 3", Role::mac, frame({'H', 'X', 'L', 'V', 2, 0, 3, 0}), LinkSession::NotHello{},
         "notHello"},
        {"reserved byte set", Role::mac, frame({'H', 'X', 'L', 'V', 2, 0, 1, 1}),
         LinkSession::NotHello{}, "notHello"},
        {"nine-byte hello", Role::mac, frame({'H', 'X', 'L', 'V', 2, 0, 1, 0, 0}),
         LinkSession::NotHello{}, "notHello"},
        {"zero length",
         Role::mac,
         {0, 0},
         LinkSession::Framing{LinkFrameDecoder::ZeroLength{}},
         "framing(zeroLength)"},
        {"oversize",
         Role::mac,
         {0x01, 0x21},
         LinkSession::Framing{LinkFrameDecoder::Oversize{289}},
         "framing(oversize(289))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSession session(c.local, std::nullopt, 0);
        // Nothing after the close is delivered, in this call or later ones.
        EXPECT_EQ(session.receive(c.bytes, 0), std::vector<Event>{closed(c.reason)});
        EXPECT_EQ(session.phase(), LinkSession::Phase{LinkSession::Closed{c.reason}});
        EXPECT_EQ(textForm(c.reason), c.text);
        EXPECT_TRUE(session.receive(hello(Role::iPad), 1).empty());
        // The time is far past the two-billion hello limit, but a session that is already closed
        // must not report a second reason.
        EXPECT_FALSE(session.tick(10'000'000'000));
    }
}

TEST(LinkSession, CloseReasonsOnAnOpenSession) {
    {
        auto session = openMacSession();
        // A frame that merely starts with the hello magic is a second hello.
        auto events =
            session.receive(join({frame({7}), frame({'H', 'X', 'L', 'V', 0}), frame({8})}), 2);
        EXPECT_EQ(events,
                  (std::vector<Event>{payload({7}), closed(LinkSession::DuplicateHello{})}));
        EXPECT_EQ(textForm(LinkSession::DuplicateHello{}), "duplicateHello");
    }
    {
        // A complete, valid hello is as wrong as a truncated one once the session is open; the
        // single event is the close.
        auto session = openMacSession();
        EXPECT_TRUE(session.receive(hello(Role::iPad), 2).size() == 1);
        EXPECT_FALSE(session.isOpen());
    }
    {
        // Payloads completed before a broken length are still delivered, then the close.
        auto session = openMacSession();
        auto events = session.receive(join({frame({1}), Bytes{0x01, 0x21}, frame({2})}), 2);
        EXPECT_EQ(events,
                  (std::vector<Event>{payload({1}), closed(LinkSession::Framing{
                                                        LinkFrameDecoder::Oversize{289}})}));
    }
}

TEST(LinkSession, HelloTimeoutCountsFromCreation) {
    LinkSession session(Role::mac, std::nullopt, 500);
    EXPECT_FALSE(session.tick(100));  // time running backwards counts as none
    EXPECT_FALSE(session.tick(500 + 1'999'999'999));
    // A partial hello does not stop the clock.
    EXPECT_TRUE(session.receive(Bytes{0, 8, 'H', 'X'}, 600).empty());
    // The limit is inclusive: 1'999'999'999 after creation is still waiting, 2'000'000'000 closes.
    // Had the partial hello at 600 restarted the clock, the deadline would be 100 later and this
    // tick would return nothing.
    EXPECT_EQ(session.tick(500 + 2'000'000'000),
              LinkSession::CloseReason{LinkSession::HelloTimeout{}});
    // tick() hands out the reason once; later ticks return nothing.
    EXPECT_FALSE(session.tick(600 + 2'000'000'000));
    EXPECT_EQ(textForm(LinkSession::HelloTimeout{}), "helloTimeout");
}

TEST(LinkSession, SilenceTimeout) {
    {
        // Without a silence time-out an open session never closes on a tick.
        auto session = openMacSession();
        EXPECT_FALSE(session.tick(UINT64_MAX));
        EXPECT_TRUE(session.isOpen());
    }
    {
        // A time-out of 0 closes at the first tick, even with a time before lastHeard.
        auto session = openMacSession(0);
        // The session last heard at 1000, so time 10 lies before that and counts as no time
        // passed. Zero elapsed already meets a limit of zero.
        EXPECT_EQ(session.tick(10), LinkSession::CloseReason{LinkSession::Silent{}});
        EXPECT_FALSE(session.isOpen());
    }
    {
        auto session = openMacSession(1'000'000'000);
        // Only whole frames count as heard: a keepalive does, a half frame does not.
        session.receive(keepalive(), 500'000'000);
        // The length announces four bytes and only one follows, so lastHeard stays at 500'000'000
        // and the deadline stays at 1'500'000'000.
        session.receive(Bytes{0, 4, 1}, 1'400'000'000);
        EXPECT_EQ(session.lastHeard(), 500'000'000u);
        EXPECT_FALSE(session.tick(1'499'999'999));
        // heard() refreshes the clock without any bytes, which moves the deadline to
        // 2'000'000'000; the next two ticks probe both sides of it.
        session.heard(1'000'000'000);
        session.heard(10);  // never moves back
        EXPECT_EQ(session.lastHeard(), 1'000'000'000u);
        EXPECT_FALSE(session.tick(1'999'999'999));
        EXPECT_EQ(session.tick(2'000'000'000), LinkSession::CloseReason{LinkSession::Silent{}});
        EXPECT_EQ(textForm(LinkSession::Silent{}), "silent");
    }
}
