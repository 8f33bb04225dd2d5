/*
 * Checks the texts the iPad page derives from the receiver's status: title, chip, route values,
 * pairing notes and spoken fingerprints. The longer tests build one state and change a field or
 * two at a time, so an expectation rests on the changes before it and the order of the steps
 * matters. That also shows which field wins when several are set, such as a pause over a pressure
 * preset.
 */
#include "CompanionUI/Presentation/IPadPageState.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

namespace T = IPadPageTexts;
using Transport = receiver::ReceiverStatus::Transport;
using Route = receiver::ReceiverRoute;

Transport ready() {
    return Transport::ready();
}

TEST(IPadPageTextsTest, TitleFollowsControllerLinksAndCable) {
    IPadPageState state;
    EXPECT_EQ(T::title(state), "No iPad yet");
    // Having a paired iPad is enough to move from no iPad yet to not connected, with the cable
    // still empty.
    state.status.trustedIPads = {receiver::TrustedDevice{"Sam's iPad", "", "", true, ""}};
    EXPECT_EQ(T::title(state), "No iPad connected") << "a paired iPad, unplugged";
    // One device is on the cable and one is still connecting, so none counts yet; once nothing is
    // connecting, the same device gives the cable title.
    state.status.usbDevices = 1;
    state.status.cableConnecting = 1;
    EXPECT_EQ(T::title(state), "No iPad connected") << "not known yet whether Stylora is open";
    state.status.cableConnecting = 0;
    EXPECT_EQ(T::title(state), "iPad on the cable");
    // A link outranks the cable device, but not while a check is still running.
    state.status.links = 1;
    state.status.cableChecking = 1;
    EXPECT_EQ(T::title(state), "No iPad connected") << "not known yet whether it is paired";
    state.status.cableChecking = 0;
    EXPECT_EQ(T::title(state), "iPad");
    state.status.trustedLinks = 1;
    EXPECT_EQ(T::title(state), "iPad") << "the one trusted iPad's link, before its Pencil";
    state.status.controller = receiver::ReceiverStatus::Controller{Route::usb, std::nullopt, {}};
    EXPECT_EQ(T::title(state), "iPad");
    // The label's first word is swapped for the product name the page shows.
    state.status.controller->label = "Vellox Sam's iPad";
    EXPECT_EQ(T::title(state), "Stylora Sam's iPad");
}

TEST(IPadPageTextsTest, ChipShowsRouteThenPauseOverPreset) {
    IPadPageState state;
    // The companion's detail shows only while no controller is set; it stays set below and is not
    // seen again.
    state.companion.detail = "Open Stylora on the iPad.";
    EXPECT_EQ(T::chip(state), "Open Stylora on the iPad.");
    state.status.controller = receiver::ReceiverStatus::Controller{Route::wifi, "iPad", "Soft"};
    EXPECT_EQ(T::chip(state), "Connected over Wi-Fi \u00B7 pressure Soft");
    // Soft is still set, but the pause takes its place in the chip.
    state.paused = true;
    EXPECT_EQ(T::chip(state), "Connected over Wi-Fi \u00B7 input paused");
    state.paused = false;
    // Without a preset the chip ends after the route, with no separator left over.
    state.status.controller =
        receiver::ReceiverStatus::Controller{Route::usb, "iPad", std::nullopt};
    EXPECT_EQ(T::chip(state), "Connected over USB");
}

TEST(IPadPageTextsTest, RouteValues) {
    receiver::ReceiverStatus status = receiver::ReceiverStatus::blank();
    status.usb = Transport::off();
    EXPECT_EQ(T::usbValue(status), std::nullopt) << "the switch beside it says Off";
    status.usb = Transport::starting();
    EXPECT_EQ(T::usbValue(status), "Starting\u2026");
    status.usb = Transport::failed("No usbmuxd");
    EXPECT_EQ(T::usbValue(status), "No usbmuxd");
    // The hint after the value says to plug the iPad in; the value does not say it again.
    status.usb = Transport::starting();
    // Naming what it waits for replaces the plain starting text, though the transport is still
    // starting.
    status.usb.waitingFor = "usbmuxd";
    EXPECT_EQ(T::usbValue(status), "Waiting for usbmuxd, which starts with the iPad.");
    status.usb = ready();
    const std::pair<int64_t, const char*> cases[] = {{0, "Listening. No iPad on the cable."},
                                                     {1, "1 iPad on the cable"},
                                                     {3, "3 iPads on the cable"}};
    for (auto [count, text] : cases) {
        status.usbDevices = count;
        EXPECT_EQ(T::usbValue(status), text);
    }

    IPadPageState state;
    // Stopped by the trust problem: the pairing block's row says it all, with its remedy; the
    // route points there. Another failure is said as it stands.
    state.status.trustProblem = "This computer's link identity is damaged (/a/long/path).";
    // Wi-Fi fails with the very text of the trust problem, and the text decides: the next failure
    // reads differently and is shown in full although the trust problem is still set.
    state.status.wifi = Transport::failed(*state.status.trustProblem);
    EXPECT_EQ(T::wifiValue(state), "Stopped. See Pairing unavailable below.");
    state.status.wifi = Transport::failed("cannot listen: address in use");
    EXPECT_EQ(T::wifiValue(state), "cannot listen: address in use");
    state.status.trustProblem.reset();
    state.status.wifi = ready();
    state.serviceName = "Desk";
    EXPECT_EQ(T::wifiValue(state), "Advertised as \u201CDesk\u201D");
    // An advertisement status that is not set reads the same as advertised, as the expectation
    // above shows.
    state.status.wifiAdvertisement = "advertised";
    EXPECT_EQ(T::wifiValue(state), "Advertised as \u201CDesk\u201D");
    // Without the advertiser, the row says what is missing instead of a name nobody finds, once.
    state.status.wifiAdvertisement = "not advertised (avahi-daemon is not running)";
    // Only the reason in brackets is carried into the sentence.
    EXPECT_EQ(T::wifiValue(state),
              "iPads can't find this computer by name: avahi-daemon is not running.");
    state.status.wifiAdvertisement.reset();
    state.scope = PairingScope::public_;
    state.serviceName = "Stylora-3F9A1C";
    EXPECT_EQ(T::wifiValue(state), "Advertised under a private name, \u201CStylora-3F9A1C\u201D");
    state.status.wifi = Transport::off();
    EXPECT_EQ(T::wifiValue(state), std::nullopt);

    // Listening, but with no responder to announce it nothing finds the name: neither the value
    // nor the hint may say it is advertised.
    state.status.wifi = ready();
    state.status.wifiAdvertisement = "not advertised (Avahi is not running)";
    EXPECT_FALSE(T::advertised(state.status));
    EXPECT_EQ(T::wifiValue(state), "iPads can't find this computer by name: Avahi is not running.");
    // Passing false drops the advertised sentence, name included; the later call leaves the
    // argument out and keeps it.
    EXPECT_EQ(T::wifiHint("Desk", false),
              "Same network, encrypted. Only iPads you pair here can connect.");
    state.status.wifiAdvertisement = "advertised";
    EXPECT_TRUE(T::advertised(state.status));
    // Off, starting or failed, nothing is advertised, whatever the responder last said.
    for (const Transport& notListening :
         {Transport::off(), Transport::starting(), Transport::failed("port in use")}) {
        state.status.wifi = notListening;
        EXPECT_FALSE(T::advertised(state.status));
    }
    state.status.wifi = ready();
    EXPECT_EQ(
        T::wifiHint("Stylora-3F9A1C"),
        "Same network, encrypted. Advertised as \u201CStylora-3F9A1C\u201D. Only iPads you pair "
        "here can connect.");
}

TEST(IPadPageTextsTest, PairingNoteFootAndSpokenFingerprints) {
    EXPECT_EQ(T::pairingNote(std::nullopt), std::nullopt);
    // 119 s is one minute and 59 s; seconds are padded to two digits, and time already run out
    // stays at 0:00 instead of going negative.
    EXPECT_EQ(T::pairingNote(119), "1:59 left");
    EXPECT_EQ(T::pairingNote(61), "1:01 left");
    EXPECT_EQ(T::pairingNote(5), "0:05 left");
    EXPECT_EQ(T::pairingNote(-3), "0:00 left");
    EXPECT_TRUE(
        T::foot(PairingScope::home, true).starts_with("No iPad is paired yet. Pair an iPad"));
    EXPECT_TRUE(T::foot(PairingScope::home, false)
                    .starts_with("Pair an iPad shows a code and QR code for 2 minutes; the iPad "
                                 "scans or types it. "));
    EXPECT_NE(T::foot(PairingScope::public_, false).find("Public: this computer hides its name"),
              std::string::npos);
    // A single or double dash becomes one space, so the groups are read apart.
    EXPECT_EQ(T::spokenFingerprint("This computer", "1A2B-3C4D--5E6F-7A8B"),
              "This computer fingerprint 1A2B 3C4D 5E6F 7A8B");
    // The short fingerprint is spoken, not the 64-character one, and an empty pairedBy leaves no
    // separator behind.
    receiver::TrustedDevice device{"Vellox Studio", "AAAA-BBBB", std::string(64, 'a'), false, ""};
    EXPECT_EQ(T::spokenTrusted(device), "Stylora Studio fingerprint AAAA BBBB");
    device.pairedBy = "Paired by code";
    EXPECT_EQ(T::spokenTrusted(device),
              "Stylora Studio \u00B7 Paired by code fingerprint AAAA BBBB");
}

}  // namespace
}  // namespace vellox::companion
