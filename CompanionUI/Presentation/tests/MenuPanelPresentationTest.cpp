#include "CompanionUI/Presentation/MenuPanelState.h"
#include "CompanionUI/Presentation/OnboardingFlow.h"
#include "CompanionUI/Presentation/Sparkline.h"
#include "VelloxCompanionCore/PairingShortCode.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

using Tone = CompanionStatus::Tone;
using Sparkline::Point;

TEST(Sparkline, FlatLineWithoutTraffic) {
    std::vector<Point> flat = {{0, 19}, {76, 19}};
    EXPECT_EQ(Sparkline::points({}, 0, 0, 76, 20), flat);
    std::vector<double> one = {7};
    EXPECT_EQ(Sparkline::points(one, 0, 0, 76, 20), flat);
    std::vector<double> zeros(25, 0.0);
    EXPECT_EQ(Sparkline::points(zeros, 0, 0, 76, 20), flat);
}

TEST(Sparkline, ShortSeriesArePaddedAndScaledToAtLeastTen) {
    std::vector<double> rates = {5, 5};
    auto line = Sparkline::points(rates, 0, 0, 78, 20);
    ASSERT_EQ(line.size(), 40u);
    for (std::size_t i = 0; i < 38; ++i)
        EXPECT_DOUBLE_EQ(line[i].y, 19) << i;
    EXPECT_DOUBLE_EQ(line[38].x, 76);
    EXPECT_DOUBLE_EQ(line[39].x, 78);
    EXPECT_DOUBLE_EQ(line[38].y, 19 - 17 * 0.5);  // halfway up the usable height
    EXPECT_DOUBLE_EQ(line[39].y, 19 - 17 * 0.5);

    std::vector<double> big = {0, 40};
    EXPECT_DOUBLE_EQ(Sparkline::points(big, 0, 0, 78, 20).back().y, 2);  // top sits 2 below
}

TEST(Sparkline, LongSeriesDrawOnlyTheLastFortyInsideTheFrame) {
    std::vector<double> rates(45, 1.0);
    rates.back() = 20;
    auto line = Sparkline::points(rates, 10, 5, 76, 20);
    ASSERT_EQ(line.size(), 40u);
    EXPECT_DOUBLE_EQ(line.front().x, 10);
    EXPECT_DOUBLE_EQ(line.back().x, 86);
    EXPECT_DOUBLE_EQ(line.back().y, 5 + 2);
}

TEST(MenuPanelPresentation, ActivityLine) {
    struct Case {
        bool packetsSeen;
        std::vector<double> rates;
        bool idle;
        const char* text;
    } cases[] = {
        {false, {}, true, "Idle"},
        {false, {0, 0}, true, "Idle"},
        {true, {0}, false, "0 packets/s"},
        {true, {3, 12.5}, false, "13 packets/s"},
        {true, {12.49}, false, "12 packets/s"},
    };
    for (const auto& c : cases) {
        auto a = MenuPanelPresentation::activity(c.packetsSeen, c.rates);
        EXPECT_EQ(a.idle, c.idle);
        EXPECT_EQ(a.text, c.text);
        EXPECT_EQ(a.textColour, c.idle ? MacPalette::secondaryText : MacPalette::text);
        EXPECT_EQ(a.lineColour, c.idle ? MacPalette::tertiaryText : MacPalette::text);
    }
}

TEST(MenuPanelPresentation, HeaderChipOnlyWhileLiveAndGraded) {
    MenuPanelState state;
    state.status.tone = Tone::live;
    EXPECT_FALSE(MenuPanelPresentation::headerChip(state));
    state.linkQuality = link::LinkQualityReading::cable();
    auto chip = MenuPanelPresentation::headerChip(state);
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->route, "USB");
    state.status.tone = Tone::waiting;
    EXPECT_FALSE(MenuPanelPresentation::headerChip(state));
    EXPECT_EQ(MenuPanelPresentation::signal(Tone::live), CompanionStatus::Signal::on);
    EXPECT_EQ(MenuPanelPresentation::signal(Tone::attention), CompanionStatus::Signal::failed);
}

TEST(MenuPanelPresentation, DeviceDetailPlacement) {
    CompanionStatus s;
    s.tone = Tone::attention;
    s.deviceTone = Tone::paused;
    EXPECT_FALSE(MenuPanelPresentation::deviceDetailAsSubtitle(s));
    s.deviceTone.reset();
    EXPECT_TRUE(MenuPanelPresentation::deviceDetailAsSubtitle(s));
    s.tone = Tone::live;
    EXPECT_FALSE(MenuPanelPresentation::deviceDetailAsSubtitle(s));
    s.tone = Tone::waiting;
    EXPECT_TRUE(MenuPanelPresentation::deviceDetailAsSubtitle(s));
}

TEST(MenuPanelPresentation, Stats) {
    MenuPanelState state;
    state.appKeys = 3;
    state.status.pressure = "Soft";
    auto items = MenuPanelPresentation::stats(state);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (MenuPanelPresentation::StatItem{"Mapping", "Screen"}));
    EXPECT_EQ(items[1], (MenuPanelPresentation::StatItem{"App keys", "3"}));
    EXPECT_EQ(items[2], (MenuPanelPresentation::StatItem{"Pressure", "Soft"}));
}

TEST(MenuPanelState, MadeFromTheReceiverStatus) {
    receiver::ReceiverStatus status;
    status.packets = 7;
    status.wifiAllow = receiver::WifiAllowQuestion{"iPad", "1234-5678", "cc"};
    status.versionGap = receiver::ReceiverStatus::VersionGap::iPadOlder;
    auto state = MenuPanelState::make(status, {1, 2}, false, true, 4, MenuGlass::liquid,
                                      DisplayPanelState::hidden(), std::nullopt);
    EXPECT_EQ(state.status, CompanionStatus::make(status, false, true));
    EXPECT_TRUE(state.packetsSeen);
    // A count that only grows, as every pen sample makes it, changes nothing the panel shows.
    status.packets = 8;
    EXPECT_EQ(MenuPanelState::make(status, {1, 2}, false, true, 4, MenuGlass::liquid,
                                   DisplayPanelState::hidden(), std::nullopt),
              state);
    EXPECT_EQ(state.rates, (std::vector<double>{1, 2}));
    EXPECT_EQ(state.wifiAllow, status.wifiAllow);
    EXPECT_EQ(state.versionNotice, "The iPad needs a Stylora update for this computer");
    EXPECT_FALSE(state.accessibilityGranted);
    EXPECT_TRUE(state.paused);
    EXPECT_EQ(state.appKeys, 4u);
    EXPECT_EQ(state.glass, MenuGlass::liquid);
    EXPECT_FALSE(state.cableOffer);
    EXPECT_TRUE(MenuPanelPresentation::notices(state).empty());

    // What needs the user beyond the Wi-Fi question comes along: the cable offer, a trust problem
    // and refused typing.
    status.cableOffer = receiver::TrustedDevice{"Ada", "AAAA", std::string(64, 'b'), true, ""};
    status.trustProblem = "The trusted-iPad list is damaged.";
    status.typingRefused = "this session does not report whether its screen is locked";
    state = MenuPanelState::make(status, {}, true, false, 0, MenuGlass::solid,
                                 DisplayPanelState::hidden(), std::nullopt);
    EXPECT_EQ(state.cableOffer, status.cableOffer);
    EXPECT_EQ(state.trustProblem, status.trustProblem);
    status.dataFolderAway = "The data folder /d is gone: no pairing or Forget can be stored "
                            "until it is put back where it was.";
    status.mustPairAgain = {"Ada", "Vellox Bo", "Cy"};
    state = MenuPanelState::make(status, {}, true, false, 0, MenuGlass::solid,
                                 DisplayPanelState::hidden(), std::nullopt);
    state.settingsUnsaved = "write the settings: No space left on device";
    EXPECT_EQ(
        MenuPanelPresentation::notices(state),
        (std::vector<MenuPanelPresentation::Notice>{
            {"Typing is off", "Texts from the iPad are not typed: this session does not "
                              "report whether its screen is locked, so a text could land "
                              "on a lock screen."},
            {"Settings not saved", "Stylora could not write the settings: No space left on "
                                   "device. Your changes last until Stylora quits."},
            {"Pairing can't be stored now", *status.dataFolderAway},
            {"Pair again",
             "\u201CAda\u201D, \u201CStylora Bo\u201D and \u201CCy\u201D must pair again: this "
             "computer's link identity is new, and they know only the one before. On the "
             "cable, choose Pair on the iPad. On Wi-Fi, choose Pair an iPad in Settings "
             "\u203A iPad, then Pair a Mac on the iPad.",
             CompanionStatus::Signal::waiting}}));
}

// Each state tells one story: its own row leads, and no row offers a remedy that cannot help.
TEST(MenuPanelPresentation, OneStoryPerState) {
    using R = receiver::ReceiverStatus;
    using P = probe::PostingReach;
    namespace M = MenuPanelPresentation;
    R listening;
    listening.running = true;
    listening.usb = R::Transport::ready();
    listening.wifi = R::Transport::ready();
    const std::string damaged = "This computer's link identity is damaged (key). Choose Forget "
                                "all iPads to make a new one; every iPad then pairs again.";
    R refused = listening;  // every cable link refused, Wi-Fi failed for the same reason
    refused.usbDevices = 1;
    refused.links = 1;
    refused.wifi = R::Transport::failed(damaged);
    refused.trustProblem = damaged;

    struct Case {
        const char* state;
        R receiver;
        P reach;
        std::optional<std::string> startFailure;
        // What the status block says.
        std::string headline, device;
        // The input-access row's title, or empty for none.
        std::string access;
        M::DeviceSlot slot;
    };
    const Case cases[] = {
        // Nothing started: why leads, and Allow would make nothing draw.
        {"receiver did not start", R::blank(), P::none,
         "cannot open the data folder: Permission denied", "Problem", "Stylora couldn't start", "",
         M::DeviceSlot::subtitle},
        // A damaged identity: no wait for an iPad, and the problem with its way out in the
        // device row's place.
        {"damaged identity", refused, P::full, std::nullopt, "Problem", "Pairing unavailable", "",
         M::DeviceSlot::trustProblem},
        // X11 without /dev/uinput: the pen draws as a mouse; the row says what is lost.
        {"X11 without uinput", listening, P::noPressure, std::nullopt, "Waiting", "No iPad yet",
         "Pressure and tilt are off", M::DeviceSlot::subtitle},
        // Nothing can post: nothing is drawn until access is allowed.
        {"no input access", listening, P::none, std::nullopt, "Needs access", "No iPad yet",
         "Input access is off", M::DeviceSlot::subtitle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        MenuPanelState state =
            MenuPanelState::make(c.receiver, {}, probe::reachesEveryProgram(c.reach), false, 0,
                                 MenuGlass::solid, DisplayPanelState::hidden(), std::nullopt);
        state.inputAccessLimit = InputAccessRow::limit(c.reach);
        state.startFailure = c.startFailure;
        if (c.startFailure) state.status = CompanionStatus::notStarted(*c.startFailure);
        EXPECT_EQ(state.status.headline, c.headline);
        EXPECT_EQ(state.status.device, c.device);
        for (const char* untrue : {"open Stylora on it", "USB or Wi-Fi"}) {
            if (c.receiver.trustProblem) {
                EXPECT_EQ(state.status.detail.find(untrue), std::string::npos) << untrue;
            }
        }
        const auto access = M::inputAccess(state);
        EXPECT_EQ(access ? std::string(access->title) : std::string(), c.access);
        if (access && c.reach != P::none) {
            EXPECT_EQ(std::string(access->detail).find("nothing is drawn"), std::string::npos);
        }
        EXPECT_EQ(M::deviceSlot(state, true), c.slot);
    }
}

// A trusted-iPad list damaged on the disk: while none is loaded every link is refused, and the
// problem leads with Forget all iPads, after which a Forget all that failed is said; while the
// list in use still lets its iPads in, the panel waits for one as usual and the problem is a row.
TEST(MenuPanelPresentation, ADamagedListSaysWhatForgetAllCouldNotDoAndBlocksOnlyWhenNotLoaded) {
    namespace M = MenuPanelPresentation;
    receiver::ReceiverStatus status;
    status.usb = receiver::ReceiverStatus::Transport::ready();
    status.trustProblem = "The trusted-iPad list is damaged. Choose Forget all iPads to start "
                          "again.";
    status.forgetAllFailure = "Could not forget the trusted iPads: the trusted-iPad list could not "
                              "be changed (permission denied).";
    const auto make = [&status] {
        return MenuPanelState::make(status, {}, true, false, 0, MenuGlass::solid,
                                    DisplayPanelState::hidden(), std::nullopt);
    };
    MenuPanelState state = make();
    EXPECT_EQ(state.trustProblem, *status.trustProblem + " " + *status.forgetAllFailure);
    EXPECT_EQ(M::deviceSlot(state, true), M::DeviceSlot::trustProblem);
    EXPECT_EQ(state.status.detail, "No iPad can connect");

    status.trustLoaded = true;
    state = make();
    EXPECT_FALSE(state.pairingBlocked);
    EXPECT_TRUE(state.trustProblem);
    EXPECT_NE(M::deviceSlot(state, true), M::DeviceSlot::trustProblem);
    EXPECT_EQ(state.status.headline, "Waiting");
    EXPECT_EQ(state.status.detail.find("connect"), std::string::npos) << state.status.detail;
}

// Without a receiver, why leads the panel, said once: no route switch would help, and a footnote
// under "Off · No route on" would leave the cause in grey below an untrue remedy.
TEST(MenuPanelPresentation, WithoutAReceiverItsCauseLeadsOnce) {
    namespace M = MenuPanelPresentation;
    const std::string why = "The tablet receiver is not running: /dev/uinput is not writable.";
    MenuPanelState state =
        MenuPanelState::make(receiver::ReceiverStatus::blank(), {}, true, false, 0,
                             MenuGlass::solid, DisplayPanelState::hidden(), why);
    EXPECT_EQ(state.status.headline, "Off") << "what the receiver's blank status alone says";
    EXPECT_EQ(M::led(state), CompanionStatus::notStarted(why));
    EXPECT_EQ(M::footnote(state), std::nullopt);
    EXPECT_EQ(M::deviceSlot(state, true), M::DeviceSlot::subtitle);

    // A start failure leads with its own cause; the other is a footnote.
    state.startFailure = "cannot open the data folder";
    state.status = CompanionStatus::notStarted(*state.startFailure);
    EXPECT_EQ(M::led(state), state.status);
    EXPECT_EQ(M::footnote(state), why);
}

// One cable question, one code, one verb: the panel asks what the welcome window asks, with the
// cable code the iPad shows (not the iPad's key), and asks nothing when no code can be formed.
TEST(MenuPanelPresentation, TheCableQuestionIsTheWelcomeWindows) {
    receiver::ReceiverStatus status;
    status.macFingerprintHex = std::string(64, 'a');
    status.cableOffer = receiver::TrustedDevice{"Vellox Test iPad", "AAAA-BBBB-CCCC-DDDD",
                                                std::string(64, 'b'), true, ""};
    const auto panel = MenuPanelPresentation::cableQuestion(MenuPanelState::make(
        status, {}, true, false, 0, MenuGlass::solid, DisplayPanelState::hidden(), std::nullopt));
    const WelcomePage welcome = WelcomePage::make(MacWelcome::Page::connect, status, true);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(welcome.approval);
    EXPECT_EQ(MacWelcome::allowTitle(panel->iPad), welcome.title);
    EXPECT_EQ(welcome.title, "Allow Stylora Test iPad?");
    EXPECT_EQ(panel->code, welcome.approval->code);
    EXPECT_EQ(panel->code, PairingShortCode::cableCode(std::string(64, 'a'), std::string(64, 'b')));

    status.macFingerprintHex.reset();
    EXPECT_FALSE(MenuPanelPresentation::cableQuestion(MenuPanelState::make(
        status, {}, true, false, 0, MenuGlass::solid, DisplayPanelState::hidden(), std::nullopt)));
}

TEST(WifiAllowAnswer, AnswersOnlyTheQuestionThatWasShown) {
    receiver::WifiAllowQuestion shown{"Sam's iPad", "4827-1934", "aa11"};
    auto answer = WifiAllowAnswer::to(shown, true);
    EXPECT_TRUE(answer.answers(shown));
    EXPECT_FALSE(answer.answers(std::nullopt));
    auto replaced = shown;
    replaced.fingerprintHex = "bb22";
    EXPECT_FALSE(answer.answers(replaced));
    auto newCode = shown;
    newCode.code = "0000-0000";
    EXPECT_FALSE(answer.answers(newCode));
}

}  // namespace
}  // namespace vellox::companion
