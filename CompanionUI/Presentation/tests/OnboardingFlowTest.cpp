#include "CompanionUI/Presentation/OnboardingFlow.h"

#include "VelloxCompanionCore/CompanionStatus.h"
#include "VelloxCompanionCore/PairingShortCode.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vellox::companion;
using MacWelcome::Page;
using vellox::receiver::ReceiverStatus;

namespace {

const std::string macHex(64, 'a');
const std::string iPadHex = std::string(32, '0') + std::string(32, 'F');

ReceiverStatus controlled(std::optional<std::string> label) {
    ReceiverStatus s;
    s.controller = ReceiverStatus::Controller{};
    s.controller->label = std::move(label);
    return s;
}

ReceiverStatus offered() {
    ReceiverStatus s;
    s.macFingerprintHex = macHex;
    s.cableOffer = vellox::receiver::TrustedDevice{"Vellox Ada", "", iPadHex, true, ""};
    s.wifiAllow = vellox::receiver::WifiAllowQuestion{"Bo", "1234-5678", std::string(64, 'b')};
    return s;
}

TEST(OnboardingFlow, FirstPageRunsOnce) {
    struct Case {
        bool controller, allowed;
        std::optional<Page> start;
        Page expected;
    };
    const Case cases[] = {{false, true, {}, Page::connect},
                          {true, true, {}, Page::ready},
                          {true, false, {}, Page::accessibility},
                          {true, true, Page::connect, Page::connect},
                          {false, false, Page::ready, Page::ready}};
    for (const Case& c : cases) {
        OnboardingFlow flow;
        flow.startPage = c.start;
        flow.appear(c.controller, c.allowed);
        EXPECT_EQ(flow.page, c.expected);
        EXPECT_TRUE(flow.opened);
        flow.appear(!c.controller, !c.allowed);
        EXPECT_EQ(flow.page, c.expected);
    }
}

TEST(OnboardingFlow, AdvancesAfterAConnectionUnlessPinned) {
    OnboardingFlow flow;
    flow.appear(false, false);
    EXPECT_FALSE(flow.phaseChanged(MacWelcome::Waiting{}));
    EXPECT_TRUE(flow.phaseChanged(MacWelcome::Connected{"iPad"}));
    // The iPad dropped during the wait: the page still moves on.
    flow.advanceAfterWait(false);
    EXPECT_EQ(flow.page, Page::accessibility);
    // A second wait finds the page already moved.
    EXPECT_FALSE(flow.phaseChanged(MacWelcome::Connected{"iPad"}));
    flow.advanceAfterWait(true);
    EXPECT_EQ(flow.page, Page::accessibility);
    flow.next(false);
    EXPECT_EQ(flow.page, Page::accessibility);
    flow.next(true);
    EXPECT_EQ(flow.page, Page::ready);

    OnboardingFlow pinned;
    pinned.startPage = Page::connect;
    pinned.appear(false, true);
    EXPECT_FALSE(pinned.phaseChanged(MacWelcome::Connected{"iPad"}));
    pinned.advanceAfterWait(true);
    EXPECT_EQ(pinned.page, Page::connect);
}

TEST(WelcomePage, ConnectPhases) {
    const WelcomePage waiting = WelcomePage::make(Page::connect, {}, false);
    EXPECT_EQ(waiting.title, "Open Stylora on your iPad");
    EXPECT_EQ(waiting.subtitle, "It finds this computer by cable or Wi-Fi.");
    EXPECT_EQ(waiting.pill,
              (WelcomePage::PillRow{"Waiting for your iPad", WelcomePage::Pill::waiting}));
    ASSERT_EQ(waiting.buttons.size(), 1u);
    EXPECT_EQ(waiting.buttons[0].title, "Set up later");
    EXPECT_EQ(waiting.buttons[0].kind, WelcomePage::ButtonKind::link);

    const WelcomePage connected = WelcomePage::make(Page::connect, controlled("Vellox Ada"), false);
    EXPECT_EQ(connected.title, "Stylora Ada is connected");
    EXPECT_EQ(connected.subtitle, "Cable or Wi-Fi, it reconnects by itself.");
    EXPECT_EQ(connected.pill->text, "Stylora Ada \u00B7 Connected");
    EXPECT_TRUE(connected.buttons.empty());

    // A cable offer wins over a Wi-Fi question; neither answer is Return's.
    // The iPad is named in the question as everywhere else: the older prefix shown anew, and a
    // name the user chose with the app's name in it kept whole.
    const WelcomePage cable = WelcomePage::make(Page::connect, offered(), false);
    EXPECT_EQ(cable.title, "Allow Stylora Ada?");
    EXPECT_EQ(cable.subtitle, "It wants to draw on this computer. Check the iPad shows this code.");
    ASSERT_TRUE(cable.approval);
    EXPECT_EQ(cable.approval->code, *PairingShortCode::cableCode(macHex, iPadHex));
    EXPECT_EQ(cable.approval->fingerprintHex, iPadHex);
    EXPECT_FALSE(cable.approval->wifi);
    ASSERT_EQ(cable.buttons.size(), 2u);
    EXPECT_EQ(cable.buttons[0].action, WelcomePage::Action::dismissCableOffer);
    EXPECT_EQ(cable.buttons[1].action, WelcomePage::Action::pairCableOffer);
    for (const auto& b : cable.buttons)
        EXPECT_FALSE(b.isDefault);

    ReceiverStatus wifiOnly = offered();
    wifiOnly.cableOffer.reset();
    const WelcomePage wifi = WelcomePage::make(Page::connect, wifiOnly, false);
    EXPECT_EQ(wifi.title, "Allow Bo?");
    EXPECT_EQ(wifi.approval, (WelcomePage::Request{"1234-5678", std::string(64, 'b'), true}));
    EXPECT_EQ(wifi.buttons[0].title, "Not now");
    EXPECT_EQ(wifi.buttons[1].title, "Allow");
    EXPECT_EQ(wifi.buttons[1].action, WelcomePage::Action::allowWifi);
    EXPECT_FALSE(wifi.buttons[1].isDefault);
    wifiOnly.wifiAllow->label = "Stylora Studio";
    EXPECT_EQ(WelcomePage::make(Page::connect, wifiOnly, false).title, "Allow Stylora Studio?");
}

// While no iPad can connect (the receiver did not start, or pairing is blocked), the connect
// page says why in its title and subtitle instead of asking to open the iPad's app, and shows no
// waiting pill that would pulse for ever. The way to leave the tour stays, and a remedy the words
// name ("Choose Forget all iPads") is offered beside it.
TEST(WelcomePage, AConnectPageThatCannotConnectSaysWhyAndOffersTheRemedyItNames) {
    auto blocked = [](const char* problem) {
        ReceiverStatus status;
        status.usbDevices = 1;
        status.trustProblem = problem;
        return status;
    };
    const char* damagedList =
        "The trusted-iPad list is damaged. Choose Forget all iPads to start again.";
    const char* unavailable = "Link identity unavailable (no secret store).";
    const char* dataFolder =
        "Link identity unavailable (the data folder /home/u/.local/share/vellox: a part of the "
        "path is not a folder; move away the file that stands where a folder should be, then quit "
        "Stylora and open it again).";
    const char* notStored = "Could not pair \"Ada\": the trusted-iPad list could not be stored "
                            "(no space left on the device).";
    ReceiverStatus notKept;
    notKept.usbDevices = 1;
    notKept.links = 1;
    notKept.pairingFailure = notStored;
    // Forget all iPads, offered for the damaged list, could not change it: said beside it.
    const std::string notForgotten =
        "Could not forget the trusted iPads: the trusted-iPad list could not be changed in /d "
        "(permission denied). Make it a folder of yours that you can write to, then choose Forget "
        "all iPads again.";
    ReceiverStatus forgetAllFailed = blocked(damagedList);
    forgetAllFailed.forgetAllFailure = notForgotten;
    // Damaged on the disk while the list in use still lets paired iPads in: nothing is blocked.
    ReceiverStatus stillServing = blocked(damagedList);
    stillServing.usbDevices = 0;
    stillServing.trustLoaded = true;
    using Kind = WelcomePage::ButtonKind;
    using Action = WelcomePage::Action;
    const WelcomePage::Button later{"Set up later", Kind::link, Action::done, false};
    const WelcomePage::Button forgetAll{"Forget all iPads", Kind::danger, Action::forgetAllIPads,
                                        false};
    struct Case {
        const char* state;
        ReceiverStatus status;
        std::optional<std::string> startFailure;
        std::string title, subtitle;
        std::vector<WelcomePage::Button> buttons;
        bool stopped = false;  // the receiver ran and was stopped
    };
    const Case cases[] = {
        {"waiting",
         {},
         std::nullopt,
         "Open Stylora on your iPad",
         std::string(MacWelcome::waitingBody),
         {later}},
        {"not started",
         {},
         "Permission denied",
         "Stylora couldn't start",
         "Permission denied",
         {later}},
        // Another program took the data folder of a receiver that ran: it stopped, not failed.
        {"stopped",
         {},
         "Stylora stopped receiving: another program is receiving with /d.",
         "Stylora stopped receiving",
         "Another program is receiving with /d.",
         {later},
         true},
        {"damaged list",
         blocked(damagedList),
         std::nullopt,
         "Pairing unavailable",
         damagedList,
         {later, forgetAll}},
        {"identity unavailable",
         blocked(unavailable),
         std::nullopt,
         "Pairing unavailable",
         unavailable,
         {later}},
        // Forget all iPads cannot mend a folder: it is not offered.
        {"data folder unusable",
         blocked(dataFolder),
         std::nullopt,
         "Pairing unavailable",
         dataFolder,
         {later}},
        {"a yes the list could not keep", notKept, std::nullopt, "Not paired", notStored, {later}},
        {"Forget all failed",
         forgetAllFailed,
         std::nullopt,
         "Pairing unavailable",
         std::string(damagedList) + " " + notForgotten,
         {later, forgetAll}},
        {"damaged list still serving",
         stillServing,
         std::nullopt,
         "Open Stylora on your iPad",
         std::string(MacWelcome::waitingBody),
         {later}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const WelcomePage page =
            WelcomePage::make(Page::connect, c.status, false, true, c.startFailure, c.stopped);
        EXPECT_EQ(page.title, c.title);
        EXPECT_EQ(page.subtitle, c.subtitle);
        EXPECT_EQ(page.pill.has_value(), !page.failure);
        EXPECT_EQ(page.buttons, c.buttons);
    }
}

TEST(WelcomePage, AccessibilityAndReady) {
    const WelcomePage off = WelcomePage::make(Page::accessibility, {}, false);
    EXPECT_EQ(off.title, "Allow input access");
    EXPECT_EQ(off.subtitle, PermissionCopy::onboarding);
    EXPECT_TRUE(off.accessibilityGuide);
    ASSERT_EQ(off.buttons.size(), 1u);
    EXPECT_EQ(off.buttons[0].title, "Later");
    const WelcomePage on = WelcomePage::make(Page::accessibility, {}, true);
    EXPECT_EQ(on.buttons[0], (WelcomePage::Button{"Next", WelcomePage::ButtonKind::primary,
                                                  WelcomePage::Action::next, true}));

    const WelcomePage alone = WelcomePage::make(Page::ready, {}, true);
    EXPECT_EQ(alone.title, "You're set");
    EXPECT_FALSE(alone.pill);
    EXPECT_EQ(alone.buttonsTopPadding, 18);
    EXPECT_EQ(alone.buttons[0].title, "Start drawing");
    EXPECT_TRUE(alone.buttons[0].isDefault);
    // Where the program lives: the tray, or (without one) the launcher that brings it back.
    EXPECT_NE(alone.subtitle.find("system tray"), std::string::npos);
    EXPECT_NE(WelcomePage::make(Page::ready, {}, true, false).subtitle.find("launcher"),
              std::string::npos);

    // The ready page names the iPad in display form, as every other view does.
    const WelcomePage named = WelcomePage::make(Page::ready, controlled("Corvessa Bo"), true);
    EXPECT_EQ(named.pill,
              (WelcomePage::PillRow{"Stylora Bo \u00B7 Connected", WelcomePage::Pill::done}));
    EXPECT_EQ(named.buttonsTopPadding, 10);
    EXPECT_EQ(WelcomePage::make(Page::ready, controlled({}), true).pill->text,
              "iPad \u00B7 Connected");
    // With a cable offer pending the connected name still comes from the controller.
    ReceiverStatus both = offered();
    both.controller = ReceiverStatus::Controller{};
    both.controller->label = "Vellox Cy";
    EXPECT_EQ(welcomeConnectedName(both), "Stylora Cy");
}

// An allowed iPad is linked before its Pencil takes control: the window says connected as the
// panel does, and names the iPad as the panel's device line does, by the controller's label,
// else "iPad" (also for the iPad this window just allowed, whose name the link does not carry).
TEST(WelcomePage, ALinkWithoutAControllerIsConnected) {
    ReceiverStatus linked;
    linked.usb = ReceiverStatus::Transport::ready();
    linked.wifi = ReceiverStatus::Transport::ready();
    linked.links = 1;
    linked.trustedLinks = 1;
    linked.trustedIPads = {vellox::receiver::TrustedDevice{"Vellox Ada", "", "", true, ""}};
    ReceiverStatus unlabelled = linked;
    unlabelled.controller = ReceiverStatus::Controller{};
    ReceiverStatus labelled = linked;
    labelled.controller = ReceiverStatus::Controller{};
    labelled.controller->label = "Vellox Cy";
    const std::pair<ReceiverStatus, std::string> cases[] = {
        {linked, "iPad"}, {unlabelled, "iPad"}, {labelled, "Stylora Cy"}};
    for (const auto& [status, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CompanionStatus::make(status, true, false).device, name) << "the panel";
        const WelcomePage connect = WelcomePage::make(Page::connect, status, false);
        ASSERT_TRUE(connect.pill);
        EXPECT_EQ(connect.title, name + " is connected");
        EXPECT_EQ(connect.pill->text, name + " \u00B7 Connected");
        EXPECT_EQ(connect.pill->kind, WelcomePage::Pill::connected);
        const WelcomePage ready = WelcomePage::make(Page::ready, status, true);
        EXPECT_EQ(ready.pill,
                  (WelcomePage::PillRow{name + " \u00B7 Connected", WelcomePage::Pill::done}));
    }
    EXPECT_TRUE(std::holds_alternative<MacWelcome::Connected>(welcomePhase(linked)));
    OnboardingFlow flow;
    flow.appear(welcomeConnected(linked), false);
    EXPECT_EQ(flow.page, Page::accessibility);
}

// A cable link is up while this computer checks an iPad it has not paired, and stays up while it
// asks: none of that is connected, so the window never moves on before the question is answered.
TEST(WelcomePage, ALinkStillBeingCheckedOrAskedAboutIsNotConnected) {
    ReceiverStatus checking;
    checking.links = 1;
    ReceiverStatus asking = offered();
    asking.links = 1;
    asking.trustedIPads = {vellox::receiver::TrustedDevice{}};
    // Another iPad was paired before; this link's iPad was turned away with Not now and is still
    // on the cable: that it is linked does not make it trusted.
    ReceiverStatus turnedAway;
    turnedAway.links = 1;
    turnedAway.trustedIPads = {vellox::receiver::TrustedDevice{}};
    for (const ReceiverStatus& status : {checking, asking, turnedAway}) {
        EXPECT_FALSE(welcomeConnected(status));
        EXPECT_FALSE(std::holds_alternative<MacWelcome::Connected>(welcomePhase(status)));
    }
}

}  // namespace
