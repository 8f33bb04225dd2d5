/*
 * Checks how a receiver's status becomes the few lines of text and the tones shown to the user.
 * Several conditions can hold at once, so the tests pin down which one wins: stuck output, then
 * missing access, then the rules for problems, links, pairing and waiting. The long table changes
 * a listening receiver one case at a time and compares heading, tone, device and detail. Later
 * tests cover a sequence of states, failures that replace the normal lines, and the small text
 * helpers for mapping, gain and stuck keys.
 */
#include "VelloxCompanionCore/CompanionStatus.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vellox::companion;
using vellox::receiver::ReceiverRoute;
using vellox::receiver::ReceiverStatus;
using Tone = CompanionStatus::Tone;
using Transport = ReceiverStatus::Transport;
using vellox::mapping::MapArea;
using vellox::mapping::MappingMode;

namespace {

// A running receiver listening on both routes, with nobody connected.
ReceiverStatus listening() {
    // The common starting point: with both routes ready and nothing else set, a test shows just
    // what it changes itself.
    ReceiverStatus status;
    status.running = true;
    status.wifi = Transport::ready();
    status.usb = Transport::ready();
    return status;
}

// One trusted link whose iPad has a label, a pressure text and a pen that is touching, so the
// lines for device, detail and pressure are all filled.
ReceiverStatus drawingOnWiFi() {
    ReceiverStatus status = listening();
    status.links = 1;
    status.trustedLinks = 1;
    status.controller = ReceiverStatus::Controller{ReceiverRoute::wifi, "Vellox Ada", "Soft"};
    status.pen = ReceiverStatus::Pen::touching;
    return status;
}

TEST(CompanionStatus, StuckOutputComesFirst) {
    ReceiverStatus status = drawingOnWiFi();
    // The version gap, the missing access and the pause below would each give another heading. The
    // stuck click has to win over them.
    status.controller.reset();
    status.versionGap = ReceiverStatus::VersionGap::macOlder;
    // The first field says that a click is held, and the second names the held keys.
    status.attention = ReceiverStatus::Attention{ReceiverStatus::Attention::StillHeld{true, ""}};
    const CompanionStatus expected{"Click once",
                                   Tone::attention,
                                   "A click may be stuck",
                                   "Click the mouse or touchpad once to release it",
                                   "\u2014",
                                   std::nullopt};
    EXPECT_EQ(CompanionStatus::make(status, false, true), expected);

    status.attention =
        ReceiverStatus::Attention{ReceiverStatus::Attention::StillHeld{false, "Shift"}};
    // With a key and no click held, the heading asks for a press and the device line names the
    // key.
    const auto keys = CompanionStatus::make(status, true, false);
    EXPECT_EQ(keys.headline, "Press once");
    EXPECT_EQ(keys.device, "Shift may be stuck");
}

TEST(CompanionStatus, MissingAccessKeepsTheLinksLineInItsOwnTone) {
    // The fields are heading, tone, device, detail, pressure and the device row's own tone.
    // Missing access takes over the first two, while the rest still describe the working link,
    // with the label's older prefix replaced.
    const CompanionStatus drawing{"Needs access",         Tone::attention, "Stylora Ada",
                                  "Wi-Fi \u00B7 drawing", "Soft",          Tone::live};
    EXPECT_EQ(CompanionStatus::make(drawingOnWiFi(), false, false), drawing);
    EXPECT_EQ(drawing.deviceRowTone(), Tone::live);

    // A pause changes the detail and the row's tone even while access is missing.
    const auto paused = CompanionStatus::make(drawingOnWiFi(), false, true);
    EXPECT_EQ(paused.detail, "Wi-Fi \u00B7 input paused");
    EXPECT_EQ(paused.deviceTone, Tone::paused);

    // With access granted the row has no tone of its own, and deviceRowTone() falls back to the
    // heading's tone.
    const CompanionStatus connected{"Connected", Tone::live,  "Stylora Ada", "Wi-Fi \u00B7 drawing",
                                    "Soft",      std::nullopt};
    EXPECT_EQ(CompanionStatus::make(drawingOnWiFi(), true, false), connected);
    EXPECT_EQ(connected.deviceRowTone(), Tone::live);
}

TEST(CompanionStatus, RulesInOrder) {
    struct Case {
        const char* name;
        ReceiverStatus status;
        bool paused;
        const char* headline;
        Tone tone;
        const char* device;
        const char* detail;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh listening() status, so changes do not carry over from one case
    // to the next.
    const auto add = [&](const char* name, auto change, bool paused, const char* headline,
                         Tone tone, const char* device, const char* detail) {
        ReceiverStatus status = listening();
        change(status);
        cases.push_back({name, status, paused, headline, tone, device, detail});
    };
    // No links are needed here: the version gap alone raises the heading and says which side is
    // older.
    add(
        "gap without a controller",
        [](ReceiverStatus& s) { s.versionGap = ReceiverStatus::VersionGap::iPadOlder; }, false,
        "Update needed", Tone::attention, "iPad on the cable", "The iPad's Stylora is older");
    // Once an iPad controls, the link plainly works, so the gap gives way to the normal line. A
    // controller without a label is called iPad.
    add(
        "gap with a controller",
        [](ReceiverStatus& s) {
            s.versionGap = ReceiverStatus::VersionGap::macOlder;
            s.controller =
                ReceiverStatus::Controller{ReceiverRoute::usb, std::nullopt, std::nullopt};
            s.pen = ReceiverStatus::Pen::hovering;
        },
        false, "Connected", Tone::live, "iPad", "USB \u00B7 hovering");
    // Nothing is known about what is held, so the advice is general, unlike the stuck click or key
    // named above.
    add(
        "output failed",
        [](ReceiverStatus& s) {
            s.attention = ReceiverStatus::Attention{ReceiverStatus::Attention::OutputFailed{}};
        },
        false, "Problem", Tone::attention, "An event didn't reach the desktop",
        "If something stays pressed, click once to release it");
    // Both routes being off outranks the plugged-in iPad and its open link, since turning on a
    // route is what helps.
    add(
        "both routes off, iPad plugged in",
        [](ReceiverStatus& s) {
            s.wifi = Transport::off();
            s.usb = Transport::off();
            s.usbDevices = 1;
            s.links = 1;
        },
        false, "Off", Tone::attention, "No route on",
        "Turn on USB or Wi-Fi in Settings \u203A iPad");
    // A pause replaces the pen's state in the detail but keeps the route. The next case is the
    // same without the pause.
    add(
        "controller away, paused",
        [](ReceiverStatus& s) {
            s.controller =
                ReceiverStatus::Controller{ReceiverRoute::usb, std::nullopt, std::nullopt};
        },
        true, "Paused", Tone::paused, "iPad", "USB \u00B7 input paused");
    // A label without the older prefix is shown unchanged.
    add(
        "controller away",
        [](ReceiverStatus& s) {
            s.controller = ReceiverStatus::Controller{ReceiverRoute::usb, "Bo", std::nullopt};
        },
        false, "Connected", Tone::live, "Bo", "USB \u00B7 Pencil away");
    // A trusted link counts as connected before a Pencil controls. The count is written in the
    // singular here and in the plural with three links below.
    add(
        "one trusted link",
        [](ReceiverStatus& s) {
            s.links = 1;
            s.trustedLinks = 1;
        },
        false, "Connected", Tone::live, "iPad", "1 link \u00B7 waiting for the Pencil");
    // Links without a controller are no particular iPad's, even when only one iPad is trusted:
    // the line names an iPad only once its Pencil controls, and so never changes names between
    // the first link and the first sample.
    add(
        "the one trusted iPad's link",
        [](ReceiverStatus& s) {
            s.links = 1;
            s.trustedLinks = 1;
            s.trustedIPads = {vellox::receiver::TrustedDevice{"Vellox Bo", "", "", false, ""}};
        },
        false, "Connected", Tone::live, "iPad", "1 link \u00B7 waiting for the Pencil");
    // The name in the trusted list is not borrowed for a controller without a label, even when
    // that list holds a single iPad.
    add(
        "the one trusted iPad controls, with no label",
        [](ReceiverStatus& s) {
            s.links = 1;
            s.trustedLinks = 1;
            s.trustedIPads = {vellox::receiver::TrustedDevice{"Vellox Bo", "", "", false, ""}};
            s.controller =
                ReceiverStatus::Controller{ReceiverRoute::usb, std::nullopt, std::nullopt};
            s.pen = ReceiverStatus::Pen::touching;
        },
        false, "Connected", Tone::live, "iPad", "USB \u00B7 drawing");
    // The stored label keeps its older prefix, and only the text shown is changed.
    add(
        "a controller labelled with the older prefix",
        [](ReceiverStatus& s) {
            s.links = 2;
            s.trustedLinks = 2;
            s.controller =
                ReceiverStatus::Controller{ReceiverRoute::wifi, "Vellox Bo", std::nullopt};
        },
        false, "Connected", Tone::live, "Stylora Bo", "Wi-Fi \u00B7 Pencil away");
    // Without a controller, a pause changes heading and tone, but the detail still says what is
    // awaited.
    add(
        "three trusted links",
        [](ReceiverStatus& s) {
            s.links = 3;
            s.trustedLinks = 3;
        },
        true, "Paused", Tone::paused, "iPad", "3 links \u00B7 waiting for the Pencil");
    // A cable link opens before its iPad is trusted: nothing says connected until it is.
    add(
        "unpaired iPad on the cable offers to pair",
        [](ReceiverStatus& s) {
            // The link is open but trustedLinks stays 0, so the heading remains Waiting. The name
            // comes from the offer and not from the other iPad in the trusted list.
            s.usbDevices = 1;
            s.links = 1;
            s.trustedIPads = {vellox::receiver::TrustedDevice{"Bo's iPad", "", "", true, ""}};
            s.cableOffer = vellox::receiver::TrustedDevice{"Vellox Ada", "", "", true, ""};
        },
        false, "Waiting", Tone::waiting, "Stylora Ada", "On the cable \u00B7 not trusted yet");
    // With no offer there is no name to show, so the line falls back to the cable. The pause again
    // changes heading and tone alone.
    add(
        "cable link waiting to be paired, paused",
        [](ReceiverStatus& s) {
            s.usbDevices = 1;
            s.links = 1;
        },
        true, "Paused", Tone::paused, "iPad on the cable", "Not paired with this computer yet");
    // A yes the trusted list could not keep is said, not taken back to "not paired yet".
    add(
        "a pairing the list could not store",
        [](ReceiverStatus& s) {
            s.usbDevices = 1;
            s.links = 1;
            s.pairingFailure = "Could not pair \"Ada\": the trusted-iPad list could not be stored "
                               "(no space left on the device).";
        },
        false, "Problem", Tone::attention, "Not paired",
        "Could not pair \"Ada\": the trusted-iPad list could not be stored (no space left on the "
        "device).");
    // Asked on Wi-Fi, the iPad is named as the question names it, not "No iPad connected".
    add(
        "an iPad on Wi-Fi asks to be allowed",
        [](ReceiverStatus& s) {
            s.trustedIPads = {vellox::receiver::TrustedDevice{"Bo's iPad", "", "", true, ""}};
            s.wifiAllow = vellox::receiver::WifiAllowQuestion{"Vellox Ada", "4827-1934", "aa"};
        },
        false, "Waiting", Tone::waiting, "Stylora Ada", "On Wi-Fi \u00B7 not trusted yet");
    // What a cable iPad is, is not said before it is known: an iPad whose first connect has no
    // answer yet, or whose link still proves itself, leaves the line as it was.
    add(
        "an iPad plugged in, its first connect unanswered",
        [](ReceiverStatus& s) {
            // A trusted list with an entry selects "No iPad connected", while an empty one gives
            // "No iPad yet", as in the next case.
            s.trustedIPads = {vellox::receiver::TrustedDevice{"Bo's iPad", "", "", true, ""}};
            s.usbDevices = 1;
            s.cableConnecting = 1;
        },
        false, "Waiting", Tone::waiting, "No iPad connected",
        "Open Stylora on your iPad \u00B7 USB or Wi-Fi");
    // The one open link is also the one being checked, so no link is left over that could be
    // called unpaired.
    add(
        "an iPad proving itself on the cable",
        [](ReceiverStatus& s) {
            s.usbDevices = 1;
            s.links = 1;
            s.cableChecking = 1;
        },
        false, "Waiting", Tone::waiting, "No iPad yet",
        "Open Stylora on your iPad \u00B7 USB or Wi-Fi");
    // Two links minus one still being checked leaves one that is waiting to be paired, and the
    // line speaks about that one.
    add(
        "one iPad proving itself beside one waiting to be paired",
        [](ReceiverStatus& s) {
            s.usbDevices = 2;
            s.links = 2;
            s.cableChecking = 1;
        },
        false, "Waiting", Tone::waiting, "iPad on the cable", "Not paired with this computer yet");
    // Two devices minus one connecting leaves one found. Wi-Fi is off, so the advice ends with USB
    // alone.
    add(
        "one iPad found beside one connecting",
        [](ReceiverStatus& s) {
            s.usbDevices = 2;
            s.cableConnecting = 1;
            s.usb = Transport::ready();
            s.wifi = Transport::off();
        },
        false, "Waiting", Tone::waiting, "iPad found",
        "iPad on the cable \u00B7 open Stylora on it \u00B7 USB");
    add(
        "a paired iPad unplugged",
        [](ReceiverStatus& s) {
            s.trustedIPads = {vellox::receiver::TrustedDevice{"Bo's iPad", "", "", true, ""}};
        },
        false, "Waiting", Tone::waiting, "No iPad connected",
        "Open Stylora on your iPad \u00B7 USB or Wi-Fi");
    // The failed cable is the only route turned on, so nothing can connect and the failure's own
    // text becomes the detail.
    add(
        "cable failed, Wi-Fi off",
        [](ReceiverStatus& s) {
            s.usb = Transport::failed("usbmuxd is not running");
            s.wifi = Transport::off();
        },
        false, "Problem", Tone::attention, "Can't listen", "usbmuxd is not running");
    // When both routes have failed, the cable's cause is the one shown.
    add(
        "both failed",
        [](ReceiverStatus& s) {
            s.usb = Transport::failed("no usbmuxd");
            s.wifi = Transport::failed("no network");
        },
        false, "Problem", Tone::attention, "Can't listen", "no usbmuxd");
    // Wi-Fi may still come up, so the cable's failure is held back and the line keeps waiting. The
    // advice leaves out routes that are off, but not one that has failed.
    add(
        "cable failed, Wi-Fi starting",
        [](ReceiverStatus& s) {
            s.usb = Transport::failed("no usbmuxd");
            s.wifi = Transport::starting();
        },
        false, "Waiting", Tone::waiting, "No iPad yet",
        "Open Stylora on your iPad \u00B7 USB or Wi-Fi");
    add(
        "iPad on the cable",
        [](ReceiverStatus& s) {
            s.usbDevices = 2;
            s.wifi = Transport::off();
        },
        false, "Waiting", Tone::waiting, "iPad found",
        "iPad on the cable \u00B7 open Stylora on it \u00B7 USB");
    // Refused until it is plugged in again: opening Stylora would not help.
    add(
        "iPad on the cable refused too often",
        [](ReceiverStatus& s) {
            // The one iPad on the cable is also the one given up on, so none is left that could
            // connect by itself.
            s.usbDevices = 1;
            s.usbDevicesGivenUp = 1;
        },
        false, "Waiting", Tone::waiting, "iPad refused too often",
        "Unplug it and plug it in again");
    // One of the two can still connect, so the advice to open the app remains useful and takes
    // precedence over the refusal.
    add(
        "one of two iPads on the cable refused too often",
        [](ReceiverStatus& s) {
            s.usbDevices = 2;
            s.usbDevicesGivenUp = 1;
        },
        false, "Waiting", Tone::waiting, "iPad found",
        "iPad on the cable \u00B7 open Stylora on it \u00B7 USB or Wi-Fi");
    // USB is off, so the advice names Wi-Fi alone. The pause takes the heading but leaves the
    // advice in place.
    add(
        "waiting, paused, Wi-Fi only", [](ReceiverStatus& s) { s.usb = Transport::off(); }, true,
        "Paused", Tone::paused, "No iPad yet", "Open Stylora on your iPad \u00B7 Wi-Fi");

    // Access is granted in each case, since missing access would replace the heading. None of the
    // cases sets a pressure text, hence the dash, and the device row keeps no tone of its own.
    for (const auto& c : cases) {
        const auto made = CompanionStatus::make(c.status, true, c.paused);
        EXPECT_EQ(made.headline, c.headline) << c.name;
        EXPECT_EQ(made.tone, c.tone) << c.name;
        EXPECT_EQ(made.device, c.device) << c.name;
        EXPECT_EQ(made.detail, c.detail) << c.name;
        EXPECT_EQ(made.pressure, "\u2014") << c.name;
        EXPECT_EQ(made.deviceTone, std::nullopt) << c.name;
    }
}

// A paired iPad plugged in: attached, its tunnel open and proving itself, then accepted. Each step
// is published as it happens, milliseconds apart; the line goes from no iPad straight to the
// iPad by its name, with no passing "found" or "not paired" a screen reader would speak.
TEST(CompanionStatus, APairedIPadOnTheCableGoesStraightToConnected) {
    // One status is changed step by step and copied at each stage. Earlier values stay in force,
    // so a counter has to be set back by hand when its stage ends.
    ReceiverStatus s = listening();
    s.trustedIPads = {vellox::receiver::TrustedDevice{"Vellox Bo", "", "", true, ""}};
    std::vector<ReceiverStatus> steps;
    steps.push_back(s);
    // Attached with its first connect open: the device count equals the connecting count, so the
    // iPad is not yet reported as found.
    s.usbDevices = 1;
    s.cableConnecting = 1;
    steps.push_back(s);
    // The tunnel is now a link that is still being checked, which keeps "not paired" off the line.
    s.cableConnecting = 0;
    s.links = 1;
    s.cableChecking = 1;
    steps.push_back(s);
    // Accepted: the link moves from checked to trusted, and the controller supplies the name.
    s.cableChecking = 0;
    s.trustedLinks = 1;
    s.controller = ReceiverStatus::Controller{ReceiverRoute::usb, "Vellox Bo", std::nullopt};
    steps.push_back(s);
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& step : steps) {
        const auto made = CompanionStatus::make(step, true, false);
        const auto line = std::make_pair(made.device, made.detail);
        // Repeated lines are merged, so the first three steps count once. A passing text in
        // between would add a third entry and fail the comparison.
        if (lines.empty() || lines.back() != line) lines.push_back(line);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"No iPad connected", "Open Stylora on your iPad \u00B7 USB or Wi-Fi"},
        {"Stylora Bo", "USB \u00B7 Pencil away"}};
    EXPECT_EQ(lines, expected);
}

TEST(CompanionStatus, AReceiverThatCannotStartLeadsWithItsCause) {
    // The cause is passed on unchanged as the detail, and the device line says that the start
    // failed.
    const CompanionStatus expected{
        "Problem", Tone::attention, "Stylora couldn't start", "Cannot open the trust store",
        "\u2014",  std::nullopt};
    EXPECT_EQ(CompanionStatus::notStarted("Cannot open the trust store"), expected);
    // One that ran and was stopped says so, its cause not repeating the heading.
    const CompanionStatus stopped = CompanionStatus::notStarted(
        "Stylora stopped receiving: another program is receiving with /d.", true);
    EXPECT_EQ(stopped.device, "Stylora stopped receiving");
    EXPECT_EQ(stopped.detail, "Another program is receiving with /d.");
    EXPECT_EQ(stopped.headline, "Problem");
    // A cause that opens with a program's name keeps its small first letter, since a capital would
    // misspell the name.
    EXPECT_EQ(
        CompanionStatus::noReceiverCause(
            "Stylora stopped receiving: tablet-probe (process 41) is receiving with /d.", true),
        "tablet-probe (process 41) is receiving with /d.");
}

// The block the windows show: a start failure first, then blocked pairing (every link refused
// while no iPad is linked, so neither the wait nor the route advice holds); otherwise the rules.
TEST(CompanionStatus, ShownLeadsWithWhatBlocksEveryLink) {
    ReceiverStatus damaged;
    damaged.usb = ReceiverStatus::Transport::ready();
    damaged.wifi = ReceiverStatus::Transport::failed("identity damaged");
    damaged.usbDevices = 1;
    damaged.links = 1;  // a cable link that cannot prove itself
    // The trust problem blocks pairing as long as trustedLinks is 0. The ready cable route and its
    // open link do not lift it.
    damaged.trustProblem = "identity damaged";
    EXPECT_TRUE(CompanionStatus::pairingBlocked(damaged));
    const CompanionStatus blocked{
        "Problem", Tone::attention, "Pairing unavailable", "No iPad can connect",
        "\u2014",  std::nullopt};
    EXPECT_EQ(CompanionStatus::shown(damaged, true, false, std::nullopt), blocked);
    // Without it the same status reads as a wait for an iPad that would never come.
    EXPECT_EQ(CompanionStatus::make(damaged, true, false).headline, "Waiting");
    // A start failure outranks blocked pairing, although the same damaged status is passed in.
    EXPECT_EQ(CompanionStatus::shown(damaged, true, false, "no folder"),
              CompanionStatus::notStarted("no folder"));

    // A trusted iPad linked: the link's own story.
    ReceiverStatus linked = damaged;
    // The trust problem is still set. One trusted link is enough to lift the block, and shown()
    // then gives the same result as make(), pause included.
    linked.trustedLinks = 1;
    EXPECT_FALSE(CompanionStatus::pairingBlocked(linked));
    EXPECT_EQ(CompanionStatus::shown(linked, true, true, std::nullopt),
              CompanionStatus::make(linked, true, true));
}

TEST(CompanionStatus, MappingTexts) {
    using Mapping = ReceiverStatus::Mapping;
    // A missing mapping reads like plain screen mapping, so callers need no case of their own for
    // it.
    EXPECT_EQ(CompanionStatus::mappingLabel(std::nullopt), "Screen");
    EXPECT_EQ(CompanionStatus::mappingLabel(
                  Mapping{MappingMode::screen, 1, true, false, MapArea::whole, false}),
              "Screen");
    // The third field set to false adds "stretched", and the fourth set to true adds "(on lift)".
    EXPECT_EQ(CompanionStatus::mappingLabel(
                  Mapping{MappingMode::screen, 1, false, true, MapArea::whole, false}),
              "Screen \u00B7 stretched (on lift)");
    // Mouse mode prints its gain and does not mention stretching, although the third field is
    // false here too.
    EXPECT_EQ(CompanionStatus::mappingLabel(
                  Mapping{MappingMode::mouse, 1.5, false, false, MapArea::whole, false}),
              "Mouse \u00B7 1.5\u00D7");

    EXPECT_EQ(CompanionStatus::mappedPlace(std::nullopt), "the whole main display");
    // The area and the choice of displays combine freely into one phrase. No mapping at all reads
    // as the whole main display.
    const std::tuple<MapArea, bool, const char*> places[] = {
        {MapArea::whole, false, "the whole main display"},
        {MapArea::whole, true, "all displays"},
        {MapArea::centreHalf, true, "the centre of all displays"},
        {MapArea::leftHalf, false, "the left half of the main display"},
        {MapArea::rightHalf, true, "the right half of all displays"},
    };
    for (const auto& [area, all, text] : places) {
        EXPECT_EQ(
            CompanionStatus::mappedPlace(Mapping{MappingMode::screen, 1, true, false, area, all}),
            text);
    }
    // The drawn area follows the same fallback as the text: no mapping means the whole region.
    EXPECT_EQ(CompanionStatus::mappedArea(std::nullopt), vellox::mapping::UnitRegion::whole);
    EXPECT_EQ(CompanionStatus::mappedArea(
                  Mapping{MappingMode::screen, 1, true, false, MapArea::leftHalf, false}),
              vellox::mapping::region(MapArea::leftHalf));
}

TEST(CompanionStatus, PairRowNoticeOnlyWithoutAController) {
    ReceiverStatus status = listening();
    EXPECT_EQ(CompanionStatus::pairRow(status), std::nullopt);
    // The notice names the side that must be updated, so the two gaps give opposite texts.
    status.versionGap = ReceiverStatus::VersionGap::iPadOlder;
    EXPECT_EQ(CompanionStatus::pairRow(status),
              "The iPad needs a Stylora update for this computer");
    status.versionGap = ReceiverStatus::VersionGap::macOlder;
    EXPECT_EQ(CompanionStatus::pairRow(status),
              "This computer needs a Stylora update for the iPad");
    // A controller with none of its fields filled in is enough to hide the notice, though the
    // version gap is still set.
    status.controller = ReceiverStatus::Controller{};
    EXPECT_EQ(CompanionStatus::pairRow(status), std::nullopt);
}

TEST(CompanionStatus, GainTextAndSliderPosition) {
    // The text has at most two decimals and no trailing zeros. A gain of 0.004 rounds to 0 and not
    // to a longer number.
    const std::pair<double, const char*> texts[] = {
        {1, "1\u00D7"},     {1.5, "1.5\u00D7"},   {0.25, "0.25\u00D7"}, {2.75, "2.75\u00D7"},
        {0.5, "0.5\u00D7"}, {2.25, "2.25\u00D7"}, {10, "10\u00D7"},     {0.004, "0\u00D7"},
    };
    for (const auto& [gain, text] : texts)
        EXPECT_EQ(CompanionStatus::gainText(gain), text);

    // The slider runs from 0.25 to 3, and gains outside that range stop at its ends.
    EXPECT_EQ(CompanionStatus::gainFraction(0.1), 0);
    EXPECT_EQ(CompanionStatus::gainFraction(0.25), 0);
    EXPECT_EQ(CompanionStatus::gainFraction(3), 1);
    EXPECT_EQ(CompanionStatus::gainFraction(10), 1);
    // A gain of 1 lies 0.75 above the lower end of a range 2.75 wide, about 0.27 along the slider.
    // NaN, which no clamp would bring into range, is placed where a gain of 1 would be.
    EXPECT_DOUBLE_EQ(CompanionStatus::gainFraction(1), 0.75 / 2.75);
    EXPECT_DOUBLE_EQ(CompanionStatus::gainFraction(std::numeric_limits<double>::quiet_NaN()),
                     0.75 / 2.75);
}

TEST(CompanionStatus, StuckTexts) {
    // Click and key can be stuck together, and the line then names both. An empty key text means
    // that no key is held.
    EXPECT_EQ(CompanionStatus::stuckDeviceLine(true, ""), "A click may be stuck");
    EXPECT_EQ(CompanionStatus::stuckDeviceLine(true, "Shift"), "A click and Shift may be stuck");
    EXPECT_EQ(CompanionStatus::stuckDeviceLine(false, "Ctrl"), "Ctrl may be stuck");
    EXPECT_EQ(CompanionStatus::releaseHint(true, ""),
              "Click the mouse or touchpad once to release it");
    // With both held, the hint gives two steps in order, the click first and then the named key.
    EXPECT_EQ(CompanionStatus::releaseHint(true, "Shift"),
              "Click once, then press and release Shift once");
    EXPECT_EQ(CompanionStatus::releaseHint(false, "Ctrl"),
              "Press and release Ctrl once to release it");
}

}  // namespace
