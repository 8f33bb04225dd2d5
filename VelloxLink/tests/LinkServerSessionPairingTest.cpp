/*
 * Drives a LinkServerSession, the Mac's end of the link, through the two exchanges that can make
 * an unknown iPad trusted: pairing by code and the allow prompt. Each test hands in encoded
 * control records with explicit nanosecond times and compares the events that come back, so no
 * socket or real clock is involved. The session raises an event for each outside decision and
 * waits for the matching answer call, which ties the tests to the protocol's order: request,
 * answer, proof or reveal, then verdict. Both ends build their transcripts from the same fixed
 * fingerprints, nonces and channel binding, so the iPad's side can be computed in the test.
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

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000'000'000;
// Times are nanoseconds. Starting at 100 s instead of 0 makes a deadline that was counted from
// zero, not from the session's start, show up at once.
constexpr uint64_t t0 = 100 * s;

// The two fingerprints differ so that a transcript or commitment with the ends swapped does not
// match.
const PeerFingerprint macPrint = filled(0xA0), iPadPrint = filled(0xB0);
// Each value repeats its own byte, so a mixed-up nonce or binding compares unequal. The length
// matters too: the refusal cases below shorten the binding and the Mac's nonce to 31 bytes.
const std::vector<uint8_t> binding(32, 3), iPadNonce(32, 1), macNonce(32, 2);
// The session is not given this secret. It passes the proof out in VerifyPairing, and whoever
// holds the PairingKey checks it.
const std::vector<uint8_t> codeSecret = {0x12, 0x34, 0x56, 0x78};

std::vector<uint8_t> bytesOf(const Record& record) {
    return record.encode();
}

// Decodes the Send events in order and skips the others, so an equal list says nothing about
// further events; tests that care also check the count or the last event.
std::vector<Record> sent(const Session::Events& events) {
    std::vector<Record> out;
    for (const auto& event : events) {
        if (const auto* send = std::get_if<E::Send>(&event.value)) {
            out.push_back(Record::decode(send->bytes));
        }
    }
    return out;
}

// Looks at the last event alone, because Closed has to follow whatever the session still sends. An
// empty list or another last event gives nullopt, which fails a comparison with a reason.
std::optional<Reason> closedWith(const Session::Events& events) {
    if (events.empty()) return std::nullopt;
    if (const auto* closed = std::get_if<E::Closed>(&events.back().value)) return closed->reason;
    return std::nullopt;
}

// The channel is attached with the trusted flag false, so the peer has to pair or be allowed
// before its hello can be admitted. The binding is taken by value so that a test can pass a
// different one.
Session untrusted(std::vector<uint8_t> channelBinding = binding, VersionRange mac = {1, 7}) {
    Session session(t0, 1200, mac);
    session.attach(PairingChannel{macPrint, iPadPrint, std::move(channelBinding)}, false);
    return session;
}

// Carries iPadNonce every time, since the test needs the same nonce again to build the iPad's
// transcript.
Record pairRequest(VersionRange versions = {1, 7}) {
    return Record{PairRequest{versions, PairingMethod::code, iPadNonce}};
}

// The request carries a commitment over both fingerprints, the binding and the nonce, but not the
// nonce itself; that follows later in AllowReveal. A test can pass another nonce to commit to a
// value other than iPadNonce.
AllowRequest allowRequest(VersionRange versions = {7, 7},
                          const std::vector<uint8_t>& nonce = iPadNonce) {
    const auto commitment = AllowCommitment::make(iPadPrint, macPrint, binding, nonce);
    return AllowRequest(versions, {commitment.begin(), commitment.end()}, "Anna's iPad");
}

// An untrusted session whose allow prompt is up, the reveal having come at t0 + 1 s.
Session promptUp() {
    Session session = untrusted();
    session.receiveControl(bytesOf(Record{allowRequest()}), t0);
    // An empty refusal means go on: the session sends its challenge and waits for the reveal.
    session.answerAllowRequest(std::nullopt, macNonce);
    // The reveal's time starts the prompt's 65 s, so sessions built here expire at t0 + 1 s + 65 s
    // = t0 + 66 s.
    session.receiveControl(bytesOf(Record{Record::AllowReveal{iPadNonce}}), t0 + s);
    return session;
}

}  // namespace

// Follows one successful code exchange from the request to the admission of the hello, with the
// test playing both the iPad and the Mac's trust gate.
TEST(LinkServerSessionPairing, PairsByCodeAndThenTakesTheHello) {
    Session session = untrusted();
    EXPECT_EQ(session.receiveControl(bytesOf(pairRequest({1, 9})), t0 + ms),
              (Session::Events{E{E::PairingRequested{PairingMethod::code}}}));
    // The iPad offers 1 to 9 and the Mac 1 to 7, so the challenge names 7, the highest version
    // both know. That version also goes into the transcript.
    EXPECT_EQ(sent(session.answerPairingRequest(PairingAvailability::open(), macNonce)),
              (std::vector<Record>{Record{Record::PairChallenge{7, macNonce}}}));

    // The iPad builds the same transcript from its side of the channel and proves with the code.
    const PairingTranscript onIPad(7, PairingMethod::code, macPrint, iPadPrint, iPadNonce, macNonce,
                                   binding);
    const PairingKey key(PairingMethod::code, codeSecret);
    const auto proof = key.proof(onIPad);
    const auto asked =
        session.receiveControl(bytesOf(Record{Record::PairProof{proof}}), t0 + 2 * ms);
    // Must stop the test on a wrong count, because the next line reads the first event.
    ASSERT_EQ(asked.size(), 1u);
    const auto& verify = std::get<E::VerifyPairing>(asked[0].value);
    // The proof is computed over the transcript, so a version, nonce or binding that differed
    // between the ends would make even the right code fail.
    EXPECT_EQ(verify.transcript, onIPad);
    EXPECT_TRUE(key.verifyProof(verify.proof, verify.transcript));

    // Made from the same key and transcript as the proof, it travels back in the accepted result,
    // which lets the iPad check the Mac in turn.
    const auto confirmation = key.confirmation(verify.transcript);
    const auto done = session.deliverPairingVerdict(PairingVerdict::accepted(
        confirmation, TrustRecord(iPadPrint, TrustOrigin::code, "Anna's iPad")));
    EXPECT_EQ(sent(done), (std::vector<Record>{Record{PairResult::accepted(confirmation)}}));
    EXPECT_EQ(done.back(), (E{E::Paired{}}));
    EXPECT_TRUE(session.peerTrusted());

    // The same session now takes the hello without a new attach. Before pairing, this hello would
    // have been refused with pairingRequired.
    EXPECT_EQ(session.receiveControl(bytesOf(Record{Record::Hello{{1, 7}, 1200}}), t0 + 3 * ms),
              (Session::Events{E{E::RequestAdmission{{7, 1200}}}}));
}

// One session allows one exchange, and a finished code pairing also rules out the allow exchange.
// Each case sends one request that must end in a protocolError goodbye, and the text tells which
// rule refused it.
TEST(LinkServerSessionPairing, AllowsEachExchangeOnceAndOnlyOnABoundConnection) {
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> channelBinding;  // none: no channel at all
        bool pairFirst;
        Record request;
        std::string text;
    };
    const Record allow{allowRequest()};
    // A missing channel and a bad binding have different texts. A binding of 31 bytes is refused
    // just like an empty one, so a check for emptiness alone would not be enough.
    const Case cases[] = {
        {"pair without channel", std::nullopt, false, pairRequest(),
         "pairing not allowed on this connection"},
        {"allow without channel", std::nullopt, false, allow,
         "allow not possible on this connection"},
        {"pair without binding", std::vector<uint8_t>(31, 3), false, pairRequest(),
         "no TLS channel binding"},
        {"allow without binding", std::vector<uint8_t>{}, false, allow, "no TLS channel binding"},
        {"second pairing", binding, true, pairRequest(), "pairing not allowed on this connection"},
        {"allow after pairing", binding, true, allow, "allow not possible on this connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(t0, 1200);
        // Without the attach the session has no channel at all, which is a different case from a
        // channel whose binding is empty.
        if (c.channelBinding) {
            session.attach(PairingChannel{macPrint, iPadPrint, *c.channelBinding}, false);
        }
        if (c.pairFirst) {
            session.receiveControl(bytesOf(pairRequest()), t0);
            session.answerPairingRequest(PairingAvailability::open(), macNonce);
            // Any 32 bytes will do as the proof here: the session does not judge them, and the
            // verdict handed in below decides.
            session.receiveControl(bytesOf(Record{Record::PairProof{std::vector<uint8_t>(32, 9)}}),
                                   t0);
            session.deliverPairingVerdict(PairingVerdict::accepted(
                std::vector<uint8_t>(32, 8), TrustRecord(iPadPrint, TrustOrigin::code, "iPad")));
            // If the first pairing had not completed, the request below would be testing something
            // else, so the test stops here.
            ASSERT_TRUE(session.pairedOnce());
        }
        const auto events = session.receiveControl(bytesOf(c.request), t0 + ms);
        EXPECT_EQ(sent(events),
                  (std::vector<Record>{Record{Record::Goodbye{Goodbye::protocolError}}}));
        EXPECT_EQ(closedWith(events), (Reason{Reason::ProtocolError{c.text}}));
    }
}

// A refused pairing sends its PairResult and closes with the same result as the reason, without a
// goodbye record. Covers refusals by version, by the answer and by the verdict.
TEST(LinkServerSessionPairing, RefusesPairingWithTheResultRecord) {
    struct Case {
        const char* name;
        VersionRange mac;
        VersionRange iPad;
        std::optional<PairingAvailability> availability;  // none: refused at the request
        std::vector<uint8_t> nonce;
        PairResult result;
    };
    // Lockouts go in as nanoseconds and out as whole seconds, rounded up and capped at 255: 1 ns
    // gives 1, 2,000,000,001 ns gives 3, and 300 s gives 255. Sharing version 1 is not enough to
    // pair, so 1 to 7 against 1 to 1 is refused. A Mac nonce of 31 bytes counts as no offer even
    // though pairing is open.
    const Case cases[] = {
        {"iPad cannot pair",
         {1, 7},
         {1, 1},
         std::nullopt,
         macNonce,
         PairResult::versionUnsupported()},
        {"Mac cannot pair",
         {1, 1},
         {1, 7},
         std::nullopt,
         macNonce,
         PairResult::versionUnsupported()},
        {"ranges apart", {1, 3}, {4, 7}, std::nullopt, macNonce, PairResult::versionUnsupported()},
        {"locked 1 ns",
         {1, 7},
         {1, 7},
         PairingAvailability::lockedOut(1),
         macNonce,
         PairResult::lockedOut(1)},
        {"locked 2 s and 1 ns",
         {1, 7},
         {1, 7},
         PairingAvailability::lockedOut(2'000'000'001),
         macNonce,
         PairResult::lockedOut(3)},
        {"locked 300 s",
         {1, 7},
         {1, 7},
         PairingAvailability::lockedOut(300 * s),
         macNonce,
         PairResult::lockedOut(255)},
        {"no offer",
         {1, 7},
         {1, 7},
         PairingAvailability::noOffer(),
         macNonce,
         PairResult::noOffer()},
        {"short Mac nonce",
         {1, 7},
         {1, 7},
         PairingAvailability::open(),
         std::vector<uint8_t>(31, 2),
         PairResult::noOffer()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = untrusted(binding, c.mac);
        auto events = session.receiveControl(bytesOf(pairRequest(c.iPad)), t0);
        // Version refusals come straight from the request, so those events are kept. In the other
        // cases the request is accepted and the answer brings the refusal.
        if (c.availability) events = session.answerPairingRequest(*c.availability, c.nonce);
        EXPECT_EQ(sent(events), (std::vector<Record>{Record{c.result}}));
        EXPECT_EQ(closedWith(events), (Reason{Reason::PairingRefused{c.result}}));
    }

    // The trust gate's refusal of the proof goes back as it stands.
    Session session = untrusted();
    session.receiveControl(bytesOf(pairRequest()), t0);
    session.answerPairingRequest(PairingAvailability::open(), macNonce);
    session.receiveControl(bytesOf(Record{Record::PairProof{std::vector<uint8_t>(32, 9)}}), t0);
    const auto refused =
        session.deliverPairingVerdict(PairingVerdict::refused(PairResult::wrongCode(3)));
    EXPECT_EQ(sent(refused), (std::vector<Record>{Record{PairResult::wrongCode(3)}}));
    EXPECT_EQ(closedWith(refused), (Reason{Reason::PairingRefused{PairResult::wrongCode(3)}}));
}

// Each part takes a fresh session, since several of them end closed.
TEST(LinkServerSessionPairing, KeepsTheExchangeInOrder) {
    // A proof before the challenge is out of turn.
    Session early = untrusted();
    early.receiveControl(bytesOf(pairRequest()), t0);
    EXPECT_EQ(closedWith(early.receiveControl(
                  bytesOf(Record{Record::PairProof{std::vector<uint8_t>(32, 9)}}), t0)),
              (Reason{Reason::ProtocolError{"unexpected pairProof record"}}));

    // A goodbye while the Mac waits for the proof ends it quietly.
    Session leaving = untrusted();
    leaving.receiveControl(bytesOf(pairRequest()), t0);
    leaving.answerPairingRequest(PairingAvailability::open(), macNonce);
    // Closed is the one event expected: the session does not answer a goodbye with a goodbye of
    // its own.
    EXPECT_EQ(
        leaving.receiveControl(bytesOf(Record{Record::Goodbye{Goodbye::userDisconnect}}), t0),
        (Session::Events{E{E::Closed{Reason{Reason::PeerGoodbye{Goodbye::userDisconnect}}}}}));

    // Answers out of their state change nothing.
    Session idle = untrusted();
    // No request has come in, so none of these four calls answers an open question. Each must
    // return no events, and the state must still be waiting for the hello.
    EXPECT_TRUE(idle.answerPairingRequest(PairingAvailability::open(), macNonce).empty());
    EXPECT_TRUE(idle.deliverPairingVerdict(PairingVerdict::refused(PairResult::noOffer())).empty());
    EXPECT_TRUE(idle.answerAllowRequest(std::nullopt, macNonce).empty());
    EXPECT_TRUE(idle.decideAllow(std::nullopt, t0).empty());
    EXPECT_EQ(idle.state().value, Session::State::Value{Session::State::AwaitingHello{}});

    // Pairing shares the handshake's 5 s from the session's start.
    Session slow = untrusted();
    slow.receiveControl(bytesOf(pairRequest()), t0 + 4 * s);
    // The request came at 4 s and did not restart the clock, so the session closes just 1 s later.
    EXPECT_EQ(closedWith(slow.tick(t0 + 5 * s)), (Reason{Reason::HandshakeTimeout{}}));
}

// Follows a successful allow exchange from the request to the hello, including the two clocks that
// run while the user decides: the prompt's deadline and the limit on silence.
TEST(LinkServerSessionPairing, AllowsAnIPadTheUserConfirms) {
    Session session = untrusted();
    const auto request = allowRequest({1, 9});
    EXPECT_EQ(session.receiveControl(bytesOf(Record{request}), t0),
              (Session::Events{E{E::AllowRequested{request}}}));
    // The iPad's 1 to 9 and the Mac's 1 to 7 give version 7, which the transcript below repeats.
    EXPECT_EQ(sent(session.answerAllowRequest(std::nullopt, macNonce)),
              (std::vector<Record>{Record{Record::AllowChallenge{7, macNonce}}}));

    const auto prompt =
        session.receiveControl(bytesOf(Record{Record::AllowReveal{iPadNonce}}), t0 + s);
    const AllowTranscript onIPad(7, macPrint, iPadPrint, iPadNonce, macNonce, binding,
                                 "Anna's iPad");
    EXPECT_EQ(prompt, (Session::Events{E{E::AllowPrompt{"Anna's iPad", AllowCode(onIPad)}}}));
    // Counted from the reveal at t0 + 1 s, not from the request at t0.
    EXPECT_EQ(session.allowDeadline(), t0 + s + 65 * s);

    // While the user looks, the iPad's pings are answered and keep the link alive.
    EXPECT_EQ(sent(session.receiveControl(bytesOf(Record{Record::Ping{1, 5}}), t0 + 4 * s)),
              (std::vector<Record>{Record{Record::Pong{1, 5}}}));
    EXPECT_TRUE(session.tick(t0 + 8 * s).empty());

    // The ping at 4 s is what keeps the tick at 8 s quiet. Without it the last record would be the
    // reveal at 1 s, and 7 s of silence is past the 5 s limit.
    const uint64_t allowedAt = t0 + 8 * s;
    const auto allowed = session.decideAllow(std::nullopt, allowedAt);
    const auto records = sent(allowed);
    ASSERT_EQ(records.size(), 1u);
    // No code secret exists in this exchange, so the Mac's acceptance is checked against the
    // iPad's own transcript.
    EXPECT_TRUE(onIPad.verifyMacAcceptance(std::get<AllowResult>(records[0].value).confirmation()));
    EXPECT_EQ(allowed.back(), (E{E::Paired{}}));

    // The hello gets a fresh 5 s from the user's answer.
    EXPECT_TRUE(session.tick(allowedAt + 5 * s - 1).empty());
    // This hello is earlier than the tick before it, which was there to probe the last nanosecond
    // of the window.
    EXPECT_EQ(session.receiveControl(bytesOf(Record{Record::Hello{{1, 7}, 1200}}), allowedAt + s),
              (Session::Events{E{E::RequestAdmission{{7, 1200}}}}));

    Session late = promptUp();
    late.decideAllow(std::nullopt, allowedAt);
    // The limit is inclusive: one nanosecond earlier the tick above was still quiet, and at
    // exactly 5 s the session closes.
    EXPECT_EQ(closedWith(late.tick(allowedAt + 5 * s)), (Reason{Reason::HandshakeTimeout{}}));
}

// The reveal is checked against the commitment sent in the request, which holds the iPad to the
// nonce it chose before it saw the Mac's.
TEST(LinkServerSessionPairing, RefusesRevealsThatDoNotOpenTheCommitment) {
    struct Case {
        const char* name;
        AllowRequest request;
        std::vector<uint8_t> reveal;
    };
    // The second case commits to iPadNonce, bytes of 1, and reveals bytes of 4. Both cases close
    // with the same text.
    const Case cases[] = {
        // Even a commitment made to the Mac's own nonce must not be opened by echoing it.
        {"echo of the Mac's nonce", allowRequest({7, 7}, macNonce), macNonce},
        {"another nonce", allowRequest(), std::vector<uint8_t>(32, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = untrusted();
        const auto opening = session.receiveControl(bytesOf(Record{c.request}), t0);
        // A single event shows that the request itself was taken. A commitment cannot be judged
        // until the nonce is revealed.
        ASSERT_EQ(opening.size(), 1u);
        session.answerAllowRequest(std::nullopt, macNonce);
        const auto events =
            session.receiveControl(bytesOf(Record{Record::AllowReveal{c.reveal}}), t0);
        EXPECT_EQ(closedWith(events),
                  (Reason{Reason::ProtocolError{"allow reveal does not open the commitment"}}));
    }
}

// Checks each way an allow request ends without trust. All but the last send an AllowResult;
// silence ends in a goodbye instead.
TEST(LinkServerSessionPairing, RefusesAllowRequestsWithTheResultRecord) {
    // The result has to appear twice, in the record sent to the iPad and in the close reason.
    const auto refusedWith = [](const Session::Events& events, const AllowResult& result) {
        EXPECT_EQ(sent(events), (std::vector<Record>{Record{result}}));
        EXPECT_EQ(closedWith(events), (Reason{Reason::AllowRefused{result}}));
    };
    // The iPad's 2 to 6 overlaps the Mac's 1 to 7, yet it is refused: a common version of 6 is too
    // old for the allow exchange.
    Session old = untrusted();
    refusedWith(old.receiveControl(bytesOf(Record{allowRequest({2, 6})}), t0),
                AllowResult::versionUnsupported());

    Session cooling = untrusted();
    cooling.receiveControl(bytesOf(Record{allowRequest()}), t0);
    // A refusal passed to the answer goes out as given, here with its 30, and no challenge is
    // sent.
    refusedWith(cooling.answerAllowRequest(AllowResult::coolingDown(30), macNonce),
                AllowResult::coolingDown(30));

    Session noNonce = untrusted();
    noNonce.receiveControl(bytesOf(Record{allowRequest()}), t0);
    // A Mac nonce of 16 bytes is refused as notListening, although the answer itself held no
    // refusal.
    refusedWith(noNonce.answerAllowRequest(std::nullopt, std::vector<uint8_t>(16, 2)),
                AllowResult::notListening());

    Session declined = promptUp();
    refusedWith(declined.decideAllow(AllowResult::declined(), t0 + 2 * s), AllowResult::declined());

    // The prompt's own deadline, and silence while it is up.
    Session expired = promptUp();
    // Pings at 4, 8 and so on up to 64 s keep each silence below 5 s. At 66 s the last one is 2 s
    // old, so it must be the prompt's deadline that ends the session.
    for (uint64_t at = t0 + 4 * s; at < t0 + 66 * s; at += 4 * s) {
        expired.receiveControl(bytesOf(Record{Record::Ping{1, 1}}), at);
        ASSERT_TRUE(expired.tick(at).empty());
    }
    refusedWith(expired.tick(t0 + 66 * s), AllowResult::expired());

    Session silent = promptUp();
    // The last record was the reveal at 1 s, so 5 s of silence are reached at 6 s, long before the
    // prompt's deadline at 66 s.
    const auto quiet = silent.tick(t0 + 6 * s);
    EXPECT_EQ(sent(quiet), (std::vector<Record>{Record{Record::Goodbye{Goodbye::timeout}}}));
    EXPECT_EQ(closedWith(quiet), (Reason{Reason::ControlTimeout{}}));
}
