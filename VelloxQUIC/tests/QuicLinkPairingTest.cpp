/*
 * Pairs iPad clients with a running server by code, QR invitation or allow prompt, and checks what
 * each side trusts afterwards. A test first opens the way on the Mac, with an offer or a listening
 * allow desk, then gives the iPad its ticket or intent, and only then connects, because the
 * handshake already decides whether an unknown key may stay. After that it pumps the queue until
 * the link is established or closed. Server calls go through onQueue, while the delegate and the
 * IPad objects collect the decisions, prompts and close reasons that the tests compare.
 */
#include "QuicLinkTestSupport.h"

using namespace vellox;
using namespace vellox::quic;
using namespace vellox::quic::testing;
using link::ControlRecord;
using link::LinkCloseReason;

namespace {

class QuicLinkPairing : public QuicLinkFixture {
protected:
    void SetUp() override { startServer(); }

    // Offers, tickets, intents and prompts are all given the queue's time, so advancing the queue
    // ages them together with the link's timers.
    uint64_t now() { return queue.now(); }
};

// The two flags span four cases: code or QR invitation, each with the secret on show or with one
// from another offer. The name becomes the test's suffix.
struct PairingCase {
    const char* name;
    bool qr;
    bool rightSecret;
};

class QuicLinkPairingByOffer : public QuicLinkPairing,
                               public ::testing::WithParamInterface<PairingCase> {};

TEST_P(QuicLinkPairingByOffer, PairsOnlyWithTheOfferTheMacShows) {
    const auto& param = GetParam();
    auto display = macTrust->openPairingOffer(macIdentity.fingerprint(), macName, now());
    // A wrong secret: the same Mac's code or invitation from an offer it no longer shows.
    auto shown = display;
    // The other authority gets the same fingerprint, name and time, so the ticket fits this Mac in
    // everything but its secret. A refusal therefore comes from the secret and not from a wrong
    // identity.
    if (!param.rightSecret) {
        auto other = std::make_shared<TrustAuthority>(std::make_shared<MemoryTrustBookStore>());
        shown = other->openPairingOffer(macIdentity.fingerprint(), macName, now());
    }

    // Neither side has the other in its trust book: the first flag is the Mac's trust in the iPad,
    // the second the iPad's trust in the Mac.
    IPad& iPad = makeIPad(false, false);
    link::PairingTicket::Source source =
        param.qr ? link::PairingTicket::Source{link::PairingInvitation::parse(shown.qrText)}
                 : link::PairingTicket::Source{link::PairingCode::parse(shown.code)};
    // The ticket has to be in place before connect, since the iPad does not know the Mac's key and
    // has nothing else to accept it by.
    iPad.trust->storeTicket(link::PairingTicket(source, macName, now()));
    connect(iPad);

    if (param.rightSecret) {
        ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
        ASSERT_EQ(iPad.client->pairingStart()->method,
                  param.qr ? link::PairingMethod::qr : link::PairingMethod::code);
        ASSERT_EQ(delegate->verdicts.size(), 1u);
        EXPECT_TRUE(delegate->verdicts.front().isAccepted());
        ASSERT_EQ(iPad.completions.size(), 1u);
        EXPECT_EQ(iPad.completions.front().kind(), link::PairingCompletion::Kind::paired);
        // Pairing has to be mutual: each book gains the other side's fingerprint.
        EXPECT_TRUE(macTrust->isTrusted(iPad.identity.fingerprint()));
        EXPECT_TRUE(iPad.trust->isTrusted(macIdentity.fingerprint()));
        EXPECT_EQ(macStore->stored()->record(iPad.identity.fingerprint()).has_value(), true)
            << "the Mac's book is saved at once";
        EXPECT_EQ(delegate->admissions, 1);
        // A paired iPad's next connection is trusted without an offer.
        macTrust->closePairingOffer();
        // The same identity and trust with a fresh client stand for a reconnect. With the offer
        // closed, only the saved records can let it in. The list holds pointers, so adding an
        // entry leaves earlier IPad references valid.
        IPad& again = *iPads.emplace_back(std::make_unique<IPad>(
            IPad{iPad.identity,
                 iPad.trust,
                 QuicLinkClient::make(iPad.identity, iPad.trust, queue, transport),
                 {},
                 {},
                 {},
                 {}}));
        connect(again);
        ASSERT_TRUE(pumpUntil([&] { return again.established(); }));
    } else {
        ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
        // The wrong secret gets as far as one verdict, a refusal, so the iPad was let through the
        // handshake on the open offer and failed at the proof.
        ASSERT_EQ(delegate->verdicts.size(), 1u);
        EXPECT_FALSE(delegate->verdicts.front().isAccepted());
        EXPECT_FALSE(macTrust->isTrusted(iPad.identity.fingerprint()));
        EXPECT_FALSE(iPad.trust->isTrusted(macIdentity.fingerprint()));
        // A wrong secret costs one attempt but does not close the offer: it is still on display
        // with 4 left.
        EXPECT_EQ(macTrust->offerDisplay(now())->attemptsLeft, 4);
        EXPECT_EQ(delegate->admissions, 0);
        EXPECT_TRUE(delegate->pens.empty());
    }
}

// The generator uses the case name alone, and gtest accepts only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(Offers, QuicLinkPairingByOffer,
                         ::testing::Values(PairingCase{"Code", false, true},
                                           PairingCase{"QRInvitation", true, true},
                                           PairingCase{"WrongCode", false, false},
                                           PairingCase{"WrongInvitation", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two iPads may share a name: the handshake decides on the key alone, so each pairs by its own
// way and the book holds both, told apart by their fingerprints.
enum class Way { code, qr, allow };

class QuicLinkPairingUnderOneName : public QuicLinkPairing,
                                    public ::testing::WithParamInterface<Way> {
protected:
    // Pairs this iPad, which has no record on the Mac, by the test's way.
    void pair(IPad& iPad) {
        // The ways differ only up to the connection; all of them end in the same wait for an
        // established link.
        const Way way = GetParam();
        if (way == Way::allow) {
            // The desk must listen before the iPad connects, or its unknown key is refused in the
            // handshake.
            onQueue([&] { server->setAllowListening(true); });
            // The name sent with the request is set to the certificate's common name, so the test
            // can expect the same label on the record whichever way was used.
            iPad.client->allowName = iPad.identity.commonName();
            iPad.trust->openAllowIntent(now());
            connect(iPad);
            // The iPad has a code to show only once its request has reached the desk. If the link
            // closed instead, the message gives the reason.
            ASSERT_TRUE(pumpUntil([&] { return !iPad.allowCodes.empty(); }))
                << (iPad.closed() ? ::testing::PrintToString(iPad.closeReason()) : "open");
            // Both users have to agree: the iPad confirms the code, and the Mac answers for that
            // iPad's fingerprint.
            onQueue([&] { iPad.client->confirmAllow(); });
            ASSERT_EQ(onQueue([&] {
                          return server->answerAllow(iPad.identity.fingerprint(), true);
                      }).kind(),
                      link::AllowDecision::Kind::allowed);
        } else {
            const auto display =
                macTrust->openPairingOffer(macIdentity.fingerprint(), macName, now());
            iPad.trust->storeTicket(link::PairingTicket(
                way == Way::qr
                    ? link::PairingTicket::Source{link::PairingInvitation::parse(display.qrText)}
                    : link::PairingTicket::Source{link::PairingCode::parse(display.code)},
                macName, now()));
            connect(iPad);
        }
        ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
    }

    // Each call makes a new identity and an empty trust book, so two iPads called "iPad" share
    // nothing but the name.
    IPad& unpairedIPad(const std::string& name) {
        return addIPad(makeIdentity(name),
                       std::make_shared<TrustAuthority>(std::make_shared<MemoryTrustBookStore>()));
    }
};

TEST_P(QuicLinkPairingUnderOneName, TwoIPadsWithOneNameBothPair) {
    IPad& first = unpairedIPad("iPad");
    // A fatal assertion inside pair only returns from pair. This wrapper ends the test too,
    // instead of going on with an iPad that never paired.
    ASSERT_NO_FATAL_FAILURE(pair(first));
    IPad& second = unpairedIPad("iPad");
    ASSERT_NE(second.identity.fingerprint(), first.identity.fingerprint());
    ASSERT_NO_FATAL_FAILURE(pair(second));

    // The second iPad must also be decided as pairing. Any other kind would mean that the first
    // record, which has the same name, had influenced the decision.
    for (const auto& decision : delegate->decisions)
        EXPECT_EQ(decision.kind(), link::TrustDecision::Kind::pairing) << decision;
    const auto records = macTrust->records().records();
    // Records are kept in the order of pairing, and the second does not replace the first.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fingerprint, first.identity.fingerprint());
    EXPECT_EQ(records[1].fingerprint, second.identity.fingerprint());
    for (const auto& record : records)
        EXPECT_EQ(record.label, "iPad");
    EXPECT_TRUE(first.established()) << "the first iPad keeps its link";
}

INSTANTIATE_TEST_SUITE_P(Ways, QuicLinkPairingUnderOneName,
                         ::testing::Values(Way::code, Way::qr, Way::allow), [](const auto& info) {
                             switch (info.param) {
                             case Way::code: return "Code";
                             case Way::qr: return "QRInvitation";
                             case Way::allow: return "Allow";
                             }
                             // The cases above cover every value of Way, but an enum can hold
                             // others as far as the language goes, so the lambda still needs a
                             // return here.
                             return "";
                         });

// A record read from a book of the old format still waits for confirmation: its own key is not
// trusted, pairs again by code under the same name, and the new record takes its place.
TEST_F(QuicLinkPairing, ARecordAwaitingConfirmationPairsAgainOnWifi) {
    IPad& iPad = makeIPad(false, false);
    const std::string name = iPad.identity.commonName();
    // After the three leading bytes come the raw fingerprint, one length byte and the name. A name
    // of 4 bytes is written as 4 and then its letters; the single length byte limits a name to 255
    // bytes.
    std::vector<uint8_t> oldFormat{1, 1, 1};  // format 1, one record, pinned on the cable
    const auto& fingerprint = iPad.identity.fingerprint().bytes();
    oldFormat.insert(oldFormat.end(), fingerprint.begin(), fingerprint.end());
    oldFormat.push_back(static_cast<uint8_t>(name.size()));
    oldFormat.insert(oldFormat.end(), name.begin(), name.end());
    // This writes to the store behind the authority's back, so the authority sees the record only
    // after reload.
    macStore->save(link::TrustBook::decode(oldFormat));
    ASSERT_TRUE(macTrust->reload());
    ASSERT_EQ(macTrust->records().records().size(), 1u);
    // These checks fix the starting point: the record is present but gives no trust. Without them
    // the pairing below could pass for the wrong reason.
    ASSERT_TRUE(macTrust->records().records().front().needsConfirmation);
    ASSERT_FALSE(macTrust->isTrusted(iPad.identity.fingerprint()));

    const auto display = macTrust->openPairingOffer(macIdentity.fingerprint(), macName, now());
    iPad.trust->storeTicket(
        link::PairingTicket(link::PairingCode::parse(display.code), macName, now()));
    connect(iPad);
    ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
    ASSERT_EQ(delegate->decisions.size(), 1u);
    EXPECT_EQ(delegate->decisions.front().kind(), link::TrustDecision::Kind::pairing);
    // Comparing the whole list proves the replacement: one record, the same key and name, its
    // origin now code, and no confirmation outstanding.
    EXPECT_EQ(macTrust->records().records(),
              (std::vector<link::TrustRecord>{
                  {iPad.identity.fingerprint(), link::TrustOrigin::code, name, false}}));
}

TEST_F(QuicLinkPairing, AllowsAnIPadTheUserAccepts) {
    onQueue([&] { server->setAllowListening(true); });
    IPad& iPad = makeIPad(false, false);
    // Differs on purpose from the identity's own name, to show that the prompt carries the name
    // the client sends.
    iPad.client->allowName = "Sketch iPad";
    iPad.trust->openAllowIntent(now());
    connect(iPad);

    // The prompt and the iPad's code appear on different sides and not necessarily in the same
    // turn, so both are awaited before they are compared.
    ASSERT_TRUE(
        pumpUntil([&] { return !delegate->allowPrompts.empty() && !iPad.allowCodes.empty(); }));
    EXPECT_EQ(delegate->allowPrompts.front().first, "Sketch iPad");
    EXPECT_EQ(delegate->allowPrompts.front().second, iPad.allowCodes.front())
        << "both screens show the same code";

    // An answer for another fingerprint is no answer.
    auto stray = onQueue([&] { return server->answerAllow(macIdentity.fingerprint(), true); });
    EXPECT_EQ(stray.kind(), link::AllowDecision::Kind::noQuestion);

    onQueue([&] { iPad.client->confirmAllow(); });
    // The stray answer did not use up the question: the right fingerprint still gets its answer
    // afterwards.
    auto decision = onQueue([&] { return server->answerAllow(iPad.identity.fingerprint(), true); });
    EXPECT_EQ(decision.kind(), link::AllowDecision::Kind::allowed);
    EXPECT_EQ(decision.token(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
    ASSERT_EQ(iPad.completions.size(), 1u);
    EXPECT_EQ(iPad.completions.front().kind(), link::PairingCompletion::Kind::paired);
    EXPECT_TRUE(macTrust->isTrusted(iPad.identity.fingerprint()));
    EXPECT_TRUE(iPad.trust->isTrusted(macIdentity.fingerprint()));
}

TEST_F(QuicLinkPairing, TellsAnIPadTheUserDeclinesOrThatStoppedListening) {
    // Both rounds wait for the same pending request and differ only in how it ends: the user says
    // no, or the desk stops listening with the question still open.
    for (bool decline : {true, false}) {
        SCOPED_TRACE(decline ? "declined" : "not listening");
        onQueue([&] { server->setAllowListening(true); });
        IPad& iPad = makeIPad(false, false);
        iPad.trust->openAllowIntent(now());
        connect(iPad);
        ASSERT_TRUE(pumpUntil([&] { return !iPad.allowCodes.empty(); }));
        delegate->allowPrompts.clear();

        auto expected = link::AllowResult::declined();
        if (decline) {
            EXPECT_EQ(onQueue([&] {
                          return server->answerAllow(iPad.identity.fingerprint(), false);
                      }).kind(),
                      link::AllowDecision::Kind::refused);
        } else {
            expected = link::AllowResult::notListening();
            // Closing the desk answers the waiting request by itself, with a result of its own, so
            // the iPad can tell this from a user's refusal.
            onQueue([&] { server->setAllowListening(false); });
        }
        ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
        // The iPad learns the exact result as its close reason, and neither side has stored any
        // trust.
        EXPECT_EQ(iPad.closeReason(), (LinkCloseReason{LinkCloseReason::AllowRefused{expected}}));
        EXPECT_FALSE(macTrust->isTrusted(iPad.identity.fingerprint()));
        EXPECT_FALSE(iPad.trust->isTrusted(macIdentity.fingerprint()));
        pumpFor(20 * ms);
        // The desk cools down after a refusal; let it pass before the next round.
        queue.advance(11'000 * ms);
    }
}

// The desk keeps listening while one request waits: a second iPad that asks meanwhile gets in and
// is answered busy, and the waiting request is still the one to answer.
TEST_F(QuicLinkPairing, ASecondAskWhileOneWaitsIsAnsweredBusy) {
    onQueue([&] { server->setAllowListening(true); });
    IPad& waiting = makeIPad(false, false);
    waiting.trust->openAllowIntent(now());
    connect(waiting);
    ASSERT_TRUE(pumpUntil([&] { return !waiting.allowCodes.empty(); }));

    IPad& second = makeIPad(false, false);
    second.trust->openAllowIntent(now());
    connect(second);
    ASSERT_TRUE(pumpUntil([&] { return second.closed(); }));
    EXPECT_EQ(second.closeReason(),
              (LinkCloseReason{LinkCloseReason::AllowRefused{link::AllowResult::busy()}}));
    // The second iPad also passed the handshake as pairing, so busy is the desk's answer and not a
    // handshake refusal. The user saw no second prompt.
    ASSERT_EQ(delegate->decisions.size(), 2u);
    EXPECT_EQ(delegate->decisions.back().kind(), link::TrustDecision::Kind::pairing);
    EXPECT_EQ(delegate->allowPrompts.size(), 1u);

    // The busy answer must leave the first request untouched, so it is now completed as usual.
    onQueue([&] { waiting.client->confirmAllow(); });
    EXPECT_EQ(
        onQueue([&] { return server->answerAllow(waiting.identity.fingerprint(), true); }).kind(),
        link::AllowDecision::Kind::allowed);
    ASSERT_TRUE(pumpUntil([&] { return waiting.established(); }));
    EXPECT_FALSE(macTrust->isTrusted(second.identity.fingerprint()));
}

TEST_F(QuicLinkPairing, HoldsAnUnknownIPadOnlyWhilePairingOrAllowIsPossible) {
    // Trusted by neither the book nor an offer, the iPad is refused in the handshake; with the
    // allow desk open it is held, and it goes once the desk closes.
    onQueue([&] { server->setAllowListening(true); });
    IPad& iPad = makeIPad(false, false);
    iPad.trust->openAllowIntent(now());
    connect(iPad);
    ASSERT_TRUE(pumpUntil([&] { return !iPad.allowCodes.empty(); }));
    // A held iPad has a connection but is not an established peer, so commands to it are refused
    // as well. Its id is 1, being the server's first connection.
    EXPECT_TRUE(onQueue([&] { return server->establishedPeers(); }).empty());
    std::vector<uint8_t> command{'x'};
    EXPECT_FALSE(onQueue([&] { return server->sendCommand(command, LinkPeerID{1}); }));
    EXPECT_FALSE(onQueue([&] { return iPad.client->sendPen(penPacket(1)); }))
        << "no pen leaves before the link is established";
    onQueue([&] { server->setAllowListening(false); });
    // The delegate hears of the disconnect although the peer was never established, and the
    // receiver was never asked to admit it.
    ASSERT_TRUE(pumpUntil([&] { return iPad.closed() && delegate->disconnects.size() == 1; }));
    EXPECT_TRUE(delegate->pens.empty());
    EXPECT_EQ(delegate->admissions, 0);
}

TEST_F(QuicLinkPairing, DropsAnUnknownIPadWhoseOfferClosedDuringTheHandshake) {
    auto display = macTrust->openPairingOffer(macIdentity.fingerprint(), macName, now());
    IPad& iPad = makeIPad(false, false);
    iPad.trust->storeTicket(
        link::PairingTicket(link::PairingCode::parse(display.code), macName, now()));
    // Closes the offer at the moment the decision is reported: the iPad has been accepted for
    // pairing, but the handshake is not over yet.
    delegate->onDecision = [&] { macTrust->closePairingOffer(); };
    connect(iPad);
    ASSERT_TRUE(pumpUntil([&] { return iPad.closed() && !delegate->disconnects.empty(); }));
    EXPECT_EQ(delegate->decisions.front().kind(), link::TrustDecision::Kind::pairing);
    // The handshake does complete, as the count below shows, yet the trust is looked at again
    // afterwards and the offer is gone. The link ends before any secret is judged, so there is no
    // verdict.
    EXPECT_EQ(delegate->disconnects.front().second,
              (LinkCloseReason{LinkCloseReason::Transport{"peer certificate not trusted"}}));
    EXPECT_EQ(onQueue([&] { return server->handshakesCompleted(); }), 1);
    EXPECT_TRUE(delegate->verdicts.empty());
}

TEST_F(QuicLinkPairing, AnUnansweredAllowPromptExpiresOnTheServerTick) {
    onQueue([&] { server->setAllowListening(true); });
    IPad& iPad = makeIPad(false, false);
    iPad.trust->openAllowIntent(now());
    connect(iPad);
    ASSERT_TRUE(pumpUntil([&] { return !delegate->allowPrompts.empty(); }));
    uint64_t shownAt = now();
    // A minute passes in larger steps; the link's own traffic keeps the connection alive.
    ASSERT_TRUE(
        pumpUntil([&] { return iPad.closed(); }, std::chrono::milliseconds(30'000), 20 * ms));
    // Measured on the queue's clock from when the prompt was first seen. At 20 ms a step, the
    // minute takes about 3,000 steps.
    EXPECT_GE(now() - shownAt, 60'000 * ms);
    EXPECT_EQ(iPad.closeReason(),
              (LinkCloseReason{LinkCloseReason::AllowRefused{link::AllowResult::expired()}}));
    // The expired prompt must also be gone from the authority, so that the Mac no longer shows a
    // question nobody is waiting on.
    EXPECT_FALSE(macTrust->pendingAllowPrompt(now()));
}

}  // namespace
