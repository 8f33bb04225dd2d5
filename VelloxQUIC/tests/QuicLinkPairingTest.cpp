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

    uint64_t now() { return queue.now(); }
};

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
    if (!param.rightSecret) {
        auto other = std::make_shared<TrustAuthority>(std::make_shared<MemoryTrustBookStore>());
        shown = other->openPairingOffer(macIdentity.fingerprint(), macName, now());
    }

    IPad& iPad = makeIPad(false, false);
    link::PairingTicket::Source source =
        param.qr ? link::PairingTicket::Source{link::PairingInvitation::parse(shown.qrText)}
                 : link::PairingTicket::Source{link::PairingCode::parse(shown.code)};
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
        EXPECT_TRUE(macTrust->isTrusted(iPad.identity.fingerprint()));
        EXPECT_TRUE(iPad.trust->isTrusted(macIdentity.fingerprint()));
        EXPECT_EQ(macStore->stored()->record(iPad.identity.fingerprint()).has_value(), true)
            << "the Mac's book is saved at once";
        EXPECT_EQ(delegate->admissions, 1);
        // A paired iPad's next connection is trusted without an offer.
        macTrust->closePairingOffer();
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
        ASSERT_EQ(delegate->verdicts.size(), 1u);
        EXPECT_FALSE(delegate->verdicts.front().isAccepted());
        EXPECT_FALSE(macTrust->isTrusted(iPad.identity.fingerprint()));
        EXPECT_FALSE(iPad.trust->isTrusted(macIdentity.fingerprint()));
        EXPECT_EQ(macTrust->offerDisplay(now())->attemptsLeft, 4);
        EXPECT_EQ(delegate->admissions, 0);
        EXPECT_TRUE(delegate->pens.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Offers, QuicLinkPairingByOffer,
                         ::testing::Values(PairingCase{"Code", false, true},
                                           PairingCase{"QRInvitation", true, true},
                                           PairingCase{"WrongCode", false, false},
                                           PairingCase{"WrongInvitation", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another key that presents the name of a trusted iPad is refused in the handshake, though it
// holds the open offer's code or invitation; the offer stays for the iPad it was opened for.
class QuicLinkPairingUnderATrustedName : public QuicLinkPairing,
                                         public ::testing::WithParamInterface<bool> {};

TEST_P(QuicLinkPairingUnderATrustedName, RefusesANewKeyUnderTheNameOfATrustedIPad) {
    const bool qr = GetParam();
    const auto ticket = [&](const PairingOfferDisplay& display) {
        return link::PairingTicket(
            qr ? link::PairingTicket::Source{link::PairingInvitation::parse(display.qrText)}
               : link::PairingTicket::Source{link::PairingCode::parse(display.code)},
            macName, now());
    };
    IPad& trusted = makeIPad(true);
    const auto display = macTrust->openPairingOffer(macIdentity.fingerprint(), macName, now());

    IPad& newKey =
        addIPad(makeIdentity(trusted.identity.commonName()),
                std::make_shared<TrustAuthority>(std::make_shared<MemoryTrustBookStore>()));
    ASSERT_NE(newKey.identity.fingerprint(), trusted.identity.fingerprint());
    newKey.trust->storeTicket(ticket(display));
    connect(newKey);
    ASSERT_TRUE(pumpUntil([&] { return newKey.closed(); }));
    ASSERT_EQ(delegate->decisions.size(), 1u);
    EXPECT_EQ(delegate->decisions.front(),
              link::TrustDecision::rejected(
                  link::TrustRejection::identityChanged(trusted.identity.fingerprint())));
    EXPECT_TRUE(delegate->verdicts.empty());
    EXPECT_FALSE(macTrust->isTrusted(newKey.identity.fingerprint()));
    EXPECT_EQ(macTrust->records().records().size(), 1u);
    EXPECT_EQ(macTrust->offerDisplay(now())->attemptsLeft, 5);

    // A new key under a name of its own pairs with the same offer.
    IPad& named = makeIPad(false, false);
    named.trust->storeTicket(ticket(display));
    connect(named);
    ASSERT_TRUE(pumpUntil([&] { return named.established(); }));
    EXPECT_TRUE(macTrust->isTrusted(named.identity.fingerprint()));
}

INSTANTIATE_TEST_SUITE_P(Offers, QuicLinkPairingUnderATrustedName, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "QRInvitation" : "Code"; });

TEST_F(QuicLinkPairing, AllowsAnIPadTheUserAccepts) {
    onQueue([&] { server->setAllowListening(true); });
    IPad& iPad = makeIPad(false, false);
    iPad.client->allowName = "Sketch iPad";
    iPad.trust->openAllowIntent(now());
    connect(iPad);

    ASSERT_TRUE(
        pumpUntil([&] { return !delegate->allowPrompts.empty() && !iPad.allowCodes.empty(); }));
    EXPECT_EQ(delegate->allowPrompts.front().first, "Sketch iPad");
    EXPECT_EQ(delegate->allowPrompts.front().second, iPad.allowCodes.front())
        << "both screens show the same code";

    // An answer for another fingerprint is no answer.
    auto stray = onQueue([&] { return server->answerAllow(macIdentity.fingerprint(), true); });
    EXPECT_EQ(stray.kind(), link::AllowDecision::Kind::noQuestion);

    onQueue([&] { iPad.client->confirmAllow(); });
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
            onQueue([&] { server->setAllowListening(false); });
        }
        ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
        EXPECT_EQ(iPad.closeReason(), (LinkCloseReason{LinkCloseReason::AllowRefused{expected}}));
        EXPECT_FALSE(macTrust->isTrusted(iPad.identity.fingerprint()));
        EXPECT_FALSE(iPad.trust->isTrusted(macIdentity.fingerprint()));
        pumpFor(20 * ms);
        // The desk cools down after a refusal; let it pass before the next round.
        queue.advance(11'000 * ms);
    }
}

TEST_F(QuicLinkPairing, HoldsAnUnknownIPadOnlyWhilePairingOrAllowIsPossible) {
    // Trusted by neither the book nor an offer, the iPad is refused in the handshake; with the
    // allow desk open it is held, and it goes once the desk closes.
    onQueue([&] { server->setAllowListening(true); });
    IPad& iPad = makeIPad(false, false);
    iPad.trust->openAllowIntent(now());
    connect(iPad);
    ASSERT_TRUE(pumpUntil([&] { return !iPad.allowCodes.empty(); }));
    EXPECT_TRUE(onQueue([&] { return server->establishedPeers(); }).empty());
    std::vector<uint8_t> command{'x'};
    EXPECT_FALSE(onQueue([&] { return server->sendCommand(command, LinkPeerID{1}); }));
    EXPECT_FALSE(onQueue([&] { return iPad.client->sendPen(penPacket(1)); }))
        << "no pen leaves before the link is established";
    onQueue([&] { server->setAllowListening(false); });
    ASSERT_TRUE(pumpUntil([&] { return iPad.closed() && delegate->disconnects.size() == 1; }));
    EXPECT_TRUE(delegate->pens.empty());
    EXPECT_EQ(delegate->admissions, 0);
}

TEST_F(QuicLinkPairing, DropsAnUnknownIPadWhoseOfferClosedDuringTheHandshake) {
    auto display = macTrust->openPairingOffer(macIdentity.fingerprint(), macName, now());
    IPad& iPad = makeIPad(false, false);
    iPad.trust->storeTicket(
        link::PairingTicket(link::PairingCode::parse(display.code), macName, now()));
    delegate->onDecision = [&] { macTrust->closePairingOffer(); };
    connect(iPad);
    ASSERT_TRUE(pumpUntil([&] { return iPad.closed() && !delegate->disconnects.empty(); }));
    EXPECT_EQ(delegate->decisions.front().kind(), link::TrustDecision::Kind::pairing);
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
    EXPECT_GE(now() - shownAt, 60'000 * ms);
    EXPECT_EQ(iPad.closeReason(),
              (LinkCloseReason{LinkCloseReason::AllowRefused{link::AllowResult::expired()}}));
    EXPECT_FALSE(macTrust->pendingAllowPrompt(now()));
}

}  // namespace
