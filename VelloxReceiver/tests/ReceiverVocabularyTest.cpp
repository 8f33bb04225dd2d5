/*
 * Checks the receiver's small value types and the functions that build them: log lines, status
 * values, configuration defaults, the pen arrival log, the pen delay memory and the changes
 * between suspension reasons. Log lines are compared as whole strings, so rewording one breaks its
 * test here. Each test builds its own values and needs no queue, device or rig, so the tests share
 * no state and can run in any order. Inside the arrival and delay tests the order matters, because
 * one call changes what the next returns.
 */
#include "VelloxReceiver/PenDelayMemory.h"
#include "VelloxReceiver/SuspensionChanges.h"
#include "VelloxReceiver/Values/PenArrivalLog.h"
#include "VelloxReceiver/Values/ReceiverConfiguration.h"
#include "VelloxReceiver/Values/ReceiverDiagnostic.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace vellox;
using namespace vellox::receiver;
using Step = ReceiverDiagnostic::UsbStep;
using Level = ReceiverLogLevel;

TEST(ReceiverDiagnosticTest, OutputFailuresNameOnlyPlainShortKinds) {
    EXPECT_EQ(ReceiverDiagnostic::postFailed("mouseDown").text,
              "output: posting mouseDown failed; pen released");
    EXPECT_EQ(ReceiverDiagnostic::postFailed("mouseDown").level, Level::error);
    // Each kind breaks a different condition: a digit, a space, a hyphen, 21 letters, no text,
    // bytes outside ASCII, a line break. The line then says "event" instead, so odd text from the
    // caller does not reach the log.
    for (const char* kind : {"mouse2", "mouse down", "mouse-down", "abcdefghijklmnopqrstu", "",
                             "caf\xC3\xA9", "key\nDown"}) {
        EXPECT_EQ(ReceiverDiagnostic::releaseFailed(kind).text,
                  "output: release event failed; the owner must click once")
            << kind;
    }
    // The letters a to t make 20, the longest kind still named; the 21 letters above are one too
    // many.
    EXPECT_EQ(ReceiverDiagnostic::releaseFailed("abcdefghijklmnopqrst").text,
              "output: release abcdefghijklmnopqrst failed; the owner must click once");
}

TEST(ReceiverDiagnosticTest, BuiltLines) {
    struct Case {
        ReceiverDiagnostic line;
        Level level;
        std::string text;
    };
    // The rows also fix what happens to optional parts. A USB detail goes in parentheses, an input
    // line that is on leaves out its reason, and an empty cable offer outcome means the trusted
    // list could not be used, not that the offer succeeded.
    const Case cases[] = {
        {ReceiverDiagnostic::usb(Step::listenGaveUp), Level::warning,
         "usb: usbmuxd unreachable; USB is off"},
        {ReceiverDiagnostic::usb(Step::linkUp, 7), Level::info,
         "usb: device 7 link up; verifying identity"},
        {ReceiverDiagnostic::usb(Step::refused, 3, "this computer has no link identity"),
         Level::warning, "usb: device 3 link refused (this computer has no link identity)"},
        {ReceiverDiagnostic::stillHeld(true, 2), Level::error,
         "output: after release the desktop still reads a button and 2 modifier(s) as held"},
        {ReceiverDiagnostic::input(false, ReceiverDiagnostic::InputReason::notPermitted),
         Level::info, "input: off (input access is off)"},
        {ReceiverDiagnostic::input(true, ReceiverDiagnostic::InputReason::resumed), Level::info,
         "input: on"},
        {ReceiverDiagnostic::controller(std::nullopt), Level::info, "controller: none"},
        {ReceiverDiagnostic::controller(ReceiverRoute::wifi), Level::info, "controller: Wi-Fi"},
        {ReceiverDiagnostic::cableOffer(4, std::nullopt), Level::warning,
         "usb: device 4 the iPad proved a key this computer has not paired; not offered: the "
         "trusted-iPad list is unavailable"},
        {ReceiverDiagnostic::cableOffer(4, link::WiredOffersBase::Outcome::rateLimited),
         Level::warning,
         "usb: device 4 the iPad proved a key this computer has not paired; not offered: too many "
         "new "
         "iPads, try again in a few minutes"},
    };
    for (const Case& c : cases) {
        // The level alone would not tell which row failed, so the expected text is printed with
        // it.
        EXPECT_EQ(c.line.level, c.level) << c.text;
        EXPECT_EQ(c.line.text, c.text);
    }
}

TEST(ReceiverDiagnosticTest, StepsReadBackOnlyFromTheirExactText) {
    // The lookup takes the bare step text, without the "usb: device N" start of a full line. One
    // trailing space or a change of case already gives no step.
    EXPECT_EQ(ReceiverDiagnostic::usbStep("detached"), Step::detached);
    EXPECT_EQ(ReceiverDiagnostic::usbStep("refused too often; waiting for a re-plug"),
              Step::refusalsSpent);
    EXPECT_EQ(ReceiverDiagnostic::usbStep("detached "), std::nullopt);
    EXPECT_EQ(ReceiverDiagnostic::usbStep("DETACHED"), std::nullopt);
}

TEST(ReceiverDiagnosticTest, LinkQualityLine) {
    link::LinkQualityReading reading;
    reading.route = link::LinkQualityRoute::wifi;
    reading.grade = link::LinkGrade::fair;
    reading.basis = link::LinkQualityReading::Basis::pen;
    reading.displayMs = 12;
    reading.lossPerMille = 30;
    reading.causes = {link::LinkCause::highLoss(30), link::LinkCause::noSharedNetwork()};
    EXPECT_EQ(ReceiverDiagnostic::linkQuality(reading).text,
              "link: Wi-Fi Fair; round trip 12 ms; lost 30/1000; causes loss 30/1000, no shared "
              "network");
    // The same reading is used again, so its route, grade and basis carry over. The stall
    // arguments are period, length and count: 500, 40, 3 reads as 3 stalls of ~40 ms every ~500
    // ms. An unset RSSI is written as unknown.
    reading.causes = {link::LinkCause::weakLink(link::RadioBand::ghz2_4, std::nullopt),
                      link::LinkCause::periodicStalls(500, 40, 3)};
    // An unset measurement takes its whole clause out of the line, so round trip and loss
    // disappear while the pen delay clause appears.
    reading.displayMs.reset();
    reading.lossPerMille.reset();
    reading.delayP95Ms = 25;
    EXPECT_EQ(ReceiverDiagnostic::linkQuality(reading).text,
              "link: Wi-Fi Fair; pen delay p95 25 ms; causes weak link (band ghz2_4, RSSI "
              "unknown), 3 stalls of ~40 ms every ~500 ms");
}

TEST(ReceiverStatusTest, VersionGapFromACableFailureReason) {
    struct Case {
        std::string reason;
        std::optional<ReceiverStatus::VersionGap> gap;
    };
    // Judged against own version 2: peer 3 means the Mac is older, peer 1 the iPad, and peer 2
    // leaves no gap. The match may follow other text such as "hello: " but is case-sensitive. A
    // number that does not fit 16 bits, from 65536 up, gives no answer, just like one that is not
    // a number.
    const Case cases[] = {
        {"hello: versionMismatch(peer: 3)", ReceiverStatus::VersionGap::macOlder},
        {"versionMismatch(peer: 1)", ReceiverStatus::VersionGap::iPadOlder},
        {"versionMismatch(peer: 2)", std::nullopt},
        {"versionMismatch(peer: 123456)", std::nullopt},
        {"versionMismatch(peer: 65536)", std::nullopt},
        {"versionMismatch(peer: x)", std::nullopt},
        {"versionmismatch(peer: 3)", std::nullopt},
        {"connectionRefused", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReceiverStatus::versionGapFromCloseReason(c.reason, 2), c.gap) << c.reason;
    }
}

TEST(ReceiverStatusTest, BlankStatusAndTrustedDevices) {
    const ReceiverStatus blank = ReceiverStatus::blank();
    // Input counts as enabled in a blank status even though both transports are off.
    EXPECT_TRUE(blank.inputEnabled);
    EXPECT_EQ(blank.wifi, ReceiverStatus::Transport::off());
    EXPECT_EQ(blank.usb, ReceiverStatus::Transport::off());
    EXPECT_FALSE(blank.mapping);

    std::array<uint8_t, 32> bytes{};
    bytes[0] = 0xAB;
    const link::PeerFingerprint fingerprint(bytes);
    const TrustedDevice wired = TrustedDevice::of({fingerprint, link::TrustOrigin::wired, "Pad"});
    EXPECT_TRUE(wired.wired);
    EXPECT_EQ(wired.pairedBy, "USB cable");
    EXPECT_EQ(wired.fingerprint, fingerprint.shortText());
    EXPECT_EQ(wired.fingerprintHex, fingerprint.hex());
    // The last field marks the pairing as unconfirmed, and the text then says what the user has to
    // do instead of how the iPad was paired.
    const TrustedDevice unconfirmed =
        TrustedDevice::of({fingerprint, link::TrustOrigin::qr, "Pad", true});
    EXPECT_FALSE(unconfirmed.wired);
    EXPECT_EQ(unconfirmed.pairedBy, "not confirmed: plug it in and choose Pair");
}

TEST(ReceiverConfigurationTest, ShortFormDefaultsAndPairingAtStart) {
    ReceiverConfiguration config("Mac", true, true, false, "prog", {}, MacLinkKeychain::companion,
                                 false);
    EXPECT_TRUE(config.allowedShortcuts.empty());
    EXPECT_EQ(config.allowedChords, protocol::KeyChord::defaultAllowed());
    EXPECT_TRUE(config.opensPairingWhenEmpty);
    EXPECT_TRUE(config.wifiPlayout);
    // With opensPairingWhenEmpty, a count of 0 opens pairing and 1 does not. Setting pairOnStart
    // opens it even at 3.
    EXPECT_TRUE(config.opensPairingAtStart(0));
    EXPECT_FALSE(config.opensPairingAtStart(1));
    config.pairOnStart = true;
    EXPECT_TRUE(config.opensPairingAtStart(3));
    // The result differs from config, so equality takes the chords into account and the default
    // chord list is not empty.
    EXPECT_NE(config.withAllowedChords({}), config);
    EXPECT_EQ(MacLinkKeychain::mac.trustAccount, "mac");
}

TEST(PenArrivalLogTest, KeepsTheLast256InOrderAndDropsTimesThatGoBack) {
    PenArrivalLog log;
    EXPECT_TRUE(log.arrivals(0).empty());
    // Records 10, 20 up to 3000. Of 300 times the log holds 256, so the oldest 44 fall out and the
    // first one left is 45 * 10 = 450.
    for (uint64_t t = 1; t <= 300; ++t)
        log.record(t * 10);
    const auto held = log.arrivals(0);
    ASSERT_EQ(held.size(), 256u);
    EXPECT_EQ(held.front(), 450u);
    EXPECT_EQ(held.back(), 3000u);
    EXPECT_TRUE(log.arrivals(3001).empty());
    // The bound is inclusive: 2990 itself is returned. Asking again gives the same list, so
    // reading does not use up entries.
    EXPECT_EQ(log.arrivals(2990), (std::vector<uint64_t>{2990, 3000}));
    EXPECT_EQ(log.arrivals(2990), log.arrivals(2990));

    log.reset();
    log.record(100);
    // 90 lies before the last time, 100, and is dropped. The second 100 is kept, because an equal
    // time does not go back.
    log.record(90);
    log.record(100);
    EXPECT_EQ(log.arrivals(0), (std::vector<uint64_t>{100, 100}));
    EXPECT_EQ(log.lastArrival(), 100u);
    // A reset must also forget the last time. If 100 were still remembered, the 5 recorded next
    // would be dropped as going back.
    log.reset();
    log.record(5);
    EXPECT_EQ(log.arrivals(0), std::vector<uint64_t>{5});
}

TEST(PenDelayMemoryTest, KeepsOnePeersLastSummary) {
    PenDelayMemory<int> memory;
    const link::PenDelayWindow::Summary summary{12, 3'000'000, 9'000'000};
    // The flag in the result tells whether the summary is an old one: false for the one just
    // given, true when it comes from memory because the call brought none.
    EXPECT_EQ(memory.remember(summary, 1), std::pair(summary, false));
    EXPECT_EQ(memory.remember(std::nullopt, 1), std::pair(summary, true));
    // A different peer never gets the first peer's summary, and asking for it also clears the
    // memory, so peer 1 finds nothing on the next line.
    EXPECT_EQ(memory.remember(std::nullopt, 2), std::nullopt);
    EXPECT_EQ(memory.remember(std::nullopt, 1), std::nullopt);
}

TEST(SuspensionChangesTest, AddedAndRemovedInTheirFixedOrder) {
    using R = SuspensionReason;
    // The first argument holds the reasons before, the second those after. The result follows its
    // own fixed order: screenLocked is written first here, yet sessionInactive comes out first.
    const auto [added, removed] =
        suspensionReasonChanges({R::asleep}, {R::screenLocked, R::sessionInactive});
    EXPECT_EQ(added, (std::vector<R>{R::sessionInactive, R::screenLocked}));
    EXPECT_EQ(removed, std::vector<R>{R::asleep});
    EXPECT_EQ(displayStopReason(R::screenLocked), display::DisplayStopReason::screenLocked);
}
