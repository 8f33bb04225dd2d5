#include "tools/tablet-probe/ProbeLines.h"

#include "VelloxQUIC/TrustBookStore.h"
#include "VelloxReceiver/LinkOutcomeNames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

namespace vellox::probe::tool {
namespace {

using link::LinkCloseReason;
using G = link::ControlRecord::GoodbyeReason;
using H = link::ControlRecord::HelloResult;

// Every way a Wi-Fi link closes, as the receiver logs it, reaches the terminal in words: no case
// name is left in the line.
TEST(ProbeLines, EveryWifiCloseReasonIsWrittenInWords) {
    const LinkCloseReason reasons[] = {
        {LinkCloseReason::Local{G::shutdown}},
        {LinkCloseReason::Local{G::timeout}},
        {LinkCloseReason::PeerGoodbye{G::userDisconnect}},
        {LinkCloseReason::PeerGoodbye{G::replaced}},
        {LinkCloseReason::PeerGoodbye{G::protocolError}},
        {LinkCloseReason::Refused{H::controllerBusy, {1, 7}}},
        {LinkCloseReason::Refused{H::pairingRequired, {1, 7}}},
        {LinkCloseReason::ProtocolError{"bad record"}},
        {LinkCloseReason::Transport{"idle timeout"}},
        {LinkCloseReason::PairingRefused{link::PairResult::wrongCode(3)}},
        {LinkCloseReason::PairingRefused{link::PairResult::lockedOut(30)}},
        {LinkCloseReason::PairingFailed{"no pairing ticket"}},
        {LinkCloseReason::AllowRefused{link::AllowResult::coolingDown(60)}},
        {LinkCloseReason::AllowRefused{link::AllowResult::declined()}},
        {LinkCloseReason::HandshakeTimeout{}},
        {LinkCloseReason::ControlTimeout{}},
        {LinkCloseReason::ControlQueueFull{}},
        {LinkCloseReason::NetworkChanged{}},
    };
    static const std::regex caseName("\\b(?!iPad\\b)[a-z]+[A-Z][A-Za-z]*");
    for (const auto& reason : reasons) {
        const std::string logged = "iPad disconnected from Wi-Fi (" +
                                   receiver::LinkOutcomeNames::closeReason(reason) + ").";
        const std::string shown = ProbeLines::inWords(logged);
        EXPECT_TRUE(shown.starts_with("iPad disconnected from Wi-Fi: ")) << logged;
        EXPECT_FALSE(std::regex_search(shown, caseName)) << shown;
    }
    EXPECT_EQ(ProbeLines::inWords("iPad disconnected from Wi-Fi (controlTimeout)."),
              "iPad disconnected from Wi-Fi: the iPad went silent for 5 s.");
    // A silence this computer caused by standing still past the iPad's limit is said as that.
    EXPECT_EQ(
        ProbeLines::inWords(
            "iPad disconnected from Wi-Fi (controlTimeout; this computer stood still 3.5 s)."),
        "iPad disconnected from Wi-Fi: this computer stood still for 3.5 s, past the iPad's "
        "3 s limit.");
    // So is the iPad's close read as this computer runs again, whatever the close's text holds.
    EXPECT_EQ(ProbeLines::inWords("iPad disconnected from Wi-Fi (transport(\"closed by the peer: "
                                  "a; b\"); this computer stood still 3.9 s)."),
              "iPad disconnected from Wi-Fi: this computer stood still for 3.9 s, past the iPad's "
              "3 s limit.");
    EXPECT_EQ(ProbeLines::inWords("iPad disconnected from Wi-Fi (local(shutdown))."),
              "iPad disconnected from Wi-Fi: closed here: shutting down.");
    // An allow request's end says why in words too.
    EXPECT_EQ(ProbeLines::inWords("Wi-Fi: an iPad's request to be allowed ended (busy)."),
              "Wi-Fi: an iPad's request to be allowed ended: another request is waiting.");
    // So does a refused pairing, with or without the iPad's name, which may hold a colon.
    EXPECT_EQ(ProbeLines::inWords("Pairing refused for an iPad on Wi-Fi: lockedOut(1)."),
              "Pairing refused for an iPad on Wi-Fi: too many wrong codes, locked for 1 s.");
    EXPECT_EQ(ProbeLines::inWords("Pairing refused for an iPad on Wi-Fi: noOffer."),
              "Pairing refused for an iPad on Wi-Fi: no pairing offer is open.");
    EXPECT_EQ(ProbeLines::inWords("Pairing refused for \"Sketch: iPad\" 1A2B3C4D: bookFull."),
              "Pairing refused for \"Sketch: iPad\" 1A2B3C4D: the trusted list is full.");
    // Other lines, and a reason this build does not know, stay as they are.
    EXPECT_EQ(ProbeLines::inWords("Input resumed."), "Input resumed.");
    EXPECT_EQ(ProbeLines::inWords("iPad disconnected from Wi-Fi (somethingNew)."),
              "iPad disconnected from Wi-Fi (somethingNew).");
    EXPECT_EQ(ProbeLines::inWords("Pairing refused for an iPad on Wi-Fi: somethingNew."),
              "Pairing refused for an iPad on Wi-Fi: somethingNew.");
}

// A text the receiver did not type is said in words, whatever the iPad's name holds; an answer
// this build does not know stays as it is.
TEST(ProbeLines, ATextNotTypedSaysWhyInWords) {
    const struct {
        const char* logged;
        const char* shown;
    } cases[] = {
        {"Text from USB device 1 #1 not typed: inputOff.",
         "Text from USB device 1 #1 not typed: input is off on this computer."},
        {"Text from Wi-Fi \"Pad\" not typed: notController.",
         "Text from Wi-Fi \"Pad\" not typed: another iPad has the pen."},
        {"Text from Wi-Fi \"x not typed: y\" not typed: keysHeld.",
         "Text from Wi-Fi \"x not typed: y\" not typed: a key or the pen is held down."},
        {"Text from Wi-Fi not typed: busy.",
         "Text from Wi-Fi not typed: another text is still being typed."},
        {"Text from Wi-Fi not typed: rateLimited.",
         "Text from Wi-Fi not typed: texts came too fast."},
        {"Text from Wi-Fi not typed: somethingNew.", "Text from Wi-Fi not typed: somethingNew."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeLines::inWords(c.logged), c.shown);
}

// The probe's trust command says what failed in the store's own words, led once.
TEST(ProbeLines, ATrustStoreFailureIsSaidInTheStoresOwnWords) {
    using E = quic::TrustStoreError;
    const struct {
        E error;
        const char* said;
    } cases[] = {
        {E::keychain(EROFS, "/data/vellox/item", E::Step::remove),
         "the trusted-iPad list could not be removed: the file system is read-only: "
         "/data/vellox/item"},
        {E::keychain(EACCES, "/data/vellox/item", E::Step::read),
         "the trusted-iPad list could not be read: permission denied: /data/vellox/item"},
        {E::unreadable(),
         "the trusted-iPad list is damaged; 'tablet-probe trust forget' starts again"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeLines::trustStoreFailure(c.error), c.said);
}

// Input turned off while the X server is gone says so, not that input access is off, on the
// screen and in the journal's fixed form alike; other lines, the access line with a server there
// among them, are left to the receiver's words.
TEST(ProbeLines, InputOffWhileTheXServerIsGoneSaysSo) {
    EXPECT_EQ(ProbeLines::whileXServerGone("Input off (input access is off)."),
              "Input off (the X server went away).");
    EXPECT_EQ(ProbeLines::whileXServerGone("Input off (paused by the owner)."),
              "Input off (paused by the owner).");
    EXPECT_EQ(ProbeLines::whileXServerGone("Input resumed."), "Input resumed.");
    EXPECT_EQ(ProbeLines::diagnosticWhileXServerGone("input: off (input access is off)"),
              "input: off (the X server went away)");
    EXPECT_EQ(ProbeLines::diagnosticWhileXServerGone("input: off (paused by the owner)"),
              "input: off (paused by the owner)");
    EXPECT_EQ(ProbeLines::diagnosticWhileXServerGone("input: on"), "input: on");
}

// A usbmuxd socket failure keeps its case form, as the receiver logs it, and says what it means.
TEST(ProbeLines, AUsbmuxdSocketFailureSaysWhatItsErrorMeans) {
    const struct {
        const char* logged;
        const char* shown;
    } cases[] = {
        {"cannot reach usbmuxd at /run/usbmuxd: connect(2)",
         "cannot reach usbmuxd at /run/usbmuxd: connect(2) (no such file or directory)"},
        {"USB: cannot reach usbmuxd: connect(111); retrying.",
         "USB: cannot reach usbmuxd: connect(111) (connection refused); retrying."},
        {"cannot reach usbmuxd at /run/usbmuxd: socket(24)",
         "cannot reach usbmuxd at /run/usbmuxd: socket(24) (too many open files)"},
        {"cannot reach usbmuxd at /x: pathTooLong",
         "cannot reach usbmuxd at /x: pathTooLong (the socket path is too long)"},
        // Not a usbmuxd line: as it is.
        {"Input off (connect(2)).", "Input off (connect(2))."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeLines::inWords(c.logged), c.shown);
}

}  // namespace
}  // namespace vellox::probe::tool
