// How an iPad comes to be trusted, or not, through the whole receiver over loopback QUIC: pairing
// with the code or the QR invitation the status shows, wrong codes ending the offer, asking to be
// allowed, forgetting, and certificates refused in the handshake. Whatever way an iPad is kept
// out, nothing it sends reaches the sink.

#include "ReceiverLinux/tests/WifiReceiverFixture.h"

#include "VelloxLink/PairingCode.h"
#include "VelloxLink/PairingInvitation.h"
#include "VelloxLink/PairingOffer.h"

using namespace vellox;
using namespace vellox::quic;
using namespace vellox::quic::testing;
using Action = probe::ProbeAction;
using Kind = framing::SpikePacket::Kind;
using link::LinkCloseReason;

namespace {

class WifiPairingEndToEnd : public WifiReceiverEndToEnd {
protected:
    uint64_t now() const { return queue.now(); }

    link::PeerFingerprint macFingerprint() const { return receiver->identity()->fingerprint(); }

    // The QUIC server under the receiver's Wi-Fi side.
    int serverHandshakes() {
        return onQueue([&] {
            const auto* adapter =
                dynamic_cast<const receiver::QuicLinkServerAdapter*>(receiver->linkServer());
            return adapter ? adapter->server().handshakesCompleted() : -1;
        });
    }

    // An iPad that does not know this computer, holding what its user typed or scanned.
    IPad& iPadWithTicket(const link::PairingTicket::Source& source) {
        return wifiIPad(false, false, [&](IPad& iPad) {
            iPad.trust->storeTicket(link::PairingTicket(source, macName, now()));
        });
    }

    // An iPad that does not know this computer and asks to be allowed on it.
    IPad& iPadAskingToBeAllowed(const std::string& name) {
        return wifiIPad(false, false, [&](IPad& iPad) {
            iPad.client->allowName = name;
            iPad.trust->openAllowIntent(now());
        });
    }

    // The start of a stroke, in contact; true once it has reached the sink as a drag.
    bool draw(IPad& iPad, uint32_t sequence) {
        const std::size_t drags = count(Action::drag);
        return sendPen(iPad, Kind::hover, sequence, 0.2f) &&
               sendPen(iPad, Kind::contact, sequence + 1, 0.3f) &&
               sendPen(iPad, Kind::contact, sequence + 2, 0.4f) &&
               pumpUntil([&] { return count(Action::drag) > drags; });
    }

    // Refused while the TLS handshake ran: the iPad never saw it confirmed, the Mac never
    // counted it, and nothing reached the sink.
    void expectRefusedInTheHandshake(IPad& iPad, int handshakesBefore) {
        ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
        EXPECT_FALSE(iPad.client->handshakeCompleted());
        EXPECT_TRUE(std::holds_alternative<LinkCloseReason::Transport>(iPad.closeReason().value))
            << ::testing::PrintToString(iPad.closeReason());
        EXPECT_EQ(serverHandshakes(), handshakesBefore);
        EXPECT_EQ(receiver->status().links, 0);
        EXPECT_TRUE(sink->postedActions().empty());
    }

    bool trusts(const IPad& iPad) const {
        return receiver->trust()->isTrusted(iPad.identity.fingerprint());
    }
    bool listsAsTrusted(const IPad& iPad) const {
        const auto& listed = receiver->status().trustedIPads;
        return std::any_of(listed.begin(), listed.end(), [&](const receiver::TrustedDevice& d) {
            return d.fingerprintHex == iPad.identity.fingerprint().hex();
        });
    }
    std::size_t logsContaining(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](const auto& l) {
            return l.find(text) != std::string::npos;
        }));
    }
};

// Pairing with what the Mac shows.

struct OfferCase {
    const char* name;
    bool qr;
    friend void PrintTo(const OfferCase& offer, std::ostream* out) { *out << offer.name; }
};

class WifiPairingByOffer : public WifiPairingEndToEnd,
                           public ::testing::WithParamInterface<OfferCase> {};

TEST_P(WifiPairingByOffer, AnIPadPairsWithWhatTheStatusShowsAndDraws) {
    const bool qr = GetParam().qr;
    onQueue([&] { receiver->openPairing(); });
    const receiver::ReceiverStatus shown = receiver->status();
    ASSERT_TRUE(shown.pairingCode && shown.pairingQR);
    EXPECT_EQ(shown.pairingAttemptsLeft, 5);
    EXPECT_EQ(shown.pairingSecondsLeft, 120);

    const link::PairingTicket::Source typed =
        qr ? link::PairingTicket::Source{link::PairingInvitation::parse(*shown.pairingQR)}
           : link::PairingTicket::Source{link::PairingCode::parse(*shown.pairingCode)};
    IPad& iPad = iPadWithTicket(typed);
    ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
    ASSERT_EQ(iPad.client->pairingStart()->method,
              qr ? link::PairingMethod::qr : link::PairingMethod::code);
    ASSERT_EQ(iPad.completions.size(), 1u);
    EXPECT_EQ(iPad.completions.front().kind(), link::PairingCompletion::Kind::paired);
    EXPECT_TRUE(iPad.trust->isTrusted(macFingerprint()));

    ASSERT_TRUE(draw(iPad, 1));
    EXPECT_EQ(count(Action::down), 1u);
    ASSERT_TRUE(receiver->status().controller);
    EXPECT_EQ(receiver->status().controller->route, receiver::ReceiverRoute::wifi);

    // The book holds it, the offer is spent, and the owner read how it paired.
    EXPECT_TRUE(trusts(iPad));
    EXPECT_TRUE(listsAsTrusted(iPad));
    EXPECT_FALSE(receiver->status().pairingCode);
    EXPECT_FALSE(receiver->status().pairingQR);
    EXPECT_EQ(logsContaining(std::string("Paired with \"iPad 1\" ") +
                             iPad.identity.fingerprint().shortText() + " using the " +
                             (qr ? "QR code." : "code.")),
              1u);
    // The secrets were only ever in the status.
    const std::string code = *shown.pairingCode;
    std::string bare = code;
    std::erase(bare, '-');
    for (const std::string& secret : {code, bare, *shown.pairingQR})
        EXPECT_EQ(logsContaining(secret), 0u) << secret;
}

INSTANTIATE_TEST_SUITE_P(Offers, WifiPairingByOffer,
                         ::testing::Values(OfferCase{"Code", false},
                                           OfferCase{"QRInvitation", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiPairingEndToEnd, FiveWrongCodesEndTheOfferAndTheIPadNeverDraws) {
    onQueue([&] { receiver->openPairing(); });
    const std::string rightText = *receiver->status().pairingCode;
    const link::PairingCode right = link::PairingCode::parse(rightText);
    // A code this computer could have shown (its check fits) with another secret.
    const link::PairingCode wrong(right.secret() ^ 1, macFingerprint());
    ASSERT_TRUE(wrong.matches(macFingerprint()));
    ASSERT_NE(wrong.text(), rightText);

    IPad* attempt = &iPadWithTicket(wrong);
    for (int tried = 1; tried <= link::PairingOffer::maxAttempts; ++tried) {
        SCOPED_TRACE("attempt " + std::to_string(tried));
        const int left = link::PairingOffer::maxAttempts - tried;
        ASSERT_TRUE(pumpUntil([&] { return attempt->closed(); }));
        EXPECT_FALSE(attempt->established());
        EXPECT_EQ(attempt->closeReason(),
                  (LinkCloseReason{LinkCloseReason::PairingRefused{
                      link::PairResult::wrongCode(static_cast<uint8_t>(left))}}));
        ASSERT_TRUE(pumpUntil([&] {
            return receiver->status().pairingAttemptsLeft != std::optional<int64_t>(left + 1);
        }));
        if (left > 0) {
            EXPECT_EQ(receiver->status().pairingAttemptsLeft, left);
            EXPECT_EQ(receiver->status().pairingCode, rightText);
        } else {
            EXPECT_FALSE(receiver->status().pairingCode);
            EXPECT_FALSE(receiver->status().pairingQR);
            EXPECT_FALSE(receiver->status().pairingAttemptsLeft);
        }
        EXPECT_EQ(logsContaining("Wrong pairing code from \"iPad 1\""),
                  static_cast<std::size_t>(tried));
        if (left == 0) break;
        // Each wrong code locks the offer for a while; the user types again after it.
        queue.advance(link::PairingOffer::lockouts[static_cast<std::size_t>(tried - 1)]);
        attempt->trust->storeTicket(link::PairingTicket(wrong, macName, now()));
        attempt = &redial(*attempt);
    }
    EXPECT_EQ(logsContaining("(1 try left)."), 1u);
    EXPECT_EQ(logsContaining("(0 tries left)."), 1u);

    // The offer is gone: even the right code is now refused in the handshake.
    const int handshakes = serverHandshakes();
    attempt->trust->storeTicket(link::PairingTicket(right, macName, now()));
    expectRefusedInTheHandshake(redial(*attempt), handshakes);
    EXPECT_FALSE(trusts(*attempt));
    EXPECT_EQ(logsContaining(rightText), 0u);
}

TEST_F(WifiPairingEndToEnd, AnOfferShowsForTwoMinutesAndItsCodeIsRefusedAfter) {
    onQueue([&] { receiver->openPairing(); });
    const std::string code = *receiver->status().pairingCode;
    queue.advance(link::PairingOffer::lifetime - 1'000 * ms);
    pumpFor(200 * ms);
    EXPECT_EQ(receiver->status().pairingSecondsLeft, 1);
    EXPECT_EQ(receiver->status().pairingCode, code);

    queue.advance(1'000 * ms);
    ASSERT_TRUE(pumpUntil([&] { return !receiver->status().pairingCode; }));
    EXPECT_FALSE(receiver->status().pairingSecondsLeft);
    const int handshakes = serverHandshakes();
    IPad& late = iPadWithTicket(link::PairingCode::parse(code));
    expectRefusedInTheHandshake(late, handshakes);
    EXPECT_EQ(logsContaining("Refused \"iPad 1\" " + late.identity.fingerprint().shortText() +
                             ": not paired."),
              1u);
}

// Asking to be allowed.

struct AllowCase {
    const char* name;
    enum class Answer { grant, decline, stopListening } answer;
    // How a refused iPad is told, and what the owner reads.
    std::optional<link::AllowResult> refusal;
    const char* logged;
    friend void PrintTo(const AllowCase& allow, std::ostream* out) { *out << allow.name; }
};

class WifiAllowEndToEnd : public WifiPairingEndToEnd,
                          public ::testing::WithParamInterface<AllowCase> {};

TEST_P(WifiAllowEndToEnd, OnlyTheOwnersAnswerToTheQuestionShownLetsTheIPadIn) {
    using Answer = AllowCase::Answer;
    const AllowCase& param = GetParam();
    onQueue([&] { receiver->setAllowListening(true); });
    IPad& iPad = iPadAskingToBeAllowed("Sketch iPad");
    ASSERT_TRUE(
        pumpUntil([&] { return receiver->status().wifiAllow && !iPad.allowCodes.empty(); }));
    const receiver::WifiAllowQuestion question = *receiver->status().wifiAllow;
    EXPECT_EQ(question.label, "Sketch iPad");
    EXPECT_EQ(question.fingerprintHex, iPad.identity.fingerprint().hex());
    EXPECT_EQ(question.code, iPad.allowCodes.front().text()) << "both screens show one code";
    EXPECT_EQ(logsContaining("\"Sketch iPad\" " + iPad.identity.fingerprint().shortText() +
                             " asks to be allowed on Wi-Fi."),
              1u);

    // Answers for a question that is not the one showing do nothing.
    const link::AllowCode otherCode(iPad.allowCodes.front().value ^ 1);
    onQueue([&] {
        receiver->answerWifiAllow(macFingerprint().hex(), true, question.code);
        receiver->answerWifiAllow(question.fingerprintHex, true, otherCode.text());
    });
    pumpFor(50 * ms);
    EXPECT_EQ(receiver->status().wifiAllow, question);
    EXPECT_FALSE(iPad.closed());
    EXPECT_FALSE(iPad.established());
    EXPECT_FALSE(trusts(iPad));

    onQueue([&] { iPad.client->confirmAllow(); });
    onQueue([&] {
        if (param.answer == Answer::stopListening)
            receiver->setAllowListening(false);
        else
            receiver->answerWifiAllow(question.fingerprintHex, param.answer == Answer::grant,
                                      question.code);
    });
    EXPECT_FALSE(receiver->status().wifiAllow);
    if (param.answer == Answer::grant) {
        ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
        ASSERT_EQ(iPad.completions.size(), 1u);
        EXPECT_EQ(iPad.completions.front().kind(), link::PairingCompletion::Kind::paired);
        EXPECT_TRUE(trusts(iPad));
        EXPECT_TRUE(listsAsTrusted(iPad));
        ASSERT_TRUE(draw(iPad, 1));
        EXPECT_EQ(count(Action::down), 1u);
    } else {
        ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
        EXPECT_EQ(iPad.closeReason(),
                  (LinkCloseReason{LinkCloseReason::AllowRefused{*param.refusal}}));
        EXPECT_FALSE(iPad.established());
        EXPECT_FALSE(trusts(iPad));
        EXPECT_FALSE(listsAsTrusted(iPad));
        pumpFor(50 * ms);
        EXPECT_TRUE(sink->postedActions().empty());
        EXPECT_EQ(receiver->status().links, 0);
    }
    if (*param.logged) {
        EXPECT_EQ(logsContaining(param.logged), 1u);
    }
    EXPECT_EQ(logsContaining(question.code), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WifiAllowEndToEnd,
    ::testing::Values(AllowCase{"Granted", AllowCase::Answer::grant, std::nullopt,
                                "Allowed \"Sketch iPad\""},
                      AllowCase{"Declined", AllowCase::Answer::decline,
                                link::AllowResult::declined(), "Not now for \"Sketch iPad\""},
                      AllowCase{"NoLongerListening", AllowCase::Answer::stopListening,
                                link::AllowResult::notListening(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiPairingEndToEnd, AQuestionReplacedMeanwhileIsNeverAnsweredUnseen) {
    onQueue([&] { receiver->setAllowListening(true); });
    IPad& first = iPadAskingToBeAllowed("Sketch iPad");
    ASSERT_TRUE(pumpUntil([&] { return receiver->status().wifiAllow.has_value(); }));
    const receiver::WifiAllowQuestion seen = *receiver->status().wifiAllow;

    // The iPad gives up, and the question goes with it.
    onQueue([&] { first.client->disconnect(link::ControlRecord::GoodbyeReason::shutdown); });
    ASSERT_TRUE(pumpUntil([&] { return !receiver->status().wifiAllow; }));

    // It asks again: the same iPad, a new question with a new code.
    first.trust->openAllowIntent(now());
    IPad& second = redial(first);
    ASSERT_TRUE(
        pumpUntil([&] { return receiver->status().wifiAllow && !second.allowCodes.empty(); }));
    const receiver::WifiAllowQuestion asked = *receiver->status().wifiAllow;
    EXPECT_EQ(asked.fingerprintHex, seen.fingerprintHex);
    ASSERT_NE(asked.code, seen.code);
    onQueue([&] { second.client->confirmAllow(); });

    // The owner's answer to what it saw before does not approve what it has not seen.
    onQueue([&] { receiver->answerWifiAllow(seen.fingerprintHex, true, seen.code); });
    pumpFor(50 * ms);
    EXPECT_EQ(receiver->status().wifiAllow, asked);
    EXPECT_FALSE(second.established());
    EXPECT_FALSE(trusts(second));

    onQueue([&] { receiver->answerWifiAllow(asked.fingerprintHex, true, asked.code); });
    ASSERT_TRUE(pumpUntil([&] { return second.established(); }));
    EXPECT_TRUE(trusts(second));
    ASSERT_TRUE(draw(second, 1));
}

// Losing trust.

class WifiForgetEndToEnd : public WifiPairingEndToEnd,
                           public ::testing::WithParamInterface<bool> {};

TEST_P(WifiForgetEndToEnd, AForgottenIPadIsDisconnectedAndRefusedAtItsNextConnection) {
    const bool everyIPad = GetParam();
    IPad& iPad = wifiIPad(true);
    ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
    ASSERT_TRUE(draw(iPad, 1));
    ASSERT_TRUE(listsAsTrusted(iPad));

    // Forgotten mid-stroke: the link goes and the pen it held down is lifted.
    onQueue([&] {
        if (everyIPad)
            receiver->forgetAllIPads();
        else
            receiver->forgetIPad(iPad.identity.fingerprint().hex());
    });
    ASSERT_TRUE(pumpUntil([&] {
        return iPad.closed() && receiver->status().links == 0 &&
               receiver->status().wifi == receiver::ReceiverStatus::Transport::ready();
    }));
    EXPECT_EQ(iPad.closeReason(), (LinkCloseReason{LinkCloseReason::PeerGoodbye{
                                      link::ControlRecord::GoodbyeReason::shutdown}}));
    EXPECT_EQ(count(Action::up), 1u);
    EXPECT_FALSE(trusts(iPad));
    EXPECT_FALSE(listsAsTrusted(iPad));

    const std::size_t posted = sink->postedActions().size();
    const int handshakes = serverHandshakes();
    IPad& again = redial(iPad);
    ASSERT_TRUE(pumpUntil([&] { return again.closed(); }));
    EXPECT_FALSE(again.client->handshakeCompleted());
    EXPECT_EQ(serverHandshakes(), handshakes);
    EXPECT_FALSE(sendPen(again, Kind::contact, 10, 0.5f));
    pumpFor(50 * ms);
    EXPECT_EQ(sink->postedActions().size(), posted);
    EXPECT_EQ(receiver->status().links, 0);
}

INSTANTIATE_TEST_SUITE_P(Forget, WifiForgetEndToEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EveryIPad" : "ThatIPad"; });

TEST_F(WifiPairingEndToEnd, AnIPadThatDoesNotTrustThisMacRefusesItInTheHandshake) {
    // The Mac trusts the iPad, but the iPad neither knows the Mac nor holds a ticket or an
    // intent for it: the iPad's own check ends the link.
    const int handshakes = serverHandshakes();
    IPad& iPad = wifiIPad(true, false);
    expectRefusedInTheHandshake(iPad, handshakes);
    EXPECT_EQ(iPad.closeReason(),
              (LinkCloseReason{LinkCloseReason::Transport{"Mac identity not trusted"}}));
    EXPECT_EQ(iPad.client->trustDecision()->kind(), link::TrustDecision::Kind::rejected);
    EXPECT_FALSE(iPad.trust->isTrusted(macFingerprint()));
}

TEST_F(WifiPairingEndToEnd, AnUnknownIPadHeldWhilePairingOrAllowIsOpenMustPairToGetIn) {
    // The iPad still trusts this computer, which has forgotten it, so it skips pairing and says
    // hello; the Mac holds it past the handshake only because it could still pair or ask, and
    // refuses the plain hello.
    for (const bool allowDesk : {false, true}) {
        SCOPED_TRACE(allowDesk ? "allow requests listened to" : "pairing offer open");
        onQueue([&] {
            if (allowDesk) {
                receiver->closePairing();
                receiver->setAllowListening(true);
            } else {
                receiver->openPairing();
            }
        });
        IPad& iPad = wifiIPad(false, true);
        ASSERT_TRUE(pumpUntil([&] { return iPad.closed(); }));
        EXPECT_TRUE(iPad.client->handshakeCompleted());
        ASSERT_TRUE(std::holds_alternative<LinkCloseReason::Refused>(iPad.closeReason().value))
            << ::testing::PrintToString(iPad.closeReason());
        EXPECT_EQ(std::get<LinkCloseReason::Refused>(iPad.closeReason().value).result,
                  link::ControlRecord::HelloResult::pairingRequired);
        EXPECT_FALSE(trusts(iPad));
        EXPECT_EQ(logsContaining("iPad connected over Wi-Fi"), 0u);
        if (!allowDesk) {
            EXPECT_EQ(receiver->status().pairingAttemptsLeft, 5) << "no attempt used";
        }
    }
    pumpFor(50 * ms);
    EXPECT_TRUE(sink->postedActions().empty());
    EXPECT_EQ(receiver->status().links, 0);
}

}  // namespace
