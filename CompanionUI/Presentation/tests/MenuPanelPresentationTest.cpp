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
        int64_t packets;
        std::vector<double> rates;
        bool idle;
        const char* text;
    } cases[] = {
        {0, {}, true, "Idle"},
        {0, {0, 0}, true, "Idle"},
        {12, {0}, false, "0 packets/s"},
        {12, {3, 12.5}, false, "13 packets/s"},
        {12, {12.49}, false, "12 packets/s"},
    };
    for (const auto& c : cases) {
        auto a = MenuPanelPresentation::activity(c.packets, c.rates);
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
    EXPECT_EQ(state.packets, 7);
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
    state.settingsUnsaved = "write the settings: No space left on device";
    EXPECT_EQ(MenuPanelPresentation::notices(state),
              (std::vector<MenuPanelPresentation::Notice>{
                  {"Typing is off", "Texts from the iPad are not typed: this session does not "
                                    "report whether its screen is locked, so a text could land "
                                    "on a lock screen."},
                  {"Settings not saved", "Stylora could not write the settings: No space left on "
                                         "device. Your changes last until Stylora quits."}}));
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
