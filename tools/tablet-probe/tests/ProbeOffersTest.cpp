// The pairing questions `tablet-probe receive` prints and the answers typed to them: from statuses
// made by hand, and from the whole receiver with iPads asking over loopback QUIC.

#include "tools/tablet-probe/ProbeOffers.h"
#include "tools/tablet-probe/ProbeReceive.h"

#include "ReceiverLinux/tests/WifiReceiverFixture.h"
#include "VelloxCompanionCore/PairingShortCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using vellox::probe::tool::ProbeAnswer;
using vellox::probe::tool::ProbeOffers;
using vellox::receiver::ReceiverStatus;
using vellox::receiver::TrustedDevice;
using vellox::receiver::WifiAllowQuestion;

class ProbeOffersLines : public ::testing::Test {
protected:
    std::vector<std::string> printed;
    ProbeOffers offers{[this](const std::string& line) { printed.push_back(line); }};

    // The lines printed since the last call.
    std::vector<std::string> take() { return std::exchange(printed, {}); }
};

TEST_F(ProbeOffersLines, AWifiPairingOfferIsPrintedOncePerCodeAndItsEndIsSaid) {
    ReceiverStatus status;
    status.pairingCode = "7KQ2M-X4D9P";
    status.pairingQR = "VELLOX-PAIR:AbCd_-9";
    status.pairingSecondsLeft = 120;
    status.pairingAttemptsLeft = 5;
    const std::vector<std::string> shown = {
        "Wi-Fi pairing offer open for 120 s (5 wrong codes end it): pairing code 7KQ2M-X4D9P",
        "QR invitation: VELLOX-PAIR:AbCd_-9",
        "On the iPad, type the pairing code, or scan a QR code made of the invitation text.",
    };
    offers.statusChanged(status);
    EXPECT_EQ(take(), shown);

    // The clock and a wrong code move the offer along; it is the same offer.
    status.pairingSecondsLeft = 64;
    status.pairingAttemptsLeft = 1;
    offers.statusChanged(status);
    EXPECT_EQ(take(), std::vector<std::string>{});
    // There is nothing to answer at the terminal for it.
    EXPECT_EQ(offers.answer("7KQ2M-X4D9P"), std::nullopt);

    // A new offer replaces it: printed again, with what is left of it.
    status.pairingCode = "R2D2C-3P0AA";
    status.pairingQR = "VELLOX-PAIR:other";
    offers.statusChanged(status);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "Wi-Fi pairing offer open for 64 s (1 wrong code ends it): pairing "
                          "code R2D2C-3P0AA",
                          "QR invitation: VELLOX-PAIR:other",
                          shown[2],
                      }));

    status.pairingCode.reset();
    status.pairingQR.reset();
    status.pairingSecondsLeft.reset();
    status.pairingAttemptsLeft.reset();
    offers.statusChanged(status);
    offers.statusChanged(status);
    EXPECT_EQ(take(), std::vector<std::string>{"The Wi-Fi pairing offer ended."});
}

TEST_F(ProbeOffersLines, ALineAnswersTheQuestionWhoseCodeItHoldsElseDeclinesTheLastShown) {
    const std::string mac(64, 'A');
    const std::string cabled(64, 'C');
    const std::string asking = std::string(16, 'B') + std::string(48, '0');
    ReceiverStatus status;
    status.macFingerprintHex = mac;
    status.cableOffer = TrustedDevice{"Desk iPad", "CCCC-CCCC-CCCC-CCCC", cabled, true, ""};
    offers.statusChanged(status);
    const std::string cableCode = *vellox::companion::PairingShortCode::cableCode(mac, cabled);
    status.wifiAllow = WifiAllowQuestion{"Sketch iPad", "1A2B-3C4D", asking};
    offers.statusChanged(status);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "Pair offer: \"Desk iPad\" CCCC-CCCC-CCCC-CCCC on the USB cable; "
                          "cable code " +
                              cableCode + ".",
                          "To pair, type the code the iPad shows and press Return; any other "
                          "line declines.",
                          "Allow request: \"Sketch iPad\" BBBB-BBBB-BBBB-BBBB asks to be "
                          "allowed on Wi-Fi; allow code 1A2B-3C4D.",
                          "To allow, type the code the iPad shows and press Return; any other "
                          "line declines.",
                      }));

    using Kind = ProbeAnswer::Kind;
    const struct {
        std::string line;
        ProbeAnswer answer;
    } cases[] = {
        {"1A2B-3C4D", {Kind::allowWifi, asking, "1A2B-3C4D"}},
        {" 1a2b 3c4d\r", {Kind::allowWifi, asking, "1A2B-3C4D"}},
        {cableCode, {Kind::pairCable, cabled, cableCode}},
        // Anything else is a no to the question printed last.
        {"yes", {Kind::declineWifi, asking, "1A2B-3C4D"}},
        {"", {Kind::declineWifi, asking, "1A2B-3C4D"}},
        {"1A2B-3C4E", {Kind::declineWifi, asking, "1A2B-3C4D"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(offers.answer(c.line), c.answer) << c.line;

    // A replaced question ends and is shown anew; with the cable offer gone, the cable code is
    // just another line.
    status.cableOffer.reset();
    status.wifiAllow->code = "5E6F-7A8B";
    offers.statusChanged(status);
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "The cable pairing offer ended.",
                          "The Wi-Fi allow request ended.",
                          "Allow request: \"Sketch iPad\" BBBB-BBBB-BBBB-BBBB asks to be "
                          "allowed on Wi-Fi; allow code 5E6F-7A8B.",
                          "To allow, type the code the iPad shows and press Return; any other "
                          "line declines.",
                      }));
    EXPECT_EQ(offers.answer(cableCode), (ProbeAnswer{Kind::declineWifi, asking, "5E6F-7A8B"}));
    EXPECT_EQ(offers.answer("1A2B-3C4D"), (ProbeAnswer{Kind::declineWifi, asking, "5E6F-7A8B"}));
    status.wifiAllow.reset();
    offers.statusChanged(status);
    EXPECT_EQ(take(), std::vector<std::string>{"The Wi-Fi allow request ended."});
    EXPECT_EQ(offers.answer("5E6F-7A8B"), std::nullopt);
}

// Once nothing more can be typed, the question shown is declined, and so is every one that comes
// after, without asking for a code no one can type.
TEST_F(ProbeOffersLines, OnceNothingCanBeTypedEveryQuestionIsDeclined) {
    const std::string mac(64, 'A');
    const std::string cabled(64, 'C');
    const std::string asking = std::string(16, 'B') + std::string(48, '0');
    ReceiverStatus status;
    status.macFingerprintHex = mac;
    status.cableOffer = TrustedDevice{"Desk iPad", "CCCC-CCCC-CCCC-CCCC", cabled, true, ""};
    EXPECT_TRUE(offers.statusChanged(status).empty());
    take();
    const std::string cableCode = *vellox::companion::PairingShortCode::cableCode(mac, cabled);

    using Kind = ProbeAnswer::Kind;
    EXPECT_EQ(offers.inputEnded(),
              (std::vector<ProbeAnswer>{{Kind::declineCable, cabled, cableCode, false}}));
    status.wifiAllow = WifiAllowQuestion{"Sketch iPad", "1A2B-3C4D", asking};
    EXPECT_EQ(offers.statusChanged(status),
              (std::vector<ProbeAnswer>{{Kind::declineWifi, asking, "1A2B-3C4D", false}}));
    EXPECT_EQ(take(), std::vector<std::string>{"Allow request: \"Sketch iPad\" "
                                               "BBBB-BBBB-BBBB-BBBB asks to be allowed on Wi-Fi; "
                                               "allow code 1A2B-3C4D."});
    // Shown once: the same question in the next status is not declined again.
    EXPECT_TRUE(offers.statusChanged(status).empty());
}

using namespace vellox;
using namespace vellox::quic;
using namespace vellox::quic::testing;

// The whole receiver on loopback QUIC; the status reaches the terminal's offers only when a test
// hands it over, so a test can answer a question the receiver has replaced meanwhile.
class ProbeOffersOverWifi : public WifiReceiverEndToEnd {
protected:
    void configure(receiver::ReceiverConfiguration& configuration) override {
        probe::tool::speakAsTheProbe(configuration);
    }
    std::vector<std::string> printed;
    ProbeOffers offers{[this](const std::string& line) { printed.push_back(line); }};

    // An iPad this computer does not know, asking to be allowed under the given name.
    IPad& askingIPad(const LinkIdentity& identity, const std::shared_ptr<TrustAuthority>& trust) {
        auto iPad = std::make_unique<IPad>(IPad{identity, trust, nullptr, {}, {}, {}, {}});
        iPad->client = QuicLinkClient::make(identity, trust, queue, transport);
        iPad->client->allowName = "Sketch iPad";
        IPad* raw = iPad.get();
        raw->client->onAllowCode = [raw](link::AllowCode code) { raw->allowCodes.push_back(code); };
        onQueue([&] { trust->openAllowIntent(queue.now()); });
        iPads.push_back(std::move(iPad));
        dial(*raw);
        return *raw;
    }
    std::optional<WifiAllowQuestion> asked() {
        return onQueue([&] { return receiver->status().wifiAllow; });
    }
    void answer(const std::string& line) {
        const auto given = offers.answer(line);
        ASSERT_TRUE(given) << line;
        onQueue([&] { offers.apply(*given, *receiver); });
    }
};

TEST_F(ProbeOffersOverWifi, AnAllowAnswerActsOnlyOnTheRequestItWasTypedFor) {
    onQueue([&] { receiver->setAllowListening(true); });
    const LinkIdentity identity = makeIdentity("Sketch iPad");
    const auto trust = std::make_shared<TrustAuthority>(std::make_shared<MemoryTrustBookStore>());
    IPad& first = askingIPad(identity, trust);
    ASSERT_TRUE(pumpUntil([&] { return asked() && !first.allowCodes.empty(); }));
    offers.statusChanged(onQueue([&] { return receiver->status(); }));
    const std::string firstCode = first.allowCodes.front().text();
    const std::string who = "\"Sketch iPad\" " + identity.fingerprint().shortText();
    EXPECT_EQ(printed, (std::vector<std::string>{
                           "Allow request: " + who + " asks to be allowed on Wi-Fi; allow code " +
                               firstCode + ".",
                           "To allow, type the code the iPad shows and press Return; any other "
                           "line declines.",
                       }))
        << "the Mac shows the code the iPad shows";
    printed.clear();

    // The same iPad gives up and asks again before the terminal hears of it: a new code.
    onQueue([&] { first.client->disconnect(link::ControlRecord::GoodbyeReason::userDisconnect); });
    ASSERT_TRUE(pumpUntil([&] { return !asked(); }));
    IPad& second = askingIPad(identity, trust);
    ASSERT_TRUE(pumpUntil([&] { return asked() && !second.allowCodes.empty(); }));
    const std::string secondCode = second.allowCodes.front().text();
    ASSERT_NE(secondCode, firstCode);
    ASSERT_EQ(asked()->code, secondCode);

    // Typed for the request shown: neither yes nor no reaches the new one.
    for (const std::string& line : {firstCode, std::string("no")}) {
        answer(line);
        EXPECT_EQ(printed,
                  std::vector<std::string>{"Nothing answered: that allow request is gone."})
            << line;
        printed.clear();
    }
    pumpFor(50 * ms);
    EXPECT_EQ(asked()->code, secondCode);
    EXPECT_FALSE(second.closed());
    EXPECT_FALSE(onQueue([&] { return receiver->trust()->isTrusted(identity.fingerprint()); }));

    // Shown the new request, the person declines it.
    offers.statusChanged(onQueue([&] { return receiver->status(); }));
    EXPECT_EQ(printed.front(), "The Wi-Fi allow request ended.");
    EXPECT_EQ(printed.at(1), "Allow request: " + who + " asks to be allowed on Wi-Fi; allow code " +
                                 secondCode + ".");
    printed.clear();
    answer("no");
    EXPECT_EQ(printed,
              std::vector<std::string>{"Not allowed: that is not the code of this request."});
    ASSERT_TRUE(pumpUntil([&] { return second.closed(); }));
    EXPECT_EQ(second.closeReason(), (link::LinkCloseReason{link::LinkCloseReason::AllowRefused{
                                        link::AllowResult::declined()}}));
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "Not now for " + who +
                            "; it is not asked about again until tablet-probe restarts."),
              logs.end());
    EXPECT_FALSE(onQueue([&] { return receiver->trust()->isTrusted(identity.fingerprint()); }));
    EXPECT_TRUE(sink->postedActions().empty());
}

}  // namespace
