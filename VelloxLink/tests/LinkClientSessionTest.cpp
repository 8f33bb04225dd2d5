/*
 * Runs the iPad's client session against a real server session in memory, and in places against
 * hand-made records, through joining, pairing, timeouts, pen traffic and path probes. The sessions
 * do no I/O: each call returns events, and Wire passes the sends across and answers the questions
 * that the app around a session would. One call into Wire therefore plays a whole exchange until
 * neither side has more to say. Time is an argument in nanoseconds, so timeouts are tested to the
 * exact tick. A session has to be started, and for pen samples and commands also established,
 * before it produces anything.
 */
#include "VelloxLink/LinkClientSession.h"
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
using Client = LinkClientSession;
using Server = LinkServerSession;
using CE = Client::Event;
using SE = Server::Event;
using Reason = LinkCloseReason;
using Goodbye = Record::GoodbyeReason;

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000'000'000;
// Sessions start at this moment, and the tests write later times as offsets from it.
constexpr uint64_t t0 = 100 * s;

const PeerFingerprint macPrint = filled(0xA0), iPadPrint = filled(0xB0);
// The binding is 32 bytes and must be the same at both ends. One of 31 bytes is refused as no
// binding at all.
const std::vector<uint8_t> binding(32, 3), iPadNonce(32, 1), macNonce(32, 2);
// Each end names its own fingerprint first and its peer's second, so the two channels mirror each
// other.
const PairingChannel onMac{macPrint, iPadPrint, binding};
const PairingChannel onIPad{iPadPrint, macPrint, binding};

// A pen packet is 36 bytes with its kind at offset 8. Kind 2 serves as the lift, which can also go
// over the control stream.
std::vector<uint8_t> packet(uint8_t kind = 1) {
    std::vector<uint8_t> bytes(36, 0x11);
    bytes[8] = kind;
    return bytes;
}

// Looks only at the last event, so a close followed by anything else counts as not closed. An
// empty list gives nullopt too.
template <typename Events> std::optional<Reason> closedWith(const Events& events) {
    using Closed =
        std::conditional_t<std::is_same_v<Events, Client::Events>, CE::Closed, SE::Closed>;
    if (events.empty()) return std::nullopt;
    if (const auto* closed = std::get_if<Closed>(&events.back().value)) return closed->reason;
    return std::nullopt;
}

// Decodes the records among the events in sending order and skips the other events. Nothing is
// delivered, so a test can use it to let a record get lost.
template <typename Events> std::vector<Record> sent(const Events& events) {
    using Send = std::conditional_t<std::is_same_v<Events, Client::Events>, CE::Send, SE::Send>;
    std::vector<Record> out;
    for (const auto& event : events) {
        if (const auto* send = std::get_if<Send>(&event.value)) {
            out.push_back(Record::decode(send->bytes));
        }
    }
    return out;
}

// Both halves of one link in memory: every record one sends is handed to the other at once, as
// the QUIC transports would, and the server's questions are answered by the test's own rules.
struct Wire {
    Client client;
    Server server;
    // Deliveries use this time. A test that moves time on without tick() has to set it before
    // passing events along.
    uint64_t now = t0;
    // The answer given when the server asks whether to admit the iPad. False makes it report a
    // busy controller.
    bool admit = true;
    std::optional<PairingKey> key;  // the pairing secret both sides share
    // Each event is logged before it is acted on, so whatever it sets off comes after it in these
    // lists.
    std::vector<CE::Value> clientSaw;
    std::vector<SE::Value> serverSaw;

    explicit Wire(bool trusted, VersionRange iPad = {1, 7}, VersionRange mac = {1, 7})
        : client(iPad, 1200), server(t0, 1200, mac) {
        // The server is ready from here on, while the client stays idle until a test starts it.
        server.attach(onMac, trusted);
    }

    // Handles the client's events. This and toClient() call each other, so the replies to one
    // event are played out in full before the next event in the list is looked at.
    void toServer(const Client::Events& events) {
        for (const auto& event : events) {
            clientSaw.push_back(event.value);
            if (const auto* send = std::get_if<CE::Send>(&event.value)) {
                toClient(server.receiveControl(send->bytes, now));
            } else if (const auto* sign = std::get_if<CE::SignPairing>(&event.value)) {
                // Without a key there is nothing to sign with, and nullopt tells the client so.
                // The client's answer is again a list of client events, hence toServer().
                toServer(client.signPairing(key ? std::optional(key->proof(sign->transcript))
                                                : std::nullopt));
            } else if (const auto* confirmed = std::get_if<CE::PairingConfirmed>(&event.value)) {
                // The key is set by now, because the server confirms only after checking a proof
                // made with it.
                toServer(client.complete(
                    key->verifyConfirmation(confirmed->confirmation, confirmed->transcript)
                        ? PairingCompletion::paired(TrustRecord(macPrint, TrustOrigin::code, "Mac"))
                        : PairingCompletion::badConfirmation()));
            } else if (const auto* allowed = std::get_if<CE::AllowConfirmed>(&event.value)) {
                // Allowing needs no shared key: the transcript itself checks the Mac's
                // confirmation.
                toServer(client.complete(
                    allowed->transcript.verifyMacAcceptance(allowed->confirmation)
                        ? PairingCompletion::paired(TrustRecord(macPrint, TrustOrigin::code, "Mac"))
                        : PairingCompletion::badConfirmation()));
            }
        }
    }

    // Handles the server's events in the same way, standing in for the Mac's app where the server
    // asks something.
    void toClient(const Server::Events& events) {
        for (const auto& event : events) {
            serverSaw.push_back(event.value);
            if (const auto* send = std::get_if<SE::Send>(&event.value)) {
                toServer(client.receiveControl(send->bytes, now));
            } else if (const auto* asked = std::get_if<SE::RequestAdmission>(&event.value)) {
                (void)asked;
                toClient(server.admissionVerdict(admit, now));
            } else if (std::holds_alternative<SE::PairingRequested>(event.value)) {
                // Having a key decides whether the Mac offers pairing at all. Without one the
                // request is refused and no proof is ever asked for.
                toClient(server.answerPairingRequest(
                    key ? PairingAvailability::open() : PairingAvailability::noOffer(), macNonce));
            } else if (const auto* verify = std::get_if<SE::VerifyPairing>(&event.value)) {
                // Acceptance carries both the Mac's confirmation, which the iPad checks in turn,
                // and the trust record for the iPad.
                toClient(server.deliverPairingVerdict(
                    key->verifyProof(verify->proof, verify->transcript)
                        ? PairingVerdict::accepted(
                              key->confirmation(verify->transcript),
                              TrustRecord(iPadPrint, TrustOrigin::code, "iPad"))
                        : PairingVerdict::refused(PairResult::wrongCode(4))));
            } else if (std::holds_alternative<SE::AllowRequested>(event.value)) {
                // Here nullopt means no refusal, so the server goes on to the challenge and the
                // prompt.
                toClient(server.answerAllowRequest(std::nullopt, macNonce));
            }
        }
    }

    void tick(uint64_t at) {
        now = at;
        // The server's tick and everything it leads to are finished before the client ticks at the
        // same time.
        toClient(server.tick(now));
        toServer(client.tick(now));
    }
};

}  // namespace

TEST(LinkClientSession, EstablishesWithTheMacAndPingsBothWays) {
    // The iPad offers up to version 9 and the Mac up to 7, so both must settle on 7.
    Wire wire(true, {1, 9});
    wire.toServer(wire.client.startPairing(t0, std::nullopt));
    EXPECT_EQ(wire.client.negotiated(), (LinkNegotiated{7, 1200}));
    EXPECT_EQ(wire.server.negotiated(), (LinkNegotiated{7, 1200}));
    // Each side's first ping came back at once.
    EXPECT_EQ(wire.client.metrics().rtt.samples, 1u);
    EXPECT_EQ(wire.server.metrics().rtt.samples, 1u);

    // A hundred ticks of 100 ms cover 10 s, longer than the 3 s of silence that would close the
    // link. The server ends with 11 samples: the first ping and one for each second after it.
    for (uint64_t at = t0 + 100 * ms; at <= t0 + 10 * s; at += 100 * ms)
        wire.tick(at);
    EXPECT_FALSE(wire.client.isClosed());
    EXPECT_FALSE(wire.server.isClosed());
    EXPECT_EQ(wire.server.metrics().rtt.samples, 11u);
    EXPECT_EQ(wire.client.metrics().unmatchedPongs + wire.server.metrics().unmatchedPongs, 0u);

    // Commands both ways.
    const std::vector<uint8_t> message = {'V', 'L', 'X', 'S', 1};
    // A command record exists only on an established link, so the result can be dereferenced here.
    wire.toClient(wire.server.receiveControl(*wire.client.commandRecord(message), wire.now));
    EXPECT_EQ(wire.serverSaw.back(), SE::Value{SE::Command{message}});
    wire.toServer(wire.client.receiveControl(*wire.server.commandRecord(message), wire.now));
    EXPECT_EQ(wire.clientSaw.back(), CE::Value{CE::Command{message}});

    // Goodbye with its reason on both sides.
    wire.toClient(wire.server.close(Goodbye::replaced));
    EXPECT_EQ(wire.client.state().value, Client::State::Value{Client::State::Closed{
                                             Reason{Reason::PeerGoodbye{Goodbye::replaced}}}});
}

TEST(LinkClientSession, LearnsWhyTheMacRefusedItsHello) {
    struct Case {
        const char* name;
        bool trusted;
        VersionRange iPad;
        VersionRange mac;
        bool admit;
        Record::HelloResult result;
        // The version range that the refusal reports back, which is not always the Mac's full
        // range.
        VersionRange ackRange;
    };
    // The old iPad is refused for its version although it is also not paired. Version 1 cannot
    // pair, so the range it is told starts at 2 and not at 1.
    const Case cases[] = {
        {"no common version",
         true,
         {8, 9},
         {1, 7},
         true,
         Record::HelloResult::versionUnsupported,
         {1, 7}},
        {"old iPad", false, {1, 1}, {1, 7}, true, Record::HelloResult::versionUnsupported, {2, 7}},
        {"not paired", false, {1, 7}, {1, 7}, true, Record::HelloResult::pairingRequired, {1, 7}},
        {"another iPad has the pen",
         true,
         {1, 7},
         {1, 7},
         false,
         Record::HelloResult::controllerBusy,
         {1, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wire wire(c.trusted, c.iPad, c.mac);
        wire.admit = c.admit;
        wire.toServer(wire.client.startPairing(t0, std::nullopt));
        // Both ends must close with the same reason, down to the range carried in the ack.
        const Reason reason{Reason::Refused{c.result, c.ackRange}};
        EXPECT_EQ(wire.client.state().value, Client::State::Value{Client::State::Closed{reason}});
        EXPECT_EQ(wire.server.state().value, Server::State::Value{Server::State::Closed{reason}});
    }
}

TEST(LinkClientSession, RefusesAHelloAckOutsideItsOffer) {
    struct Case {
        const char* name;
        Record::HelloAck ack;
    };
    // The first ack picks version 8 from a client that offered at most 7, and its own wider range
    // does not excuse that. The second exceeds the offered datagram limit of 1200 by one byte.
    const Case cases[] = {
        {"version above", {Record::HelloResult::accepted, 8, {1, 9}, 1200}},
        {"limit above its own", {Record::HelloResult::accepted, 7, {1, 7}, 1201}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client({1, 7}, 1200);
        client.startPairing(t0, std::nullopt);
        const auto events = client.receiveControl(Record{c.ack}.encode(), t0 + ms);
        // The client says goodbye before it closes, so the Mac learns of the error too.
        EXPECT_EQ(sent(events),
                  (std::vector<Record>{Record{Record::Goodbye{Goodbye::protocolError}}}));
        EXPECT_EQ(closedWith(events),
                  (Reason{Reason::ProtocolError{"hello-ack outside what this iPad offered"}}));
    }
}

TEST(LinkClientSession, TimesOutLikeItsMac) {
    Client waiting;
    EXPECT_TRUE(waiting.tick(t0).empty());  // idle
    waiting.startPairing(t0, std::nullopt);
    // One nanosecond before the 5 s are up the client still waits. At exactly 5 s it gives up.
    EXPECT_TRUE(waiting.tick(t0 + 5 * s - 1).empty());
    EXPECT_EQ(closedWith(waiting.tick(t0 + 5 * s)), (Reason{Reason::HandshakeTimeout{}}));

    // Established, the iPad gives up after 3 s of silence.
    Wire wire(true);
    wire.toServer(wire.client.startPairing(t0, std::nullopt));
    // The ping is only decoded and never delivered, so no pong comes back and the silence still
    // counts from t0.
    EXPECT_EQ(sent(wire.client.tick(t0 + 2 * s)).size(), 1u);  // a ping the Mac never sees
    const auto silent = wire.client.tick(t0 + 3 * s);
    EXPECT_EQ(sent(silent), (std::vector<Record>{Record{Record::Goodbye{Goodbye::timeout}}}));
    EXPECT_EQ(closedWith(silent), (Reason{Reason::ControlTimeout{}}));
}

TEST(LinkClientSession, PairsByCodeWithTheMacThenJoins) {
    Wire wire(false);
    // The key has to be in place before the start, since the whole pairing runs inside the next
    // call.
    wire.key.emplace(PairingMethod::code, std::vector<uint8_t>{1, 2, 3, 4});
    wire.toServer(
        wire.client.startPairing(t0, PairingStart{PairingMethod::code, iPadNonce, onIPad}));
    // The server was attached as untrusted, so this trust comes from the pairing alone.
    EXPECT_TRUE(wire.server.peerTrusted());
    EXPECT_EQ(wire.client.negotiated(), (LinkNegotiated{7, 1200}));
    EXPECT_EQ(wire.server.negotiated(), (LinkNegotiated{7, 1200}));
    // The whole log is searched because joining the link adds further events after Paired.
    EXPECT_NE(std::find(wire.clientSaw.begin(), wire.clientSaw.end(),
                        CE::Value{CE::Paired{TrustRecord(macPrint, TrustOrigin::code, "Mac")}}),
              wire.clientSaw.end());

    // The Mac offers no pairing: refused at the request, nothing sent by the iPad.
    Wire closedOffer(false);
    closedOffer.toServer(
        closedOffer.client.startPairing(t0, PairingStart{PairingMethod::code, iPadNonce, onIPad}));
    EXPECT_EQ(closedOffer.client.state().value,
              Client::State::Value{
                  Client::State::Closed{Reason{Reason::PairingRefused{PairResult::noOffer()}}}});
    EXPECT_EQ(closedOffer.clientSaw.size(), 2u);  // the pair request and the close: no goodbye
}

TEST(LinkClientSession, FailsPairingItCannotFinish) {
    struct Case {
        const char* name;
        VersionRange versions;
        std::vector<uint8_t> channelBinding;
        std::string text;
    };
    // The first client knows no version above 1. The second has a binding one byte short of 32.
    const Case cases[] = {
        {"too old", {1, 1}, binding, "this build cannot pair"},
        {"no binding", {1, 7}, std::vector<uint8_t>(31, 3), "no TLS channel binding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(c.versions, 1200);
        const auto events = client.startPairing(
            t0,
            PairingStart{PairingMethod::qr, iPadNonce, {iPadPrint, macPrint, c.channelBinding}});
        // The close comes straight from startPairing(), before any record has arrived.
        EXPECT_EQ(closedWith(events), (Reason{Reason::PairingFailed{c.text}}));
    }
    // Version 6 is not enough to ask to be allowed, while the sessions that offer 7 can.
    Client old({1, 6}, 1200);
    EXPECT_EQ(closedWith(old.startAllow(t0, AllowStart{iPadNonce, "iPad", onIPad})),
              (Reason{Reason::PairingFailed{"this build cannot ask to be allowed"}}));

    // No ticket fits this Mac: the iPad cannot prove anything.
    const auto challenged = [] {
        // Brings a client to the point where it has the Mac's challenge and waits for a signature.
        Client client;
        client.startPairing(t0, PairingStart{PairingMethod::code, iPadNonce, onIPad});
        client.receiveControl(Record{Record::PairChallenge{7, macNonce}}.encode(), t0);
        return client;
    };
    Client noTicket = challenged();
    EXPECT_EQ(closedWith(noTicket.signPairing(std::nullopt)),
              (Reason{Reason::PairingFailed{"no pairing ticket for this Mac"}}));

    // A wrong code: the Mac's refusal closes the iPad's side without a goodbye.
    Client wrong = challenged();
    // Any 32 bytes will do as a proof here, as the client sends it on without checking it.
    wrong.signPairing(std::vector<uint8_t>(32, 9));
    const auto refused = wrong.receiveControl(Record{PairResult::wrongCode(3)}.encode(), t0);
    EXPECT_TRUE(sent(refused).empty());
    EXPECT_EQ(closedWith(refused), (Reason{Reason::PairingRefused{PairResult::wrongCode(3)}}));

    // A confirmation that does not check out ends the pairing with the completion's name.
    Client confirming = challenged();
    confirming.signPairing(std::vector<uint8_t>(32, 9));
    // The confirmation is filler as well. The session leaves the check to its caller, who reports
    // the result through complete().
    confirming.receiveControl(Record{PairResult::accepted(std::vector<uint8_t>(32, 7))}.encode(),
                              t0);
    EXPECT_EQ(closedWith(confirming.complete(PairingCompletion::badConfirmation())),
              (Reason{Reason::PairingFailed{"badConfirmation"}}));
}

TEST(LinkClientSession, IsAllowedWhenBothUsersConfirm) {
    // Either user may confirm first, and both orders must end in the same established link.
    for (const bool iPadFirst : {true, false}) {
        SCOPED_TRACE(iPadFirst ? "iPad's user first" : "Mac's user first");
        Wire wire(false);
        wire.toServer(wire.client.startAllow(t0, AllowStart{iPadNonce, "  Anna's iPad", onIPad}));
        ASSERT_EQ(wire.serverSaw.size(), 3u);  // allow requested, challenge, prompt
        // These are references into the event logs. The next delivery may grow the vectors and
        // leave them dangling, so they are used before the tick below.
        const auto& prompt = std::get<SE::AllowPrompt>(wire.serverSaw.back());
        const auto& shown = std::get<CE::AllowCode>(wire.clientSaw.back());
        EXPECT_EQ(prompt.code, shown.code);  // both screens show the same code

        wire.tick(t0 + 1500 * ms);  // the iPad pings while the prompt is up
        if (iPadFirst) {
            // The iPad's confirmation alone does not finish the exchange. The Mac's user decides a
            // second later.
            wire.toServer(wire.client.confirmAllowCode(t0 + 2 * s));
            wire.now = t0 + 3 * s;
            wire.toClient(wire.server.decideAllow(std::nullopt, wire.now));
        } else {
            wire.now = t0 + 2 * s;
            wire.toClient(wire.server.decideAllow(std::nullopt, wire.now));
            wire.tick(t0 + 2600 * ms);  // an iPad ping crosses the Mac's answer
            EXPECT_FALSE(wire.server.isClosed());
            // The Mac has already agreed, so this last confirmation completes the link.
            wire.toServer(wire.client.confirmAllowCode(t0 + 3 * s));
        }
        EXPECT_EQ(wire.client.negotiated(), (LinkNegotiated{7, 1200}));
        EXPECT_EQ(wire.server.negotiated(), (LinkNegotiated{7, 1200}));
    }

    Wire declined(false);
    declined.toServer(declined.client.startAllow(t0, AllowStart{iPadNonce, "iPad", onIPad}));
    // A result in place of nullopt is a refusal, and the iPad closes with that same result.
    declined.toClient(declined.server.decideAllow(AllowResult::declined(), t0 + s));
    EXPECT_EQ(declined.client.state().value, Client::State::Value{Client::State::Closed{Reason{
                                                 Reason::AllowRefused{AllowResult::declined()}}}});
}

TEST(LinkClientSession, SendsPenSamplesWithEarlierCopiesThatFitAndAreRecent) {
    Wire wire(true);
    wire.toServer(wire.client.startPairing(t0, std::nullopt));
    std::vector<std::size_t> copies;
    // The last gap is 60 ms. Every earlier sample is then too old to repeat, while at 30 ms even
    // the first one, 30 ms old, still went along.
    const uint64_t sentAt[] = {t0, t0 + 10 * ms, t0 + 20 * ms, t0 + 30 * ms, t0 + 90 * ms};
    for (const uint64_t at : sentAt) {
        const auto out = wire.client.sendPen(packet(), at);
        ASSERT_TRUE(out.has_value());
        EXPECT_FALSE(out->transition.has_value());
        const auto datagram = PenDatagram::decode(out->datagram);
        // 99 marks a datagram without a history part, which is not the same as a history with no
        // copies.
        copies.push_back(datagram.history() ? datagram.history()->size() : 99);
        // The Mac takes each one in.
        const auto outcome = wire.server.receiveDatagram(out->datagram, at + 2 * ms);
        // Only the new sample is passed on, as the copies repeat samples the server already has.
        EXPECT_EQ(outcome.payloads().size(), 1u);
    }
    EXPECT_EQ(copies, (std::vector<std::size_t>{0, 1, 2, 3, 0}));
    // 0 + 1 + 2 + 3 + 0 copies make 6, counted apart from the 5 samples sent.
    EXPECT_EQ(wire.client.metrics().sender.penRepeated, 6u);
    EXPECT_EQ(wire.client.metrics().sender.penSent, 5u);

    // A lift repeats on the control stream with the same sequence number.
    const auto lift = wire.client.sendPen(packet(2), t0 + 95 * ms);
    ASSERT_TRUE(lift && lift->transition);
    const auto record = Record::decode(*lift->transition);
    // The shared number is what shows that the record and the datagram hold the same sample.
    EXPECT_EQ(
        PenDatagram::decode(std::get<Record::PenTransition>(record.value).datagram).sequence(),
        PenDatagram::decode(lift->datagram).sequence());

    // At 35 bytes the packet is one short, so nothing is sent and the refusal is counted.
    EXPECT_FALSE(wire.client.sendPen(std::vector<uint8_t>(35, 0), t0 + 96 * ms).has_value());
    EXPECT_EQ(wire.client.metrics().sender.penRefused, 1u);
}

TEST(LinkClientSession, ShapesPenSamplesToTheNegotiatedLink) {
    struct Case {
        const char* name;
        uint8_t version;
        uint16_t limit;
        bool history;  // the second datagram is format 2
        std::size_t copies;
        bool transition;  // a lift also goes reliably
    };
    // Version 2 has neither history nor reliable lifts, and version 3 adds the lifts. At version 7
    // the limit decides: 56 bytes leave no room for a history, 96 allow an empty one, and one byte
    // more admits a copy.
    const Case cases[] = {
        {"version 2", 2, 1200, false, 0, false},     {"version 3", 3, 1200, false, 0, true},
        {"smallest limit", 7, 56, false, 0, true},   {"room for no copy", 7, 96, true, 0, true},
        {"room for one copy", 7, 97, true, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client({1, 7}, 1200);
        client.startPairing(t0, std::nullopt);
        // A hand-made ack sets the version and limit directly, with no server needed. Both stay
        // within what the client offered, or it would close.
        client.receiveControl(
            Record{Record::HelloAck{Record::HelloResult::accepted, c.version, {1, 7}, c.limit}}
                .encode(),
            t0);
        // This sample gives the lift something to repeat. It is only 1 ms older, so the limit and
        // not its age decides whether it is copied.
        client.sendPen(packet(), t0 + ms);
        const auto lift = client.sendPen(packet(2), t0 + 2 * ms);
        ASSERT_TRUE(lift.has_value());
        const auto datagram = PenDatagram::decode(lift->datagram);
        EXPECT_EQ(datagram.history().has_value(), c.history);
        if (c.history) {
            EXPECT_EQ(datagram.history()->size(), c.copies);
        }
        EXPECT_LE(lift->datagram.size(), c.limit);
        EXPECT_EQ(lift->transition.has_value(), c.transition);
    }
    Client idle;
    // An idle client has no negotiated link, so it yields neither pen datagrams nor command
    // records.
    EXPECT_FALSE(idle.sendPen(packet(), t0).has_value());
    EXPECT_FALSE(idle.commandRecord(std::vector<uint8_t>{1}).has_value());
}

TEST(LinkClientSession, RecoversALostDatagramAndProbesThePath) {
    Wire wire(true);
    wire.toServer(wire.client.startPairing(t0, std::nullopt));
    wire.server.receiveDatagram(*wire.client.penDatagram(packet(), t0 + 10 * ms), t0 + 12 * ms);
    // The result is dropped, so the server first sees this sample as a copy inside the next
    // datagram.
    wire.client.penDatagram(packet(), t0 + 20 * ms);  // lost on the way
    const auto outcome =
        wire.server.receiveDatagram(*wire.client.penDatagram(packet(), t0 + 30 * ms), t0 + 32 * ms);
    // The third datagram brings its own sample and the lost second one. The first is repeated as
    // well but had already arrived, so it is not passed on again.
    EXPECT_EQ(outcome.payloads().size(), 2u);
    EXPECT_EQ(wire.server.metrics().datagrams.recovered, 1u);

    // Both sides probe after a change of network; the answers come back on the wire.
    wire.now = t0 + 500 * ms;
    wire.toClient(wire.server.networkPathChanged(wire.now));
    wire.toServer(wire.client.networkPathChanged(wire.now));
    // The probe and its answer crossed within the calls above, so neither side is still waiting
    // for one.
    EXPECT_FALSE(wire.server.probe().isOpen());
    EXPECT_FALSE(wire.client.probe().isOpen());
    EXPECT_EQ(wire.server.metrics().pathProbesAnswered, 1u);
    EXPECT_EQ(wire.client.metrics().pathProbesAnswered, 1u);
}

TEST(LinkClientSession, KeepsItsCountersFromTheLanesAndSends) {
    Client client;
    // True counts a failed pen send and false a failed control send, giving 1 and 2 below. The
    // client keeps these counts even before it is started.
    client.noteSendError(true);
    client.noteSendError(false);
    client.noteSendError(false);
    EXPECT_EQ(client.metrics().sender.penSendErrors, 1u);
    EXPECT_EQ(client.metrics().sender.controlSendErrors, 2u);
    // The sample is stored for the metrics to show, and its first value comes back as the smoothed
    // round trip time.
    client.notePath(TransportPathSample{5 * ms, 3 * ms, ms, 100, 0});
    EXPECT_EQ(client.metrics().path->smoothedRTTNanos, 5 * ms);
}
