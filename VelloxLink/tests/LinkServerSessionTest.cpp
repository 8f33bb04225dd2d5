/*
 * Checks a LinkServerSession from the hello to the close for a peer that is mostly trusted
 * already: negotiation, admission, pings, timeouts, commands and the ways a link ends. Records and
 * times go in as arguments, and the returned events, state and metrics are compared with exact
 * values. A session waits for the hello, then for an admission verdict, and is established only
 * after that; the two session builders stop at the first and the last of these stages. Once closed
 * it stays closed, and later calls give nothing.
 */
#include "VelloxLink/LinkServerSession.h"
#include "VelloxLink/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace vellox::link;
using namespace vellox::link::testing;

namespace {

using Record = ControlRecord;
using Session = LinkServerSession;
using E = Session::Event;
using Reason = LinkCloseReason;
using Goodbye = Record::GoodbyeReason;
using HR = Record::HelloResult;

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000'000'000;
// Starting at 100 s leaves room to step the clock back by 10 s below without the unsigned time
// wrapping.
constexpr uint64_t t0 = 100 * s;

const PeerFingerprint macPrint = filled(0xA0), iPadPrint = filled(0xB0);
const std::vector<uint8_t> binding(32, 3);

std::vector<uint8_t> bytesOf(const Record& record) {
    return record.encode();
}

// The records the session sent, in order.
std::vector<Record> sent(const Session::Events& events) {
    std::vector<Record> out;
    for (const auto& event : events) {
        if (const auto* send = std::get_if<E::Send>(&event.value)) {
            out.push_back(Record::decode(send->bytes));
        }
    }
    return out;
}

// Closed has to be the last event, so that one alone is read. Anything else there gives nullopt
// and fails the comparison.
std::optional<Reason> closedWith(const Session::Events& events) {
    if (events.empty()) return std::nullopt;
    if (const auto* closed = std::get_if<E::Closed>(&events.back().value)) return closed->reason;
    return std::nullopt;
}

Reason protocolError(const std::string& text) {
    return Reason{Reason::ProtocolError{text}};
}

// Attaching with the trusted flag true lets the hello go straight to admission without pairing.
// The handshake's 5 s count from the time given here.
Session trustedSession(uint64_t now = t0, int64_t localLimit = 1200) {
    Session session(now, localLimit);
    session.attach(PairingChannel{macPrint, iPadPrint, binding}, true);
    return session;
}

// A trusted session through hello and admission at t0.
Session establishedSession(uint8_t version = 7) {
    Session session = trustedSession();
    // The iPad offers 1 up to the given version, so that version is the one agreed as long as it
    // is at most 7.
    session.receiveControl(bytesOf(Record{Record::Hello{{1, version}, 1200}}), t0);
    // Admission also sends ping 1 at t0. Tests that use this session start with one ping
    // outstanding and the next due at t0 + 1 s.
    session.admissionVerdict(true, t0);
    return session;
}

}  // namespace

// One hello per case, which leads either to a request for admission or to a refusing hello-ack
// with a close.
TEST(LinkServerSession, NegotiatesOrRefusesTheHello) {
    struct Case {
        const char* name;
        bool trusted;
        VersionRange mac;
        int64_t localLimit;
        Record::Hello hello;
        std::optional<LinkNegotiated> negotiated;  // else the refusal below
        HR result;
        // The range sent back in a refusal. It is not always the Mac's own: an iPad too old to
        // pair is told 2 to 7 by a Mac that speaks 1 to 7.
        VersionRange ackRange;
    };
    // The agreed limit is the smaller of the two sides, capped at 1200: 5000 against 1500 gives
    // 1200. The smallest usable limit is 56, so 55 from the iPad or 40 on the Mac is refused.
    // Pairing needs at least version 2, so an untrusted iPad that speaks just version 1 gets
    // versionUnsupported, but a Mac limited to version 1 answers pairingRequired.
    const Case cases[] = {
        {"highest common", true, {1, 7}, 1200, {{1, 9}, 1200}, LinkNegotiated{7, 1200}, {}, {}},
        {"iPad older", true, {1, 7}, 1200, {{1, 4}, 900}, LinkNegotiated{4, 900}, {}, {}},
        {"local limit clamped",
         true,
         {1, 7},
         5000,
         {{1, 7}, 1500},
         LinkNegotiated{7, 1200},
         {},
         {}},
        {"smallest limit", true, {1, 7}, 1200, {{1, 7}, 56}, LinkNegotiated{7, 56}, {}, {}},
        {"no common version",
         true,
         {1, 7},
         1200,
         {{8, 9}, 1200},
         {},
         HR::versionUnsupported,
         {1, 7}},
        {"Mac newer than iPad",
         true,
         {3, 7},
         1200,
         {{1, 2}, 1200},
         {},
         HR::versionUnsupported,
         {3, 7}},
        {"limit too small", true, {1, 7}, 1200, {{1, 7}, 55}, {}, HR::datagramTooSmall, {1, 7}},
        {"local limit too small",
         true,
         {1, 7},
         40,
         {{1, 7}, 1200},
         {},
         HR::datagramTooSmall,
         {1, 7}},
        {"untrusted and cannot pair",
         false,
         {1, 7},
         1200,
         {{1, 1}, 1200},
         {},
         HR::versionUnsupported,
         {2, 7}},
        {"untrusted", false, {1, 7}, 1200, {{1, 7}, 1200}, {}, HR::pairingRequired, {1, 7}},
        {"untrusted, Mac cannot pair",
         false,
         {1, 1},
         1200,
         {{1, 1}, 1200},
         {},
         HR::pairingRequired,
         {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(t0, c.localLimit, c.mac);
        session.attach(PairingChannel{macPrint, iPadPrint, binding}, c.trusted);
        const auto events = session.receiveControl(bytesOf(Record{c.hello}), t0 + ms);
        if (c.negotiated) {
            // A good hello sends nothing yet. The hello-ack waits for the admission verdict, since
            // that can still refuse the iPad as busy.
            EXPECT_EQ(events, (Session::Events{E{E::RequestAdmission{*c.negotiated}}}));
            EXPECT_EQ(session.state().value,
                      Session::State::Value{Session::State::AwaitingAdmission{*c.negotiated}});
            continue;
        }
        // A refused hello sends only its hello-ack, never a goodbye.
        ASSERT_EQ(
            sent(events),
            (std::vector<Record>{Record{Record::HelloAck{c.result, std::nullopt, c.ackRange, 0}}}));
        // The close reason repeats the result and the range that went out in the hello-ack.
        EXPECT_EQ(closedWith(events), (Reason{Reason::Refused{c.result, c.ackRange}}));
        EXPECT_TRUE(session.isClosed());
    }
}

// The admission verdict is the second half of the handshake. It either establishes the link or
// refuses the hello that was acceptable until then.
TEST(LinkServerSession, AdmissionEstablishesAndPingsAtOnceOrRefusesAsBusy) {
    Session session = trustedSession();
    session.receiveControl(bytesOf(Record{Record::Hello{{1, 9}, 1200}}), t0);
    // While the verdict is pending, no ping goes out.
    EXPECT_TRUE(session.tick(t0 + ms).empty());
    const auto events = session.admissionVerdict(true, t0 + 2 * ms);
    // The order is hello-ack, Established, ping. The iPad has to learn the agreed version before
    // any other record reaches it.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], (E{E::Established{{7, 1200}}}));
    EXPECT_EQ(sent(events), (std::vector<Record>{
                                Record{Record::HelloAck{HR::accepted, 7, {1, 7}, 1200}},
                                Record{Record::Ping{1, t0 + 2 * ms}},
                            }));
    EXPECT_EQ(session.negotiated(), (LinkNegotiated{7, 1200}));
    EXPECT_EQ(session.metrics().negotiatedDatagramPayload, 1200);
    // A second verdict finds no pending admission and changes nothing.
    EXPECT_TRUE(session.admissionVerdict(true, t0 + 3 * ms).empty());

    Session busy = trustedSession();
    busy.receiveControl(bytesOf(Record{Record::Hello{{1, 7}, 1200}}), t0);
    // The busy refusal looks like a refused hello: a hello-ack without a version and with limit 0,
    // then the close, and no goodbye.
    const auto refused = busy.admissionVerdict(false, t0);
    EXPECT_EQ(sent(refused), (std::vector<Record>{Record{
                                 Record::HelloAck{HR::controllerBusy, std::nullopt, {1, 7}, 0}}}));
    EXPECT_EQ(closedWith(refused), (Reason{Reason::Refused{HR::controllerBusy, {1, 7}}}));
}

// Follows the ping timing and the rule that a pong counts as a round trip when both its id and its
// send time match an outstanding ping.
TEST(LinkServerSession, PingsEverySecondAndMeasuresMatchingPongs) {
    Session session = establishedSession();  // ping 1 at t0
    // The iPad's ping is answered with its own id and time.
    EXPECT_EQ(sent(session.receiveControl(bytesOf(Record{Record::Ping{9, 77}}), t0 + 10 * ms)),
              (std::vector<Record>{Record{Record::Pong{9, 77}}}));

    session.receiveControl(bytesOf(Record{Record::Pong{1, t0}}), t0 + 30 * ms);
    // Ping 1 left at t0 and its pong came at t0 + 30 ms. The match also takes the ping off the
    // outstanding list.
    EXPECT_EQ(session.metrics().rtt.latest, 30 * ms);
    EXPECT_TRUE(session.pings().outstanding.empty());

    // The first ping went out at t0, so the next is due at 1000 ms and nothing happens at 999.
    EXPECT_TRUE(session.tick(t0 + 999 * ms).empty());
    // Late ticks move the cadence: the next ping is due 1 s after the one just sent.
    EXPECT_EQ(sent(session.tick(t0 + 1050 * ms)),
              (std::vector<Record>{Record{Record::Ping{2, t0 + 1050 * ms}}}));
    EXPECT_TRUE(session.tick(t0 + 2049 * ms).empty());
    // The ping sent at 1050 ms puts the next one at 2050, not at 2000.
    EXPECT_EQ(sent(session.tick(t0 + 2050 * ms)).size(), 1u);

    // A pong with the right id but another send time is no round trip.
    session.receiveControl(bytesOf(Record{Record::Pong{2, t0 + 1051 * ms}}), t0 + 2100 * ms);
    // Ping 2 was sent at 1050 ms and this pong claims 1051, so it is counted as unmatched and the
    // samples stay at the one from ping 1.
    EXPECT_EQ(session.metrics().unmatchedPongs, 1u);
    EXPECT_EQ(session.metrics().rtt.samples, 1u);
}

// The list of outstanding pings is bounded, so an iPad that does not send pongs cannot make it
// grow.
TEST(LinkServerSession, KeepsFourPingsAndCountsAPongForADroppedOneAsUnmatched) {
    Session session = establishedSession();  // ping 1 at t0
    uint64_t now = t0;
    // The four ticks send pings 2 to 5. With ping 1 from admission that makes five, so the oldest
    // is dropped and 2 to 5 remain.
    for (int i = 0; i < 4; ++i) {
        now += s;
        session.receiveControl(bytesOf(Record{Record::Ping{0, 0}}), now);  // keeps it alive
        session.tick(now);
    }
    ASSERT_EQ(session.pings().outstanding.size(), 4u);
    EXPECT_EQ(session.pings().outstanding.front().id, 2u);
    // This pong has the right id and time for ping 1, but that ping has already left the list, so
    // no round trip is measured.
    session.receiveControl(bytesOf(Record{Record::Pong{1, t0}}), now);
    EXPECT_EQ(session.metrics().unmatchedPongs, 1u);
    EXPECT_EQ(session.metrics().rtt.samples, 0u);

    // Ping ids wrap to 0 after the largest.
    PingBook book;
    // Sets the counter directly, since getting there by ticks would take over four billion pings.
    book.nextID = UINT32_MAX;
    EXPECT_EQ(book.makePing(5).id, UINT32_MAX);
    EXPECT_EQ(book.makePing(6).id, 0u);
}

// Covers both clocks: 5 s from the start for the handshake, and 5 s since the iPad's last record
// once established.
TEST(LinkServerSession, TimesOutTheHandshakeAndTheSilentLink) {
    Session waiting = trustedSession();
    EXPECT_TRUE(waiting.tick(t0 + 5 * s - 1).empty());
    // At exactly 5 s the session closes; one nanosecond before, it did not.
    const auto late = waiting.tick(t0 + 5 * s);
    EXPECT_EQ(sent(late), (std::vector<Record>{Record{Record::Goodbye{Goodbye::timeout}}}));
    EXPECT_EQ(closedWith(late), (Reason{Reason::HandshakeTimeout{}}));
    // The session is already closed, so no second goodbye goes out.
    EXPECT_TRUE(waiting.tick(t0 + 6 * s).empty());

    // A clock that goes backwards never times out.
    Session backwards = trustedSession();
    // With unsigned times a plain now minus start would wrap to a huge number here and look like a
    // timeout.
    EXPECT_TRUE(backwards.tick(t0 - 10 * s).empty());

    // Established: the Mac's own pings keep nothing alive; the iPad's records do.
    Session session = establishedSession();
    // This is the iPad's last record, so the limit moves to 2 s + 5 s = 7 s. The tick at 6 s is
    // still in time.
    session.receiveControl(bytesOf(Record{Record::Ping{1, 1}}), t0 + 2 * s);
    session.tick(t0 + 3 * s);
    session.tick(t0 + 6 * s);
    EXPECT_FALSE(session.isClosed());
    const auto silent = session.tick(t0 + 7 * s);
    EXPECT_EQ(sent(silent), (std::vector<Record>{Record{Record::Goodbye{Goodbye::timeout}}}));
    EXPECT_EQ(closedWith(silent), (Reason{Reason::ControlTimeout{}}));
}

// Three ways to close: the peer's goodbye, a local close and a lost transport. Each leaves its own
// reason.
TEST(LinkServerSession, ClosesOnGoodbyesTransportAndItsOwnWord) {
    Session peer = establishedSession();
    auto chunk = bytesOf(Record{Record::Goodbye{Goodbye::userDisconnect}});
    const auto ping = bytesOf(Record{Record::Ping{4, 4}});
    // The ping rides in the same chunk behind the goodbye. It must get no pong, because the
    // records after a goodbye are dropped.
    chunk.insert(chunk.end(), ping.begin(), ping.end());
    const auto events = peer.receiveControl(chunk, t0 + ms);
    EXPECT_EQ(events, (Session::Events{
                          E{E::Closed{Reason{Reason::PeerGoodbye{Goodbye::userDisconnect}}}}}));

    Session local = establishedSession();
    const auto closing = local.close(Goodbye::replaced);
    EXPECT_EQ(sent(closing), (std::vector<Record>{Record{Record::Goodbye{Goodbye::replaced}}}));
    EXPECT_EQ(closedWith(closing), (Reason{Reason::Local{Goodbye::replaced}}));
    // From here on each call meets a closed session and must return nothing. The state checked at
    // the end still holds the first reason, so a later close or transport loss does not replace
    // it.
    EXPECT_TRUE(local.close(Goodbye::shutdown).empty());
    EXPECT_TRUE(local.transportClosed("gone").empty());
    EXPECT_TRUE(local.receiveControl(ping, t0 + 2 * ms).empty());
    EXPECT_TRUE(local.tick(t0 + 10 * s).empty());
    EXPECT_FALSE(local.commandRecord(std::vector<uint8_t>{1}).has_value());
    EXPECT_EQ(local.state().value, Session::State::Value{Session::State::Closed{
                                       Reason{Reason::Local{Goodbye::replaced}}}});

    Session transport = trustedSession();
    // Just Closed, without a goodbye, since the transport that would carry it is gone.
    EXPECT_EQ(transport.transportClosed("connection reset"),
              (Session::Events{E{E::Closed{Reason{Reason::Transport{"connection reset"}}}}}));
}

// A record that is valid in itself but comes at the wrong stage ends the link with a protocolError
// goodbye, and the text names the record.
TEST(LinkServerSession, RefusesRecordsOutOfPlaceAndBrokenStreams) {
    struct Case {
        const char* name;
        bool established;
        Record record;
        std::string text;
    };
    const Case cases[] = {
        {"second hello", true, Record{Record::Hello{{1, 7}, 1200}}, "unexpected hello record"},
        {"hello-ack", true, Record{Record::HelloAck{HR::accepted, 7, {1, 7}, 1200}},
         "unexpected helloAck record"},
        {"command before the link", false, Record{Record::Command{{1, 2}}},
         "unexpected command record"},
        {"pong before the link", false, Record{Record::Pong{1, t0}}, "unexpected pong record"},
        {"ping before the link", false, Record{Record::Ping{1, t0}}, "unexpected ping record"},
        {"pair proof out of turn", true, Record{Record::PairProof{std::vector<uint8_t>(32, 1)}},
         "unexpected pairProof record"},
        {"pair request after the hello", true,
         Record{PairRequest{{2, 7}, PairingMethod::code, std::vector<uint8_t>(32, 1)}},
         "unexpected pairRequest record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = c.established ? establishedSession() : trustedSession();
        // The hello without a verdict leaves the session waiting for admission. The cases before
        // the link test that stage, not the first wait for a hello.
        if (!c.established)
            session.receiveControl(bytesOf(Record{Record::Hello{{1, 7}, 1200}}), t0);
        const auto events = session.receiveControl(bytesOf(c.record), t0 + ms);
        EXPECT_EQ(sent(events),
                  (std::vector<Record>{Record{Record::Goodbye{Goodbye::protocolError}}}));
        EXPECT_EQ(closedWith(events), protocolError(c.text));
    }

    // The records before a broken header still count; then the stream's error closes the link.
    Session session = establishedSession();
    auto chunk = bytesOf(Record{Record::Command{{7}}});
    // 0xEE is no known record type, so decoding fails after the command has been read in full.
    chunk.insert(chunk.end(), {0xEE, 0, 1, 0});
    const auto events = session.receiveControl(chunk, t0 + ms);
    // The command still reaches the caller first; then come the goodbye and the close.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (E{E::Command{{7}}}));
    EXPECT_EQ(closedWith(events),
              protocolError("control stream: " + LinkWireError::unknownType(0xEE).text()));
    // The two are the hello from the setup and the command. The broken record is not counted.
    EXPECT_EQ(session.metrics().controlReceived, 2u);
}

// Commands pass through as plain bytes. Outgoing ones are returned encoded for the caller to send,
// not as a Send event.
TEST(LinkServerSession, CarriesCommandsBothWaysOnlyOnAnEstablishedLink) {
    Session waiting = trustedSession();
    // The hello has not even arrived here, so there is no link to carry a command.
    EXPECT_FALSE(waiting.commandRecord(std::vector<uint8_t>{1}).has_value());

    Session session = establishedSession();
    EXPECT_EQ(session.receiveControl(bytesOf(Record{Record::Command{{1, 2, 3}}}), t0 + ms),
              (Session::Events{E{E::Command{{1, 2, 3}}}}));
    // A command holds 1 to 256 bytes. The largest size is encoded, while 257 bytes and an empty
    // command give nullopt.
    const std::vector<uint8_t> largest(256, 9);
    EXPECT_EQ(session.commandRecord(largest), bytesOf(Record{Record::Command{largest}}));
    EXPECT_FALSE(session.commandRecord(std::vector<uint8_t>(257, 9)).has_value());
    EXPECT_FALSE(session.commandRecord(std::vector<uint8_t>{}).has_value());
}
