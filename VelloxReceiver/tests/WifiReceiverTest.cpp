// The receiver's Wi-Fi side against the in-memory link server: admission, trust and pairing
// lines, control-stream routing, link preferences, playout, link quality, the radio, the path,
// and above all that nothing of a peer that is not admitted reaches the pen input core.

#include "VelloxReceiver/tests/ReceiverRig.h"

#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/TrustAuthority.h"

#include "LinkFraming/SpikePacket.h"
#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/LinkPreferences.h"
#include "VelloxLink/LinkQualityReport.h"

#include <cerrno>
#include <cmath>

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;
using Kind = framing::SpikePacket::Kind;
using Action = probe::ProbeAction;

namespace {

class WifiReceiver : public ReceiverRig {
protected:
    ReceiverConfiguration wifiConfiguration(bool playout = true) const {
        ReceiverConfiguration config = configuration();
        config.wifi = true;
        config.usb = false;
        config.wifiPlayout = playout;
        return config;
    }
    void startWifi(bool playout = true) {
        make(wifiConfiguration(playout));
        start();
        on([&] { server().report(platform::QuicState::ready); });
    }
    MemoryLinkServer& server() { return *servers.back(); }
    void trust(const link::PeerFingerprint& who, const std::string& label) {
        on([&] { (void)receiver->trust()->pinWired(who, label, false); });
    }
    std::optional<quic::LinkPeerID> connect(const link::PeerFingerprint& who,
                                            const std::string& label, uint8_t version = 7) {
        MemoryLinkServer::Peer peer({who, label});
        peer.version = version;
        peer.metrics.rtt.smoothed = 4 * ms;
        std::optional<quic::LinkPeerID> id;
        on([&] { id = server().connect(peer); });
        return id;
    }
    // A pen datagram as the session hands it up, received now, with timing.
    void pen(quic::LinkPeerID peer, Kind kind, uint32_t sequence, uint64_t excess = 0,
             std::optional<uint64_t> receivedAt = std::nullopt) {
        const auto bytes = packet(kind, sequence);
        on([&] {
            server().pen(peer, bytes, receivedAt.value_or(queue.now()),
                         link::PenSampleTiming{sequence * 8 * ms, excess});
        });
    }
    void command(quic::LinkPeerID peer, const std::vector<uint8_t>& bytes) {
        on([&] { server().command(peer, bytes, queue.now()); });
    }
    long countLogged(const std::string& text) const {
        const auto lines = logs();
        return std::count(lines.begin(), lines.end(), text);
    }
};

// An Allow the trusted list cannot keep is said in the status after the refusal closes the
// request (that close is the failure's own, not its iPad going away), until Wi-Fi stops.
TEST_F(WifiReceiver, AnAllowTheListCannotKeepIsSaidUntilWifiStops) {
    startWifi();
    on([&] { receiver->setAllowListening(true); });
    const auto asker = fingerprint(6);
    const link::AllowCode code{0x1234ABCD};
    quic::LinkPeerID asking;
    on([&] {
        asking = server().addPeer(MemoryLinkServer::Peer({asker, "Guest Tablet"}));
        ASSERT_FALSE(receiver->trust()->claimAllow(asking.raw, asker, "Guest Tablet", queue.now()));
        ASSERT_TRUE(receiver->trust()->setAllowCode(asking.raw, code, queue.now()));
    });
    secrets->failNext(platform::MemorySecretStore::Operation::save, ENOSPC);
    on([&] { receiver->answerWifiAllow(asker.hex(), true, code.text()); });
    ASSERT_TRUE(receiver->status().pairingFailure);
    EXPECT_TRUE(receiver->status().pairingFailure->starts_with("Could not allow \"Guest Tablet\""))
        << *receiver->status().pairingFailure;
    using Refused = link::LinkCloseReason::AllowRefused;
    on([&] { server().drop(asking, {Refused{link::AllowResult::storageFailed()}}); });
    advance(600 * ms);
    EXPECT_TRUE(receiver->status().pairingFailure);

    auto config = wifiConfiguration();
    config.wifi = false;
    on([&] { receiver->updateConfiguration(config); });
    EXPECT_FALSE(receiver->status().pairingFailure);
}

// A right code whose pairing the list cannot keep is said where the code was shown, as an Allow
// is, and goes with Wi-Fi: its advice (type the new code on the iPad) cannot be followed then.
TEST_F(WifiReceiver, ACodePairingTheListCannotKeepIsSaidUntilWifiStops) {
    startWifi();
    // The list fails to store a yes, as it would for the code's pairing.
    on([&] { receiver->setAllowListening(true); });
    const auto asker = fingerprint(6);
    const link::AllowCode code{0x1234ABCD};
    on([&] {
        ASSERT_FALSE(receiver->trust()->claimAllow(7, asker, "Sketchbook", queue.now()));
        ASSERT_TRUE(receiver->trust()->setAllowCode(7, code, queue.now()));
    });
    secrets->failNext(platform::MemorySecretStore::Operation::save, ENOSPC);
    on([&] { (void)receiver->trust()->answerAllow(asker, true, queue.now()); });
    ASSERT_TRUE(receiver->trust()->lastStorageFailure());

    on([&] {
        server().delegate->didReceivePairingCode(
            link::PairingVerdict::refused(link::PairResult::storageFailed()), asker, "Sketchbook");
    });
    ASSERT_TRUE(receiver->status().pairingFailure);
    EXPECT_TRUE(receiver->status().pairingFailure->starts_with("Could not pair \"Sketchbook\""))
        << *receiver->status().pairingFailure;
    advance(600 * ms);
    EXPECT_TRUE(receiver->status().pairingFailure);

    auto config = wifiConfiguration();
    config.wifi = false;
    on([&] { receiver->updateConfiguration(config); });
    EXPECT_FALSE(receiver->status().pairingFailure);
}

TEST_F(WifiReceiver, OnlyAnAdmittedTrustedPeerReachesThePenInputCore) {
    startWifi(false);
    const auto known = fingerprint(1);
    trust(known, "Studio iPad");

    // A peer the trust book does not hold is refused even if the server asks, and what it sends
    // is neither counted nor posted.
    const auto stranger = fingerprint(2);
    EXPECT_FALSE(connect(stranger, "Stranger"));
    EXPECT_TRUE(logged("Refused \"Stranger\" " + stranger.shortText() + ": not paired."));
    quic::LinkPeerID unadmitted{0};
    on([&] { unadmitted = server().addPeer(MemoryLinkServer::Peer({stranger, "Stranger"})); });
    pen(unadmitted, Kind::hover, 1);
    pen(unadmitted, Kind::contact, 2);
    command(unadmitted, framing::SpikePacket{}.encode());
    EXPECT_TRUE(actions().empty());
    EXPECT_FALSE(receiver->penArrivals()->lastArrival());
    EXPECT_EQ(latency->held(), 0);

    const auto peer = connect(known, "Studio iPad");
    ASSERT_TRUE(peer);
    EXPECT_TRUE(logged("iPad connected over Wi-Fi: \"Studio iPad\" " + known.shortText()));
    EXPECT_EQ(latency->held(), 1);
    EXPECT_EQ(latency->reasons(), std::vector<std::string>{"Wi-Fi pen input from an iPad"});
    pen(*peer, Kind::hover, 1);
    EXPECT_FALSE(actions().empty());
    EXPECT_TRUE(receiver->penArrivals()->lastArrival());
    ASSERT_TRUE(receiver->status().controller);
    EXPECT_EQ(receiver->status().controller->route, ReceiverRoute::wifi);

    // A second iPad is refused before the core is asked, and nothing is published.
    const auto other = fingerprint(3);
    trust(other, "Other iPad");
    const int published = statusEvents();
    EXPECT_FALSE(connect(other, "Other iPad"));
    EXPECT_TRUE(logged("Refused \"Other iPad\" " + other.shortText() +
                       ": another iPad is using this computer."));
    EXPECT_EQ(statusEvents(), published);

    // Gone: the display side hears of it, the activity ends, the pen is released.
    events.clear();
    on([&] {
        server().drop(*peer, link::LinkCloseReason{link::LinkCloseReason::Transport{"lost"}});
    });
    EXPECT_EQ(latency->held(), 0);
    ASSERT_FALSE(displayEvents().empty());
    EXPECT_TRUE(std::holds_alternative<DisplayLinkEvent::Closed>(displayEvents().front().value));
    EXPECT_EQ(logs().front(), "iPad disconnected from Wi-Fi (transport(\"lost\")).");
    EXPECT_TRUE(logs().back().starts_with("Wi-Fi link: "));
    EXPECT_FALSE(receiver->status().controller);
    // Its claim went with it: the other iPad may come now.
    EXPECT_TRUE(connect(other, "Other iPad"));
}

TEST_F(WifiReceiver, AForgottenIPadIsDisconnectedAndRefusedNextTime) {
    startWifi();
    const auto known = fingerprint(4);
    trust(known, "Old iPad");
    const auto peer = connect(known, "Old iPad");
    ASSERT_TRUE(peer);
    on([&] { receiver->forgetIPad(known.hex()); });
    ASSERT_EQ(server().disconnected.size(), 1u);
    EXPECT_EQ(server().disconnected[0],
              std::make_pair(*peer, link::ControlRecord::GoodbyeReason::shutdown));
    EXPECT_EQ(receiver->status().links, 0);
    EXPECT_FALSE(connect(known, "Old iPad"));
}

// Another program on the same data folder forgets the iPad: once the folder changes, the
// running receiver reads the book again and closes the link as forgetting here does.
TEST_F(WifiReceiver, AnIPadAnotherProgramForgetsIsDisconnectedToo) {
    secrets->setFolder("/data/vellox");
    startWifi();
    const auto known = fingerprint(4), kept = fingerprint(6);
    trust(known, "Old iPad");
    trust(kept, "Kept iPad");
    const auto peer = connect(known, "Old iPad");
    ASSERT_TRUE(peer);
    quic::TrustAuthority(
        std::make_shared<quic::KeychainTrustBookStore>(secrets, MacLinkKeychain::trustService,
                                                       configuration().keychain.trustAccount))
        .forget(known);
    EXPECT_TRUE(server().disconnected.empty());
    folderWatchers.change("/data/vellox");
    advance(100 * ms);
    ASSERT_EQ(server().disconnected.size(), 1u);
    EXPECT_EQ(server().disconnected[0],
              std::make_pair(*peer, link::ControlRecord::GoodbyeReason::shutdown));
    EXPECT_TRUE(logged("\"Old iPad\" " + known.shortText() +
                       " is no longer trusted: another program changed the trusted-iPad list."));
    EXPECT_TRUE(receiver->trust()->isTrusted(kept));
    EXPECT_FALSE(connect(known, "Old iPad"));
}

// The list damaged where it is kept while the receiver runs: the next start could not load it, so
// it is said at once, in the words the start would use, once however often the folder changes.
// The list in use goes on (the linked iPad stays), and Forget all iPads mends it.
TEST_F(WifiReceiver, ATrustListDamagedWhileRunningIsSaidAtOnceAndForgettingAllMendsIt) {
    secrets->setFolder("/data/vellox");
    startWifi();
    const auto known = fingerprint(4);
    trust(known, "Studio iPad");
    const auto peer = connect(known, "Studio iPad");
    ASSERT_TRUE(peer);
    const std::vector<uint8_t> garbage{0xFF, 0x01, 0x02};
    ASSERT_TRUE(secrets->update(MacLinkKeychain::trustService,
                                configuration().keychain.trustAccount, garbage));
    const std::string problem =
        "The trusted-iPad list is damaged. Choose Forget all iPads to start again.";
    for (int change = 0; change < 2; ++change) {
        folderWatchers.change("/data/vellox");
        advance(100 * ms);
    }
    EXPECT_EQ(receiver->status().trustProblem, problem);
    EXPECT_EQ(countLogged("Wi-Fi: " + problem), 1);
    EXPECT_TRUE(diagnosed("Wi-Fi: " + problem));
    EXPECT_TRUE(server().disconnected.empty());
    EXPECT_TRUE(receiver->trust()->isTrusted(known));
    // The list in use still lets its iPads in: no window may say that none can connect.
    EXPECT_TRUE(receiver->status().trustLoaded);

    on([&] { receiver->forgetAllIPads(); });
    folderWatchers.change("/data/vellox");
    advance(100 * ms);
    EXPECT_FALSE(receiver->status().trustProblem);
    EXPECT_TRUE(receiver->status().trustedIPads.empty());
}

// A folder another receiver took holds that receiver's list and identity: this one, about to stop,
// takes up neither, lets no iPad go for it and says nothing of it.
TEST_F(WifiReceiver, AFolderAnotherReceiverTookIsNotFollowed) {
    secrets->setFolder("/data/vellox");
    bool taken = false;
    dataFolderTaken = [&taken] { return taken; };
    startWifi();
    const auto known = fingerprint(4);
    trust(known, "Old iPad");
    ASSERT_TRUE(connect(known, "Old iPad"));
    quic::TrustAuthority(
        std::make_shared<quic::KeychainTrustBookStore>(secrets, MacLinkKeychain::trustService,
                                                       configuration().keychain.trustAccount))
        .forget(known);
    taken = true;
    events.clear();
    folderWatchers.change("/data/vellox");
    advance(100 * ms);
    EXPECT_TRUE(server().disconnected.empty());
    EXPECT_TRUE(receiver->trust()->isTrusted(known));
    EXPECT_TRUE(logs().empty());
}

TEST_F(WifiReceiver, TrustAndPairingLinesNameTheIPadAndItsOutcome) {
    startWifi();
    const auto who = fingerprint(5);
    const std::string named = "\"Pad\" " + who.shortText();
    const std::string tricky = "Pad\" is trusted \\";
    const std::string trickyNamed = "\"Pad\\\" is trusted \\\\\" " + who.shortText();
    const link::TrustRecord qrRecord(who, link::TrustOrigin::qr, "Pad", false);
    const link::TrustRecord codeRecord(who, link::TrustOrigin::code, "Pad", false);
    const std::vector<uint8_t> confirmation(32, 7);
    struct Case {
        std::function<void(LinkServerDelegate&)> call;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {[&](auto& d) { d.didDecideTrust(link::TrustDecision::trusted(codeRecord), who, "Pad"); },
         std::nullopt},
        {[&](auto& d) { d.didDecideTrust(link::TrustDecision::pairing(who), who, "Pad"); },
         named + " is connecting to pair."},
        {[&](auto& d) {
             d.didDecideTrust(link::TrustDecision::rejected(link::TrustRejection::unknownPeer()),
                              std::nullopt, "");
         },
         "Refused an iPad without a usable certificate: not paired. Choose Pair an iPad on this "
         "computer, then pair with its code."},
        {[&](auto& d) {
             d.didDecideTrust(link::TrustDecision::rejected(link::TrustRejection::bookFull()), who,
                              "Pad");
         },
         "Refused " + named + ": bookFull"},
        {[&](auto& d) {
             d.didReceivePairingCode(link::PairingVerdict::accepted(confirmation, qrRecord), who,
                                     "Pad");
         },
         "Paired with " + named + " using the QR code."},
        {[&](auto& d) {
             d.didReceivePairingCode(link::PairingVerdict::accepted(confirmation, codeRecord), who,
                                     "Pad");
         },
         "Paired with " + named + " using the code."},
        {[&](auto& d) {
             d.didReceivePairingCode(link::PairingVerdict::refused(link::PairResult::wrongCode(1)),
                                     who, "Pad");
         },
         "Wrong pairing code from " + named + " (1 try left)."},
        {[&](auto& d) {
             d.didReceivePairingCode(link::PairingVerdict::refused(link::PairResult::wrongCode(3)),
                                     who, "Pad");
         },
         "Wrong pairing code from " + named + " (3 tries left)."},
        {[&](auto& d) {
             d.didReceivePairingCode(link::PairingVerdict::refused(link::PairResult::bookFull()),
                                     who, "Pad");
         },
         "Pairing refused for " + named + ": bookFull."},
        // Locked out: the close that follows says it, once.
        {[&](auto& d) {
             d.didReceivePairingCode(link::PairingVerdict::refused(link::PairResult::lockedOut(30)),
                                     who, "Pad");
         },
         std::nullopt},
        {[&](auto& d) {
             d.didRequestWifiAllow(quic::LinkPeerID{9}, "Pad", who, link::AllowCode{0x1234ABCD});
         },
         named + " asks to be allowed on Wi-Fi."},
        // A name with quotes cannot close the quote early.
        {[&](auto& d) { d.didDecideTrust(link::TrustDecision::pairing(who), who, tricky); },
         trickyNamed + " is connecting to pair."},
        {[&](auto& d) {
             d.didRequestWifiAllow(quic::LinkPeerID{9}, tricky, who, link::AllowCode{0x1234ABCD});
         },
         trickyNamed + " asks to be allowed on Wi-Fi."},
        // Refused handshakes past the first from an address are told as a count.
        {[&](auto& d) { d.didRefuseHandshakes("192.0.2.7", 12); },
         "Wi-Fi: refused 12 more connections from 192.0.2.7 in the minute after the last line."},
        {[&](auto& d) { d.didRefuseHandshakes("", 1); },
         "Wi-Fi: refused 1 more connection from other addresses in the minute after the last "
         "line."},
    };
    for (const Case& c : cases) {
        events.clear();
        on([&] { c.call(*server().delegate); });
        EXPECT_EQ(logs(), c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

// What the program's own log shows of a Wi-Fi iPad, step by step: one public line each, in the
// words tablet-probe prints, with no name, fingerprint or code of the iPad in it.
TEST_F(WifiReceiver, EachStepOfAWifiIPadGivesOnePublicLineInWords) {
    startWifi();
    on([&] { receiver->setAllowListening(true); });
    const auto who = fingerprint(5);
    const auto other = fingerprint(6);
    const link::TrustRecord codeRecord(who, link::TrustOrigin::code, "Sketchbook", false);
    const std::vector<uint8_t> confirmation(32, 7);
    const link::AllowCode allowCode{0x1234ABCD};
    std::optional<quic::LinkPeerID> peer;
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {"asks to be allowed",
         [&] {
             on([&] {
                 server().delegate->didRequestWifiAllow(quic::LinkPeerID{9}, "Sketchbook", who,
                                                        allowCode);
                 ASSERT_FALSE(receiver->trust()->claimAllow(1, who, "Sketchbook", queue.now()));
                 ASSERT_TRUE(receiver->trust()->setAllowCode(1, allowCode, queue.now()));
             });
         },
         {"wifi: an iPad asks to be allowed on Wi-Fi"}},
        {"is allowed",
         [&] {
             on([&] { receiver->answerWifiAllow(who.hex(), true, allowCode.text()); });
             on([&] { receiver->trust()->forget(who); });
         },
         {"wifi: allowed an iPad on Wi-Fi"}},
        {"is declined with Not now, told once",
         [&] {
             using Refused = link::LinkCloseReason::AllowRefused;
             quic::LinkPeerID asking;
             on([&] {
                 asking = server().addPeer(MemoryLinkServer::Peer({other, "Guest Tablet"}));
                 ASSERT_FALSE(
                     receiver->trust()->claimAllow(asking.raw, other, "Guest Tablet", queue.now()));
                 ASSERT_TRUE(receiver->trust()->setAllowCode(asking.raw, allowCode, queue.now()));
             });
             on([&] { receiver->answerWifiAllow(other.hex(), false, allowCode.text()); });
             on([&] { server().drop(asking, {Refused{link::AllowResult::declined()}}); });
         },
         {"wifi: Not now for an iPad; it is not asked about again until Stylora restarts"}},
        {"asks again and is turned away at once",
         [&] {
             using Refused = link::LinkCloseReason::AllowRefused;
             on([&] {
                 const auto again = server().addPeer(MemoryLinkServer::Peer({other, "Guest"}));
                 server().drop(again, {Refused{link::AllowResult::declined()}});
             });
         },
         {"wifi: an iPad's request to be allowed ended: declined earlier with Not now; it is not "
          "asked about again until Stylora restarts"}},
        {"asks and nobody answers",
         [&] {
             using Refused = link::LinkCloseReason::AllowRefused;
             on([&] {
                 const auto unanswered = server().addPeer(MemoryLinkServer::Peer({other, "Guest"}));
                 server().drop(unanswered, {Refused{link::AllowResult::expired()}});
             });
         },
         {"wifi: an iPad's request to be allowed ended: nobody answered in time"}},
        {"others come while a request waits, said once a minute",
         [&] {
             using Refused = link::LinkCloseReason::AllowRefused;
             advance(10'000 * ms);  // the desk's rest after Not now
             on([&] {
                 const auto holder = fingerprint(29);
                 ASSERT_FALSE(receiver->trust()->claimAllow(21, holder, "Guest", queue.now()));
                 ASSERT_TRUE(receiver->trust()->setAllowCode(21, allowCode, queue.now()));
                 for (uint8_t i = 0; i < 3; ++i) {
                     const auto stranger = fingerprint(static_cast<uint8_t>(30 + i));
                     server().delegate->didDecideTrust(link::TrustDecision::pairing(stranger),
                                                       stranger, "Guest");
                     const auto told = server().addPeer(MemoryLinkServer::Peer({stranger, "G"}));
                     server().drop(told, {Refused{link::AllowResult::busy()}});
                 }
                 receiver->trust()->withdrawAllow(21, queue.now());
             });
             advance(60'000 * ms);
         },
         {"wifi: an iPad's request to be allowed ended: another request is waiting",
          "wifi: 2 more iPads were told that another request is waiting in the minute after the "
          "last line"}},
        {"connects to pair",
         [&] {
             on([&] {
                 server().delegate->didDecideTrust(link::TrustDecision::pairing(who), who,
                                                   "Sketchbook");
             });
         },
         {"wifi: an iPad is connecting to pair"}},
        {"types a wrong code",
         [&] {
             on([&] {
                 server().delegate->didReceivePairingCode(
                     link::PairingVerdict::refused(link::PairResult::wrongCode(1)), who,
                     "Sketchbook");
             });
         },
         {"wifi: wrong pairing code from an iPad (1 try left)"}},
        {"is locked out before it sends a code",
         [&] {
             using Refused = link::LinkCloseReason::PairingRefused;
             on([&] {
                 const auto locked = server().addPeer(MemoryLinkServer::Peer({who, "Sketchbook"}));
                 server().drop(locked, {Refused{link::PairResult::lockedOut(30)}});
             });
         },
         {"wifi: pairing refused for an iPad: too many wrong codes, locked for 30 s"}},
        {"sends a code while locked out, told once",
         [&] {
             using Refused = link::LinkCloseReason::PairingRefused;
             on([&] {
                 const auto locked = server().addPeer(MemoryLinkServer::Peer({who, "Sketchbook"}));
                 server().delegate->didReceivePairingCode(
                     link::PairingVerdict::refused(link::PairResult::lockedOut(7)), who,
                     "Sketchbook");
                 server().drop(locked, {Refused{link::PairResult::lockedOut(7)}});
             });
         },
         {"wifi: pairing refused for an iPad: too many wrong codes, locked for 7 s"}},
        {"pairs by code",
         [&] {
             on([&] {
                 server().delegate->didReceivePairingCode(
                     link::PairingVerdict::accepted(confirmation, codeRecord), who, "Sketchbook");
             });
         },
         {"wifi: paired with an iPad using the code"}},
        {"is not paired",
         [&] {
             on([&] {
                 server().delegate->didDecideTrust(
                     link::TrustDecision::rejected(link::TrustRejection::unknownPeer()), other,
                     "Guest Tablet");
             });
         },
         {"wifi: refused an iPad: not paired"}},
        {"connects",
         [&] {
             trust(who, "Sketchbook");
             peer = connect(who, "Sketchbook");
         },
         {"wifi: iPad connected over Wi-Fi"}},
        {"is refused while another holds the pen",
         [&] {
             trust(other, "Guest Tablet");
             EXPECT_FALSE(connect(other, "Guest Tablet"));
             // The refusal is a warning, in the log and the diagnostics alike.
             for (const auto& event : events) {
                 if (const auto* d = std::get_if<ReceiverEvent::Diagnostic>(&event.value)) {
                     EXPECT_EQ(d->diagnostic.level, ReceiverLogLevel::warning)
                         << d->diagnostic.text;
                 }
                 const auto* log = std::get_if<ReceiverEvent::Log>(&event.value);
                 if (log && log->text.ends_with(": another iPad is using this computer.")) {
                     EXPECT_EQ(log->level, ReceiverLogLevel::warning) << log->text;
                 }
             }
         },
         {"wifi: refused an iPad: another iPad is using this computer"}},
        {"vanishes",
         [&] { on([&] { server().drop(*peer, {link::LinkCloseReason::ControlTimeout{}}); }); },
         {"wifi: iPad disconnected from Wi-Fi: the iPad went silent for 5 s"}},
        {"says goodbye",
         [&] {
             peer = connect(who, "Sketchbook");
             events.clear();
             on([&] {
                 server().drop(*peer, {link::LinkCloseReason::PeerGoodbye{
                                          link::ControlRecord::GoodbyeReason::userDisconnect}});
             });
         },
         {"wifi: iPad disconnected from Wi-Fi: the iPad said goodbye: the user disconnected"}},
        {"cannot find this computer, said once",
         [&] {
             for (int i = 0; i < 2; ++i) {
                 on([&] {
                     server().delegate->didChangeAdvertisement(
                         platform::ServiceAdvertiser::State::waiting, "Studio Mac",
                         "avahi-daemon is not running");
                 });
             }
         },
         {"wifi: not advertised (avahi-daemon is not running)"}},
    };
    for (const Step& step : steps) {
        events.clear();
        step.act();
        std::vector<std::string> lines;
        for (const auto& line : diagnostics())
            if (line.starts_with("wifi: ")) lines.push_back(line);
        EXPECT_EQ(lines, step.lines) << step.what;
        for (const auto& line : lines) {
            for (const std::string& secret :
                 {std::string("Sketchbook"), std::string("Guest Tablet"), who.shortText(),
                  other.shortText(), allowCode.text()})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(WifiReceiver, CountedRefusalsPublishNoStatus) {
    startWifi();
    events.clear();
    on([&] { server().delegate->didRefuseHandshakes("192.0.2.7", 40); });
    EXPECT_EQ(logs().size(), 1u);
    EXPECT_EQ(statusEvents(), 0);
}

TEST_F(WifiReceiver, SaysAdvertisedOnlyOnceTheResponderConfirmsIt) {
    using State = platform::ServiceAdvertiser::State;
    startWifi();
    const std::string port = std::to_string(server().port().value_or(0));
    EXPECT_FALSE(receiver->status().wifiAdvertisement);
    for (const auto& line : logs())
        EXPECT_EQ(line.find("advertising"), std::string::npos) << line;
    EXPECT_TRUE(logged("Wi-Fi: listening on port " + port + " (QUIC vellox/1)."));

    events.clear();
    auto tell = [&](State state, const std::string& name, const std::string& text) {
        on([&] { server().delegate->didChangeAdvertisement(state, name, text); });
    };
    tell(State::waiting, "Studio Mac", "Avahi is not running");
    EXPECT_EQ(receiver->status().wifiAdvertisement, "not advertised (Avahi is not running)");
    tell(State::waiting, "Studio Mac", "Avahi is not running");
    tell(State::registering, "Studio Mac", "");
    EXPECT_EQ(receiver->status().wifiAdvertisement, "not advertised (Avahi is not running)");
    EXPECT_EQ(logs(), std::vector<std::string>{"Wi-Fi: not advertised (Avahi is not running)."})
        << "said once per change";

    // The daemon appears and the name was taken: the name in use is the one told.
    tell(State::registered, "Studio Mac #2", "");
    EXPECT_EQ(receiver->status().wifiAdvertisement, "advertised");
    EXPECT_TRUE(logged("Wi-Fi: advertising \"Studio Mac #2\" (_vellox._udp, QUIC vellox/1) on "
                       "port " +
                       port + "."));

    on([&] { receiver->stop(); });
    EXPECT_FALSE(receiver->status().wifiAdvertisement);
}

TEST_F(WifiReceiver, AnAllowAnswerActsOnlyOnTheQuestionItWasGiven) {
    startWifi();
    on([&] { receiver->setAllowListening(true); });
    EXPECT_TRUE(server().allowListening);
    const auto asker = fingerprint(6);
    const auto ask = [&](uint64_t token, uint32_t code) {
        on([&] {
            ASSERT_FALSE(receiver->trust()->claimAllow(token, asker, "Guest", queue.now()));
            ASSERT_TRUE(receiver->trust()->setAllowCode(token, link::AllowCode{code}, queue.now()));
            receiver->publishStatus();
        });
    };
    ask(1, 0x11111111);
    ASSERT_TRUE(receiver->status().wifiAllow);
    const std::string shownCode = receiver->status().wifiAllow->code;
    // The same iPad asks again: a new question with a new code replaces the shown one.
    on([&] { receiver->trust()->withdrawAllow(1, queue.now()); });
    ask(2, 0x22222222);
    events.clear();
    on([&] { receiver->answerWifiAllow(asker.hex(), true, shownCode); });
    EXPECT_FALSE(receiver->trust()->isTrusted(asker)) << "the replaced question is not approved";
    EXPECT_TRUE(logs().empty());
    EXPECT_EQ(statusEvents(), 0) << "the status did not change";
    on([&] { receiver->answerWifiAllow(fingerprint(7).hex(), true); });
    EXPECT_FALSE(receiver->trust()->isTrusted(asker));

    on([&] { receiver->answerWifiAllow(asker.hex(), false, receiver->status().wifiAllow->code); });
    EXPECT_TRUE(logged("Not now for \"Guest\" " + asker.shortText() +
                       "; it is not asked about again until Stylora restarts."));
    EXPECT_FALSE(receiver->trust()->isTrusted(asker));
}

TEST_F(WifiReceiver, ControlStreamMessagesAreRoutedByTheirMagic) {
    startWifi();
    const auto known = fingerprint(8);
    trust(known, "Pad");
    const auto peer = connect(known, "Pad", 6);
    ASSERT_TRUE(peer);
    // A pen packet has no business on the control stream, and unknown bytes are dropped.
    command(*peer, packet(Kind::hover, 1));
    command(*peer, {'V', 'L', 'X', 'Q', 1, 2, 3});
    EXPECT_TRUE(actions().empty());
    EXPECT_EQ(receiver->core().stats().received, 0u);

    // Link preferences: smoothing and the wish for Direct.
    events.clear();
    command(*peer, link::LinkPreferences{link::PenSmoothing::smoothest, true}.encode());
    EXPECT_TRUE(logged("Wi-Fi smoothing: smoothest."));
    EXPECT_TRUE(logged("The iPad asks for Direct (peer-to-peer Wi-Fi)."));
    EXPECT_EQ(receiver->playout().smoothing(), link::PenSmoothing::smoothest);
    events.clear();
    command(*peer, link::LinkPreferences{link::PenSmoothing::smoothest, true}.encode());
    EXPECT_TRUE(logs().empty()) << "nothing changed, nothing said";
    auto unreadable = link::LinkPreferences{}.encode();
    unreadable[4] = 9;  // a version nobody speaks
    command(*peer, unreadable);
    EXPECT_TRUE(logged("Ignored malformed link preferences from Wi-Fi \"Pad\"."));

    // Its going leaves no wish: back to automatic.
    events.clear();
    on([&] { server().disconnect(*peer, link::ControlRecord::GoodbyeReason::userDisconnect); });
    EXPECT_TRUE(logged("Wi-Fi smoothing: automatic."));
}

TEST_F(WifiReceiver, PlayoutHoldsEarlySamplesOnAStrictTimerAndLetsTransitionsThrough) {
    startWifi(true);
    const auto known = fingerprint(9);
    trust(known, "Pad");
    const auto peer = connect(known, "Pad");
    ASSERT_TRUE(peer);
    // Enough late samples make the target delay the largest excess seen (capped at 12 ms).
    uint32_t sequence = 1;
    for (; sequence <= 20; ++sequence) {
        pen(*peer, Kind::hover, sequence, 10 * ms);
        advance(8 * ms);
    }
    const uint64_t postedBefore = receiver->core().stats().received;
    // An early sample (no excess) waits about the target delay.
    const uint64_t arrived = queue.now();
    pen(*peer, Kind::hover, sequence++, 0);
    EXPECT_EQ(receiver->playout().waitingCount(), 1u);
    EXPECT_EQ(receiver->core().stats().received, postedBefore);
    const auto due = receiver->playout().nextDue();
    ASSERT_TRUE(due);
    EXPECT_GT(*due, arrived);
    EXPECT_LE(*due, arrived + 12 * ms);
    queue.advanceTo(*due - 1);
    EXPECT_EQ(receiver->playout().waitingCount(), 1u) << "not before its due time";
    queue.advanceTo(*due);
    EXPECT_EQ(receiver->playout().waitingCount(), 0u) << "the timer posts it, no later";
    EXPECT_EQ(receiver->core().stats().received, postedBefore + 1);

    // A held sample whose peer goes is dropped; a lift goes through at once with what waits.
    pen(*peer, Kind::hover, sequence++, 0);
    pen(*peer, Kind::exitProximity, sequence++, 0);
    EXPECT_EQ(receiver->playout().waitingCount(), 0u);
    EXPECT_EQ(receiver->core().stats().received, postedBefore + 3);
    pen(*peer, Kind::hover, sequence++, 0);
    ASSERT_EQ(receiver->playout().waitingCount(), 1u);
    on([&] {
        server().drop(*peer, link::LinkCloseReason{link::LinkCloseReason::ControlTimeout{}});
    });
    EXPECT_EQ(receiver->playout().waitingCount(), 0u);
    advance(20 * ms);
    EXPECT_EQ(receiver->core().stats().received, postedBefore + 3);
}

// How a Wi-Fi link that ended around a stall of this computer is said. A stall past the iPad's
// 3 s limit has the iPad end the link meanwhile: the silence that closes it here is said as the
// stall, whether it closes as the receiver runs again (a stall past 5 s) or 5 s after (what the
// iPad sent last was not read). An iPad's goodbye that arrived is said as its own; a stall the
// iPad waits out, or one long past, leaves a silence the iPad's.
TEST_F(WifiReceiver, ASilenceThisComputerCausedByStandingStillIsSaidAsTheStall) {
    using R = link::LinkCloseReason;
    const struct {
        const char* what;
        uint64_t stall;
        uint64_t closedAfter;  // from the stall's end, the receiver running meanwhile
        R reason;
        const char* logged;
        const char* said;
    } cases[] = {
        {"no stall",
         0,
         5'000 * ms,
         {R::ControlTimeout{}},
         "controlTimeout",
         "the iPad went silent for 5 s"},
        {"closed as it runs again",
         6'000 * ms,
         0,
         {R::ControlTimeout{}},
         "controlTimeout; this computer stood still 6.0 s",
         "this computer stood still for 6.0 s, past the iPad's 3 s limit"},
        {"closed 5 s after",
         3'500 * ms,
         5'100 * ms,
         {R::ControlTimeout{}},
         "controlTimeout; this computer stood still 3.5 s",
         "this computer stood still for 3.5 s, past the iPad's 3 s limit"},
        {"the iPad's goodbye arrived",
         3'500 * ms,
         0,
         {R::PeerGoodbye{link::ControlRecord::GoodbyeReason::timeout}},
         "peerGoodbye(timeout)",
         "the iPad said goodbye: it heard nothing from this computer in time"},
        {"a stall the iPad waits out",
         2'000 * ms,
         5'100 * ms,
         {R::ControlTimeout{}},
         "controlTimeout",
         "the iPad went silent for 5 s"},
        {"a stall long past",
         3'500 * ms,
         12'000 * ms,
         {R::ControlTimeout{}},
         "controlTimeout",
         "the iPad went silent for 5 s"},
    };
    startWifi();
    uint8_t key = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto known = fingerprint(key++);
        trust(known, "Pad");
        const auto peer = connect(known, "Pad");
        ASSERT_TRUE(peer);
        advance(1'000 * ms);
        if (c.stall > 0) queue.standStill(c.stall);
        if (c.closedAfter > 0) advance(c.closedAfter);
        events.clear();
        on([&] { server().drop(*peer, c.reason); });
        EXPECT_TRUE(logged("iPad disconnected from Wi-Fi (" + std::string(c.logged) + ")."));
        EXPECT_TRUE(diagnosed("wifi: iPad disconnected from Wi-Fi: " + std::string(c.said)));
        queue.runReady();
        advance(20'000 * ms);
    }
}

// A receiver that stood still (stopped with SIGSTOP) for 0.7 s or 2 s in the middle of a Wi-Fi
// stroke, while a sample waited in the playout buffer and the iPad drew on. When it runs again,
// the link's freshness judges what waited in the network: only the samples of the last 60 ms are
// on time. The pen is let go, the sample that waited in the buffer is not drawn, and the touch
// goes on as the next stroke, pressed where the pen is now: never a press where the stall began,
// never a line drawn pressed across the held-up range; and every sample held up, in the buffer
// or in the network, is counted in one line, said as the pen is let go. So whether the receiver
// lets go before the buffer hands on what waited or after, and whether it reads the network
// before its timers run or after.
TEST_F(WifiReceiver, AStrokeGoesOnAfterAStallWithoutWhatWaitedInThePlayout) {
    startWifi(true);
    const auto known = fingerprint(17);
    trust(known, "Pad");
    const auto peer = connect(known, "Pad");
    ASSERT_TRUE(peer);
    // The iPad draws a sample every 4 ms, a thousandth of the screen further right each time.
    // Each takes 2 ms on the way and every fourth 3 ms more: the automatic smoothing holds the
    // others 3 ms. The freshness judges each as the link session does; only those on time go up.
    constexpr uint64_t period = 4 * ms;
    constexpr double step = 0.001;
    const probe::DisplayRect screen = desktop->mainDisplay();
    const auto pixel = [&](double x) { return screen.x() + screen.width() * x; };
    link::DatagramFreshness freshness;
    uint32_t sequence = 0;
    const auto send = [&](Kind kind, double x, uint64_t sentAt, uint64_t receivedAt) {
        ++sequence;
        const auto verdict = freshness.admit(sequence, sentAt, receivedAt);
        server().peers.at(*peer).metrics.datagrams = freshness.counters();
        if (!std::holds_alternative<link::DatagramFreshness::Deliver>(verdict)) return;
        const auto bytes = packet(kind, sequence, static_cast<float>(x));
        const link::PenSampleTiming timing{sentAt, *freshness.lastExcess()};
        on([&] { server().pen(*peer, bytes, receivedAt, timing); });
    };
    const auto arrival = [&](uint64_t sentAt) {
        return sentAt + 2 * ms + (sequence % 4 == 3 ? 3 * ms : 0);
    };
    const auto stallLines = [&] {
        std::vector<std::string> lines;
        for (const auto& line : logs())
            if (line.find(" held up while this computer stood still ") != std::string::npos)
                lines.push_back(line);
        return lines;
    };

    for (const uint64_t stall : {700 * ms, 2'000 * ms}) {
        for (const bool readsFirst : {false, true}) {
            // Each phase of the stall against the receiver's tenth-second tick.
            for (int phase = 0; phase < 25; ++phase) {
                SCOPED_TRACE(::testing::Message() << stall / ms << " ms, phase " << phase
                                                  << (readsFirst ? ", reads first" : ""));
                uint64_t sentAt = queue.now();
                double x = 0.1;
                send(Kind::hover, x, sentAt, arrival(sentAt));
                // Draws for 0.2 s and a phase, and stands still just after a sample that waits in
                // the buffer.
                for (int i = 0; i < 50 + phase || receiver->playout().waitingCount() == 0; ++i) {
                    ASSERT_LT(i, 200);
                    sentAt += period;
                    x += step;
                    queue.advanceTo(arrival(sentAt));
                    send(Kind::contact, x, sentAt, queue.now());
                }
                ASSERT_EQ(actions().back(), Action::drag);
                const std::size_t stalled = sink->entries().size();
                const double stale = pixel(x);
                // Every sample the stall holds up is counted: those that wait in the playout
                // buffer, and those the link drops as late once the receiver reads them.
                const uint64_t waiting = receiver->playout().waitingCount();
                const uint64_t lateBefore = freshness.counters().late;
                events.clear();

                queue.standStill(stall);
                const uint64_t resumed = queue.now();
                // What the iPad drew meanwhile waited in the network and arrives at once.
                const auto readHeldUp = [&] {
                    while (arrival(sentAt + period) <= resumed) {
                        sentAt += period;
                        x += step;
                        send(Kind::contact, x, sentAt, resumed);
                    }
                };
                if (readsFirst) readHeldUp();
                queue.runReady();
                if (!readsFirst) readHeldUp();
                // Where the pen was 0.1 s before the receiver ran again.
                const double live = pixel(x - 25 * step);
                const uint64_t heldUp = waiting + freshness.counters().late - lateBefore;
                ASSERT_GT(heldUp, waiting);
                // Said as the pen is let go, not with the next stroke: within 60 ms.
                std::optional<int> saidBy;
                for (int i = 0; i < 30; ++i) {
                    sentAt += period;
                    x += step;
                    queue.advanceTo(arrival(sentAt));
                    send(Kind::contact, x, sentAt, queue.now());
                    if (!saidBy && !stallLines().empty()) saidBy = i;
                }
                ASSERT_TRUE(saidBy);
                EXPECT_LE(*saidBy, 15);
                const std::string line = "Wi-Fi: " + std::to_string(heldUp) +
                                         " pen samples held up while this computer stood still "
                                         "were not drawn; the pen was let go before them.";
                EXPECT_EQ(stallLines(), std::vector<std::string>{line});
                // vellox logs its public lines: this one is among them, as the cable's is.
                EXPECT_TRUE(diagnosed(line));

                // Let go first, then one new stroke from where the pen is now, drawn on
                // sample by sample.
                std::vector<std::pair<Action, double>> posted;
                for (std::size_t i = stalled; i < sink->entries().size(); ++i) {
                    const auto& entry = sink->entries()[i];
                    const auto* event = std::get_if<probe::ProbeEvent>(&entry.input);
                    if (event && entry.outcome == probe::RecordingEventSink::Outcome::posted)
                        posted.emplace_back(event->action, event->sample.location().x);
                }
                ASSERT_GE(posted.size(), 6u);
                EXPECT_EQ(posted[0].first, Action::up);
                EXPECT_EQ(posted[1].first, Action::proximityExit);
                EXPECT_EQ(posted[2].first, Action::proximityEnter);
                EXPECT_EQ(posted[3].first, Action::down);
                std::optional<double> pressedAt;
                for (const auto& [action, where] : posted) {
                    if (action == Action::down) {
                        EXPECT_GT(where, live)
                            << "pressed at " << where << ", the stall began at " << stale;
                    }
                    if (action == Action::drag && pressedAt) {
                        EXPECT_LE(std::abs(where - *pressedAt), pixel(3 * step) - pixel(0))
                            << "pressed from " << *pressedAt << " to " << where;
                    }
                    if (action == Action::down || action == Action::drag) pressedAt = where;
                    if (action == Action::up) pressedAt.reset();
                }
                EXPECT_EQ(std::count_if(posted.begin(), posted.end(),
                                        [](const auto& p) { return p.first == Action::down; }),
                          1);

                sentAt += period;
                queue.advanceTo(arrival(sentAt));
                send(Kind::lift, x, sentAt, queue.now());
                sentAt += period;
                queue.advanceTo(arrival(sentAt));
                send(Kind::exitProximity, x, sentAt, queue.now());
                advance(1'000 * ms);
            }
        }
    }
}

// A stall of this computer in the middle of a Wi-Fi stroke holds up what the iPad drew meanwhile:
// the link takes those samples for late, and those the iPad could not send while this computer
// acknowledged nothing for lost, but the network lost none of them. The held-up line counts them,
// and the link's readings (what the iPad is told) stay the network's: no loss, with the stall at
// any point of the grading's cadence, and whether the receiver reads the network before its
// timers run or after. Samples the network does lose after it are still counted.
TEST_F(WifiReceiver, WhatAStallOfThisComputerHeldUpIsNotTheNetworksLoss) {
    startWifi(true);
    constexpr uint64_t period = 4 * ms;
    const struct {
        const char* what;
        uint64_t stall;
        uint32_t sentInStall;  // the iPad sends no more while this computer acknowledges nothing
        int networkLoses;      // samples after the stall, one in every ten
    } cases[] = {
        {"a 1.2 s stall", 1'200 * ms, 1'000, 0},
        {"a 2 s stall", 2'000 * ms, 1'000, 0},
        {"a 1.2 s stall, the iPad sending only its window's worth", 1'200 * ms, 100, 0},
        {"a 1.2 s stall, then the network loses samples", 1'200 * ms, 1'000, 40},
    };
    const auto known = fingerprint(60);
    trust(known, "Pad");
    for (const auto& c : cases) {
        // The stall's start against the 2 s grading, the half-second and the tenth-second ticks.
        for (int phase = 0; phase < 8; ++phase) {
            SCOPED_TRACE(::testing::Message() << c.what << ", phase " << phase);
            // A link of its own each time: its counters start at 0.
            const auto peer = connect(known, "Pad");
            ASSERT_TRUE(peer);
            link::DatagramFreshness freshness;
            uint32_t sequence = 0;
            uint64_t sentAt = queue.now();
            const auto send = [&](Kind kind, uint64_t receivedAt) {
                ++sequence;
                const auto verdict = freshness.admit(sequence, sentAt, receivedAt);
                server().peers.at(*peer).metrics.datagrams = freshness.counters();
                if (!std::holds_alternative<link::DatagramFreshness::Deliver>(verdict)) return;
                const auto bytes = packet(kind, sequence, 0.5f);
                const link::PenSampleTiming timing{sentAt, *freshness.lastExcess()};
                on([&] { server().pen(*peer, bytes, receivedAt, timing); });
            };
            const auto arrival = [&] { return sentAt + 2 * ms + (sequence % 4 == 3 ? 3 * ms : 0); };
            const auto draw = [&](uint64_t nanos, int loseEvery = 0) {
                for (uint64_t t = 0; t < nanos; t += period) {
                    sentAt += period;
                    queue.advanceTo(arrival());
                    if (loseEvery > 0 && sequence % loseEvery == 0) {
                        ++sequence;  // lost on the way
                        continue;
                    }
                    send(Kind::contact, queue.now());
                }
            };

            send(Kind::hover, arrival());
            draw(3'000 * ms + static_cast<uint64_t>(phase) * 263 * ms);
            ASSERT_EQ(actions().back(), Action::drag);
            const std::size_t before = server().peers.at(*peer).commands.size();
            const auto heldUpLines = [&] {
                const auto lines = logs();
                return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                    return line.find(" held up while this computer stood still ") !=
                           std::string::npos;
                });
            };
            const auto linesBefore = heldUpLines();
            const uint64_t lateBefore = freshness.counters().late;
            queue.standStill(c.stall);
            const uint64_t resumed = queue.now();
            const auto readHeldUp = [&] {
                for (uint32_t i = 0; sentAt + period + 2 * ms <= resumed; ++i) {
                    sentAt += period;
                    if (i < c.sentInStall) {
                        send(Kind::contact, resumed);
                    } else {
                        ++sequence;  // its number taken by the sample that replaced it
                    }
                }
            };
            if (phase % 2 == 0) readHeldUp();
            queue.runReady();
            if (phase % 2 == 1) readHeldUp();
            ASSERT_GE(freshness.counters().late, lateBefore + 90);
            draw(1'000 * ms);
            EXPECT_EQ(heldUpLines(), linesBefore + 1);
            draw(static_cast<uint64_t>(c.networkLoses) * 10 * period, 10);
            draw(7'000 * ms);

            // Every reading since the stall, as the iPad was told it.
            int worst = 0;
            std::size_t readings = 0;
            const auto& commands = server().peers.at(*peer).commands;
            for (std::size_t i = before; i < commands.size(); ++i) {
                const auto report = link::LinkQualityReport::decode(commands[i]);
                if (!report || !report->reading.lossPerMille) continue;
                ++readings;
                worst = std::max(worst, *report->reading.lossPerMille);
            }
            EXPECT_GE(readings, 3u);
            if (c.networkLoses == 0) {
                EXPECT_EQ(worst, 0);
                ASSERT_TRUE(receiver->qualityTracker().reading);
                EXPECT_EQ(receiver->qualityTracker().reading->grade, link::LinkGrade::excellent);
            } else {
                // 40 lost among the 5 s window's 1250 samples.
                EXPECT_GE(worst, 30);
            }

            sentAt += period;
            queue.advanceTo(arrival());
            send(Kind::lift, queue.now());
            on([&] {
                server().drop(*peer,
                              link::LinkCloseReason{link::LinkCloseReason::ControlTimeout{}});
            });
            advance(1'000 * ms);
        }
    }
}

// A stall of this computer past the iPad's 3 s limit: the iPad ended the link meanwhile, having
// sent what its window allowed, and its close is read right behind that. At a stroke's start
// nothing the link still hands on is drawn, though after an idle link it looks fresh; mid-stroke
// the pen is let go and what came is late. Either way the held-up line comes first, then the
// link's end said as the stall, whether the receiver reads the network before its timers run or
// after.
TEST_F(WifiReceiver, AStallPastTheIPadsLimitIsSaidAsTheStallWhereverItBeganInTheStroke) {
    startWifi(true);
    const auto known = fingerprint(61);
    trust(known, "Pad");
    constexpr uint64_t period = 4 * ms;
    const struct {
        const char* what;
        int drawnBefore;
        bool readsFirst;
    } cases[] = {
        {"at the stroke's start", 0, true},
        {"at the stroke's start, the timers first", 0, false},
        {"mid-stroke", 100, true},
        {"mid-stroke, the timers first", 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto peer = connect(known, "Pad");
        ASSERT_TRUE(peer);
        link::DatagramFreshness freshness;
        uint32_t sequence = 0;
        uint64_t sentAt = 0;
        const auto send = [&](Kind kind, uint64_t receivedAt) {
            ++sequence;
            const auto verdict = freshness.admit(sequence, sentAt, receivedAt);
            server().peers.at(*peer).metrics.datagrams = freshness.counters();
            if (!std::holds_alternative<link::DatagramFreshness::Deliver>(verdict)) return;
            const auto bytes = packet(kind, sequence, 0.5f);
            const link::PenSampleTiming timing{sentAt, *freshness.lastExcess()};
            on([&] { server().pen(*peer, bytes, receivedAt, timing); });
        };
        // The link idles long enough for its freshness to forget the last stroke.
        advance(3'000 * ms);
        sentAt = queue.now();
        for (int i = 0; i < c.drawnBefore; ++i) {
            sentAt += period;
            queue.advanceTo(sentAt + 2 * ms);
            send(i == 0 ? Kind::hover : Kind::contact, queue.now());
        }
        const std::size_t stalled = sink->entries().size();
        events.clear();

        queue.standStill(3'700 * ms);
        const uint64_t resumed = queue.now();
        const auto readHeldUp = [&] {
            for (int i = 0; i < 100; ++i) {
                sentAt += period;
                send(c.drawnBefore == 0 && i == 0 ? Kind::hover : Kind::contact, resumed);
            }
            on([&] {
                server().drop(*peer, link::LinkCloseReason{
                                         link::LinkCloseReason::Transport{"closed by the peer"}});
            });
        };
        if (c.readsFirst) readHeldUp();
        queue.runReady();
        if (!c.readsFirst) readHeldUp();

        for (std::size_t i = stalled; i < sink->entries().size(); ++i) {
            const auto* event = std::get_if<probe::ProbeEvent>(&sink->entries()[i].input);
            if (event) EXPECT_NE(event->action, Action::down) << "pressed after the stall";
        }
        const auto said = diagnostics();
        const auto heldUp = std::find_if(said.begin(), said.end(), [](const std::string& line) {
            return line.starts_with("Wi-Fi: ") &&
                   line.ends_with(" pen samples held up while this computer stood still were "
                                  "not drawn; the pen was let go before them.");
        });
        const auto ended = std::find_if(said.begin(), said.end(), [](const std::string& line) {
            return line.starts_with("wifi: iPad disconnected from Wi-Fi: ");
        });
        ASSERT_NE(heldUp, said.end());
        ASSERT_NE(ended, said.end());
        EXPECT_LT(heldUp, ended);
        if (c.drawnBefore == 0) {
            EXPECT_EQ(*heldUp, "Wi-Fi: 100 pen samples held up while this computer stood still "
                               "were not drawn; the pen was let go before them.");
        }
        EXPECT_TRUE(ended->starts_with("wifi: iPad disconnected from Wi-Fi: this computer stood "
                                       "still for 3."))
            << *ended;
        EXPECT_TRUE(ended->ends_with(" s, past the iPad's 3 s limit")) << *ended;
        advance(1'000 * ms);
    }
}

// A stall of this computer measured at 3.1 s, past the iPad's limit, whether the iPad's
// tenth-second check let it pass or not. Nothing the iPad sent before this computer ran again is
// drawn, however little it waited, and the held-up line counts it all. A link the iPad kept is
// drawn again from the first sample sent after the stall, pressed where the pen is then; one it
// ended draws nothing more. Mid-stroke and at a stroke's start after an idle link (where what was
// held up looks fresh to the link), whether the receiver reads the network before its timers run
// or after.
TEST_F(WifiReceiver, AStallPastTheIPadsLimitDrawsWhatTheIPadSentAfterItOnALinkItKept) {
    startWifi(true);
    const auto known = fingerprint(62);
    trust(known, "Pad");
    constexpr uint64_t period = 4 * ms;
    // The pen moves right at each sample, and stays within the screen all along.
    constexpr float step = 0.0008f;
    const probe::DisplayRect screen = desktop->mainDisplay();
    const struct {
        const char* what;
        int drawnBefore;
        bool readsFirst;
        bool iPadEnds;  // its close comes right behind what it sent last
    } cases[] = {
        {"mid-stroke", 100, true, false},
        {"mid-stroke, the timers first", 100, false, false},
        {"at a stroke's start", 0, true, false},
        {"at a stroke's start, the timers first", 0, false, false},
        {"mid-stroke, the iPad ends the link", 100, true, true},
        {"at a stroke's start, the iPad ends the link", 0, true, true},
        {"at a stroke's start, the iPad ends the link, the timers first", 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto peer = connect(known, "Pad");
        ASSERT_TRUE(peer);
        link::DatagramFreshness freshness;
        uint32_t sequence = 0;
        uint64_t sentAt = queue.now();
        float x = 0.05f;
        const auto send = [&](Kind kind, uint64_t receivedAt) {
            ++sequence;
            x += step;
            const auto verdict = freshness.admit(sequence, sentAt, receivedAt);
            server().peers.at(*peer).metrics.datagrams = freshness.counters();
            if (!std::holds_alternative<link::DatagramFreshness::Deliver>(verdict)) return;
            const auto bytes = packet(kind, sequence, x);
            const link::PenSampleTiming timing{sentAt, *freshness.lastExcess()};
            on([&] { server().pen(*peer, bytes, receivedAt, timing); });
        };
        const auto draw = [&](Kind kind) {
            sentAt += period;
            queue.advanceTo(sentAt + 2 * ms);
            send(kind, queue.now());
        };
        // A stroke tells the link's pace; the link then idles long enough for its freshness to
        // forget it.
        draw(Kind::hover);
        for (int i = 0; i < 50; ++i)
            draw(Kind::contact);
        draw(Kind::lift);
        draw(Kind::exitProximity);
        advance(3'000 * ms);
        sentAt = queue.now();
        for (int i = 0; i < c.drawnBefore; ++i)
            draw(i == 0 ? Kind::hover : Kind::contact);
        const std::size_t stalled = sink->entries().size();
        events.clear();

        queue.standStill(3'100 * ms);
        const uint64_t resumed = queue.now();
        // What the iPad drew meanwhile, up to a moment before this computer ran again, waited in
        // the network and arrives at once.
        int heldUp = 0;
        const auto readHeldUp = [&] {
            while (sentAt + period + 2 * ms <= resumed) {
                sentAt += period;
                const bool first = c.drawnBefore == 0 && heldUp == 0;
                send(first ? Kind::hover : Kind::contact, resumed);
                ++heldUp;
            }
            if (c.iPadEnds) {
                on([&] {
                    server().drop(*peer, link::LinkCloseReason{link::LinkCloseReason::Transport{
                                             "closed by the peer"}});
                });
            }
        };
        if (c.readsFirst) readHeldUp();
        queue.runReady();
        if (!c.readsFirst) readHeldUp();
        const float lastHeldUp = x;
        if (!c.iPadEnds) {
            for (int i = 0; i < 100; ++i)
                draw(Kind::contact);
        }

        std::vector<std::pair<Action, float>> posted;
        for (std::size_t i = stalled; i < sink->entries().size(); ++i) {
            const auto& entry = sink->entries()[i];
            const auto* event = std::get_if<probe::ProbeEvent>(&entry.input);
            if (event && entry.outcome == probe::RecordingEventSink::Outcome::posted)
                posted.emplace_back(event->action, event->sample.location().x);
        }
        const auto pressed = std::find_if(posted.begin(), posted.end(),
                                          [](const auto& p) { return p.first == Action::down; });
        if (c.iPadEnds) {
            EXPECT_EQ(pressed, posted.end()) << "pressed after the stall";
        } else {
            ASSERT_NE(pressed, posted.end()) << "nothing drawn after the stall";
            EXPECT_EQ(std::count_if(posted.begin(), posted.end(),
                                    [](const auto& p) { return p.first == Action::down; }),
                      1);
            EXPECT_GT(pressed->second, screen.x() + screen.width() * lastHeldUp)
                << "pressed where a sample the stall held up was";
            EXPECT_GE(std::count_if(pressed, posted.end(),
                                    [](const auto& p) { return p.first == Action::drag; }),
                      90);
            EXPECT_TRUE(server().peers.contains(*peer));
        }
        const std::string line = "Wi-Fi: " + std::to_string(heldUp) +
                                 " pen samples held up while this computer stood still were not "
                                 "drawn; the pen was let go before them.";
        const auto said = diagnostics();
        EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << ::testing::PrintToString(said);

        if (!c.iPadEnds) {
            draw(Kind::lift);
            on([&] {
                server().drop(*peer,
                              link::LinkCloseReason{link::LinkCloseReason::ControlTimeout{}});
            });
        }
        advance(6'000 * ms);
    }
}

TEST_F(WifiReceiver, WithoutPlayoutEverySampleIsPostedAtOnceAtItsReceiveTimeAtTheEarliest) {
    startWifi(false);
    const auto known = fingerprint(10);
    trust(known, "Pad");
    const auto peer = connect(known, "Pad");
    ASSERT_TRUE(peer);
    for (uint32_t sequence = 1; sequence <= 5; ++sequence)
        pen(*peer, Kind::hover, sequence, 0);
    EXPECT_EQ(receiver->core().stats().received, 5u);
    EXPECT_EQ(receiver->playout().waitingCount(), 0u);
    // A receive time ahead of the queue's clock is the time the core sees.
    pen(*peer, Kind::hover, 6, 0, queue.now() + 3 * ms);
    EXPECT_EQ(receiver->penArrivals()->lastArrival(), queue.now() + 3 * ms);
    EXPECT_EQ(receiver->core().stats().received, 6u);
}

TEST_F(WifiReceiver, ThePenMovesToASecondLinkOfTheSameIPadOnly) {
    startWifi(false);
    const auto known = fingerprint(11);
    trust(known, "Pad");
    const auto first = connect(known, "Pad");
    const auto second = connect(known, "Pad");
    ASSERT_TRUE(first && second) << "one iPad may hold two links";
    pen(*first, Kind::hover, 1);
    pen(*second, Kind::hover, 2);
    pen(*second, Kind::hover, 3);
    EXPECT_EQ(countLogged("Pen moved to another Wi-Fi path of the same iPad."), 1);
    const auto active = receiver->core().arbiter().active();
    ASSERT_TRUE(active);
    EXPECT_EQ(*active, ReceiverEndpoint::wifi(*second));
}

TEST_F(WifiReceiver, TheControllersLinkIsGradedEveryTwoSecondsAndTheRadioReadEveryTen) {
    startWifi();
    radio->set(platform::WifiRadioSample{platform::WifiBand::ghz5, -50});
    const auto known = fingerprint(12);
    trust(known, "Pad");
    const auto peer = connect(known, "Pad", 6);
    ASSERT_TRUE(peer);
    pen(*peer, Kind::hover, 1);
    const auto reports = [&] {
        return std::count_if(server().peers.at(*peer).commands.begin(),
                             server().peers.at(*peer).commands.end(),
                             [](const auto& c) { return link::LinkQualityReport::matches(c); });
    };
    advance(500 * ms);
    ASSERT_TRUE(receiver->qualityTracker().reading);
    EXPECT_EQ(reports(), 1);
    const auto report = link::LinkQualityReport::decode(server().peers.at(*peer).commands.back());
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->playout) << "version 6 carries the playout";
    EXPECT_EQ(report->playout->smoothing, link::PenSmoothing::automatic);
    EXPECT_EQ(radio->reads, 1);
    EXPECT_EQ(receiver->radio(), link::RadioReading(link::RadioBand::ghz5, -50));
    EXPECT_TRUE(receiver->status().linkQuality);
    advance(1500 * ms);
    EXPECT_EQ(reports(), 1) << "1.5 s later: not graded again";
    advance(500 * ms);
    EXPECT_EQ(reports(), 2);
    advance(8000 * ms);
    EXPECT_EQ(radio->reads, 2) << "at most every 10 s";

    // The controller goes: the figures are forgotten.
    on([&] {
        server().drop(*peer, link::LinkCloseReason{link::LinkCloseReason::ControlTimeout{}});
    });
    advance(500 * ms);
    EXPECT_FALSE(receiver->qualityTracker().reading);
    EXPECT_FALSE(receiver->penArrivals()->lastArrival());
    EXPECT_FALSE(receiver->status().linkQuality);
}

TEST_F(WifiReceiver, PenStreamReportsCountOnlyGrowthEvenWhenControlPassesToAFreshLink) {
    startWifi(false);
    const auto first = fingerprint(15);
    const auto second = fingerprint(16);
    trust(first, "First");
    trust(second, "Second");
    const auto a = connect(first, "First");
    ASSERT_TRUE(a);
    server().peers.at(*a).metrics.datagrams.lost = 40;
    const auto streamLines = [&] {
        std::vector<std::string> out;
        for (const auto& line : diagnostics())
            if (line.starts_with("wifi pen 5 s:")) out.push_back(line);
        return out;
    };
    uint32_t sequence = 1;
    const auto draw = [&](quic::LinkPeerID peer, uint64_t nanos) {
        for (uint64_t t = 0; t < nanos; t += 50 * ms) {
            pen(peer, Kind::hover, sequence++);
            advance(50 * ms);
        }
    };
    draw(*a, 5600 * ms);
    ASSERT_EQ(streamLines().size(), 1u);
    EXPECT_NE(streamLines()[0].find("lost 40"), std::string::npos) << streamLines()[0];

    // Control passes to a link whose counters start lower, within one housekeeping step.
    on([&] { server().drop(*a, link::LinkCloseReason{link::LinkCloseReason::ControlTimeout{}}); });
    const auto b = connect(second, "Second");
    ASSERT_TRUE(b);
    server().peers.at(*b).metrics.datagrams.lost = 3;
    draw(*b, 5600 * ms);
    ASSERT_GE(streamLines().size(), 2u);
    EXPECT_NE(streamLines()[1].find("lost 0 "), std::string::npos) << streamLines()[1];
}

TEST_F(WifiReceiver, PeerToPeerIsOfferedOnlyWhileAnIPadWantsIt) {
    startWifi();
    const auto known = fingerprint(13);
    trust(known, "Pad");
    const auto peer = connect(known, "Pad", 6);
    ASSERT_TRUE(peer);
    server().peers.at(*peer).path = link::WifiPathChooser::Path::infrastructure;
    advance(500 * ms);
    EXPECT_FALSE(server().parameters.peerToPeer);
    EXPECT_TRUE(diagnosed("wifi: peer-to-peer Wi-Fi off (an iPad is connected over the shared "
                          "network)"));
    advance(1000 * ms);
    command(*peer, link::LinkPreferences{link::PenSmoothing::automatic, true}.encode());
    EXPECT_TRUE(server().parameters.peerToPeer);

    // A listener that cannot restart is retried like any listener failure.
    server().throwOnPeerToPeer = true;
    advance(1000 * ms);
    command(*peer, link::LinkPreferences{link::PenSmoothing::automatic, false}.encode());
    EXPECT_FALSE(receiver->linkServer());
    EXPECT_EQ(receiver->status().wifi,
              ReceiverStatus::Transport::failed("cannot listen: no listener; retrying"));
}

TEST_F(WifiReceiver, PathChangesTellThePeersAndARestoredNetworkRestartsAFailedListener) {
    startWifi();
    ASSERT_TRUE(pathMonitor);
    using Report = platform::PathReport;
    const platform::QuicInterface wifi{"wlan0", platform::QuicInterface::Kind::wifi};
    const Report up{Report::Status::satisfied, {wifi}};
    const Report down{Report::Status::unsatisfied, {}};
    // The monitor's first report, before any network, only primed the tracker.
    EXPECT_EQ(server().pathChanges, 0);
    const std::size_t running = servers.size();
    pathMonitor->report(up);
    queue.runReady();
    EXPECT_TRUE(logged("Wi-Fi: this computer is on a local network again."));
    EXPECT_EQ(server().pathChanges, 1);
    EXPECT_EQ(servers.size(), running) << "a running server is only told";
    pathMonitor->report(down);
    queue.runReady();
    EXPECT_TRUE(
        logged("Wi-Fi: this computer left the local network; checking the connected iPad."));
    EXPECT_EQ(server().pathChanges, 2);

    // The listener fails for good meanwhile: nine failures use up the restarts.
    for (int failure = 0; failure < 9; ++failure) {
        on([&] { server().report(platform::QuicState::failed, platform::QuicError{"gone"}); });
        advance(31'000 * ms);
    }
    EXPECT_FALSE(receiver->linkServer());
    EXPECT_EQ(receiver->status().wifi, ReceiverStatus::Transport::failed("listener failed: gone"));
    const std::size_t made = servers.size();
    events.clear();
    pathMonitor->report(up);
    queue.runReady();
    EXPECT_TRUE(logged("Wi-Fi: this computer is on a local network again."));
    EXPECT_EQ(servers.size(), made + 1);
    EXPECT_EQ(receiver->status().wifi, ReceiverStatus::Transport::starting());
}

// A stop drops the path monitor and forgets the path: after a start the new monitor's first report
// only primes the tracker again, and a network that comes up is news, whatever it was before.
TEST_F(WifiReceiver, AStopForgetsTheNetworkPath) {
    startWifi();
    using Report = platform::PathReport;
    const platform::QuicInterface wifi{"wlan0", platform::QuicInterface::Kind::wifi};
    const Report up{Report::Status::satisfied, {wifi}};
    pathMonitor->report(up);
    queue.runReady();
    ASSERT_TRUE(logged("Wi-Fi: this computer is on a local network again."));

    on([&] { receiver->stop(); });
    pathMonitor = nullptr;
    events.clear();
    start();
    on([&] { server().report(platform::QuicState::ready); });
    ASSERT_TRUE(pathMonitor) << "the start follows the path with a new monitor";
    // Its first report (no network yet) primes the tracker: nothing "left the local network".
    EXPECT_FALSE(
        logged("Wi-Fi: this computer left the local network; checking the connected iPad."));
    pathMonitor->report(up);
    queue.runReady();
    EXPECT_TRUE(logged("Wi-Fi: this computer is on a local network again."));
    EXPECT_EQ(server().pathChanges, 1);
}

TEST_F(WifiReceiver, StoppingReportsEveryPeerAndEndsTheActivity) {
    startWifi();
    const auto known = fingerprint(14);
    trust(known, "Pad");
    const auto peer = connect(known, "Pad");
    ASSERT_TRUE(peer);
    pen(*peer, Kind::hover, 1);
    ASSERT_EQ(latency->held(), 1);
    on([&] { receiver->stop(); });
    EXPECT_FALSE(receiver->linkServer());
    EXPECT_TRUE(logged("iPad disconnected from Wi-Fi (local(shutdown))."));
    EXPECT_EQ(latency->held(), 0);
    EXPECT_EQ(receiver->status().links, 0);
    EXPECT_EQ(receiver->status().wifi, ReceiverStatus::Transport::off());
}

}  // namespace
