#include "tools/ipad-sim/NotSent.h"
#include "TestSupport/SimulatedWifiIPad.h"
#include "tools/ipad-sim/SignalCleanup.h"
#include "tools/ipad-sim/WifiMain.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vellox::ipadsim {
namespace {

// A command that needs the link says the first thing missing on the way to it, not "failed".
TEST(NotSent, TheFirstThingMissingIsSaid) {
    CableView unplugged;
    CableView noComputer{.plugged = true};
    CableView downDaemon{.plugged = true, .usbmuxdUp = false, .computerListening = true};
    CableView noTunnel{.plugged = true, .computerListening = true};
    CableView closedTunnel = noTunnel;
    closedTunnel.tunnelClosed = true;
    CableView unproven = noTunnel;
    unproven.tunnelOpen = true;
    CableView unaccepted = unproven;
    unaccepted.computerProven = true;
    CableView waiting = unaccepted;
    waiting.awaitingAccept = true;
    CableView failedAuth = unaccepted;
    failedAuth.failure = link::UsbPeerAuth::Failure::pairingTimedOut;
    CableView full = unaccepted;
    full.established = true;
    const struct {
        CableView view;
        const char* words;
    } cable[] = {
        {unplugged, "the iPad is not plugged in (plug first)"},
        {downDaemon, "usbmuxd is down (usbmuxd-up brings it back)"},
        {noComputer, "no computer is listening on this usbmuxd (start vellox or tablet-probe "
                     "receive with the USBMUXD_SOCKET_ADDRESS this printed)"},
        {noTunnel, "the computer has not opened the link to the app yet"},
        {closedTunnel, "the computer closed the link to the app (its log says why; unplug and "
                       "plug to try again)"},
        {unproven, "the computer has not proven itself on the cable yet"},
        {unaccepted, "the computer has not accepted this iPad yet (type pair, and press Allow on "
                     "the computer)"},
        // Pair was chosen here: typing it again is no remedy, and a computer that could not
        // store the pairing says so only on its side.
        {waiting, "the computer has not accepted this iPad (Pair is chosen here: press Allow on "
                  "the computer; where it says the pairing could not be stored, unplug and plug "
                  "once it can be)"},
        {failedAuth,
         "the cable's authentication ended (pairingTimedOut; unplug and plug to try again)"},
        {full, "the cable would not take it (the computer stopped reading; resume if paused)"},
    };
    for (const auto& row : cable)
        EXPECT_EQ(cableNotSent(row.view), row.words);

    // A link this iPad ended for silence says which side's limit fired: the iPad's 3 s on a link
    // that was up (its own when it vanished), its 5 s while it waited to be allowed.
    const auto silence = [](bool wasEstablished, bool vanished) {
        return SimulatedWifiIPad::silenceWords({link::LinkCloseReason::ControlTimeout{}},
                                               wasEstablished, vanished);
    };
    EXPECT_EQ(
        SimulatedWifiIPad::silenceWords({link::LinkCloseReason::HandshakeTimeout{}}, true, true),
        std::nullopt);
    // This iPad stood still past the computer's limit, which ended the link meanwhile: the
    // computer's 5 s is named, with the stall. A stall it waits out, or a goodbye of another
    // reason, names none.
    using G = link::ControlRecord::GoodbyeReason;
    const link::LinkCloseReason timedOut{link::LinkCloseReason::PeerGoodbye{G::timeout}};
    constexpr uint64_t second = 1'000'000'000;
    EXPECT_EQ(SimulatedWifiIPad::silenceWords(timedOut, true, false, 6 * second + 40'000'000),
              "this iPad stood still for 6.0 s, past the computer's 5 s limit, and the computer "
              "ended the link");
    EXPECT_EQ(SimulatedWifiIPad::silenceWords({link::LinkCloseReason::Transport{"idle"}}, true,
                                              false, 5'500'000'000),
              "this iPad stood still for 5.5 s, past the computer's 5 s limit, and the computer "
              "ended the link");
    EXPECT_EQ(SimulatedWifiIPad::silenceWords(timedOut, true, false, 4 * second), std::nullopt);
    EXPECT_EQ(SimulatedWifiIPad::silenceWords({link::LinkCloseReason::PeerGoodbye{G::replaced}},
                                              true, false, 6 * second),
              std::nullopt);
    const struct {
        WifiView view;
        const char* words;
    } wifi[] = {
        {{}, "no link yet (pair-code, pair-qr, ask or connect first)"},
        {{.dialled = true}, "the link is not up yet (wait established)"},
        {{.dialled = true, .closed = "refused: another iPad has the pen"},
         "the link is closed: refused: another iPad has the pen (connect dials again)"},
        {{.dialled = true, .closed = silence(true, false)},
         "the link is closed: the computer went silent for 3 s, the iPad's limit (connect dials "
         "again)"},
        {{.dialled = true, .closed = silence(false, false)},
         "the link is closed: the computer went silent for 5 s, the iPad's limit while it waits "
         "to be allowed (connect dials again)"},
        {{.dialled = true, .closed = silence(true, true)},
         "the link is closed: this iPad vanished without a word and heard nothing back: it ended "
         "its side after 3 s of silence, the iPad's limit (the computer ends its side after 5 s "
         "of silence, its own) (connect dials again)"},
        {{.dialled = true, .established = true},
         "the link would not take it (too much is waiting to be sent)"},
    };
    for (const auto& row : wifi)
        EXPECT_EQ(wifiNotSent(row.view), row.words);
}

// Avahi finding no computer says what may be wrong: the name asked for, when it found others,
// else the daemon, the route and, when one was asked for, the name.
TEST(NotSent, AvahiFindingNothingSaysWhatMayBeWrong) {
    EXPECT_EQ(notFound(std::nullopt, {}),
              "no computer found through Avahi within 5 s: is avahi-daemon running and the "
              "computer's Wi-Fi route on? Or give --connect <host>:<port>");
    EXPECT_EQ(notFound("Studio", {}),
              "no computer found through Avahi within 5 s: is avahi-daemon running and the "
              "computer's Wi-Fi route on, and is --name \"Studio\" the name it advertises? Or "
              "give --connect <host>:<port>");
    EXPECT_EQ(notFound("Studio", {"Vellox tablet-probe", "Desk"}),
              "no computer named \"Studio\" found through Avahi within 5 s, only \"Vellox "
              "tablet-probe\", \"Desk\": is --name the name the computer advertises? Or give "
              "--connect <host>:<port>");
}

// Ended by a signal, the simulator takes its usbmuxd folder with it and still ends by that signal.
TEST(SignalCleanup, AnEndingSignalRemovesTheFolderAndStillEndsTheProcess) {
    for (int signal : {SIGINT, SIGTERM}) {
        char pattern[] = "/tmp/vellox-usbmuxd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::filesystem::path folder = pattern;
        const std::filesystem::path socket = folder / "usbmuxd";
        std::ofstream(socket) << "";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            removeOnSignal(folder.string(), socket.string());
            ::raise(signal);
            _exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
}  // namespace vellox::ipadsim
