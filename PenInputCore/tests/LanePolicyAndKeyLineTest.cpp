/*
 * Checks two decisions made on raw link messages: which QUIC lane may carry a message, and which
 * log line, if any, describes the outcome of a key command. The helpers build wire bytes and
 * outcomes so that a table row reads as one message and its expected answer. Bytes come from the
 * real encoders where the body matters, and from a magic with padding where it does not. Each row
 * has a name that is printed when it fails.
 */
#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/KeyOutcomeLine.h"
#include "PenInputCore/QuicLanePolicy.h"
#include "PenInputCore/SpikeCommand.h"

#include "LinkFraming/LinkMagic.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TypeText.h"
#include "TabletProtocol/MacKeys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vellox::probe;
using namespace vellox::framing;
using vellox::protocol::KeyModifiers;

namespace {

using Bytes = std::vector<uint8_t>;

// Pressure can be chosen because the lane table needs a packet with the right magic and length
// whose content is still out of range, which it gets with pressure 2.
Bytes penPacket(float pressure = 0.5f) {
    SpikePacket packet{.sequence = 7,
                       .kind = SpikePacket::Kind::contact,
                       .x = 0.25f,
                       .y = 0.75f,
                       .pressure = pressure,
                       .stroke = 1};
    return packet.encode();
}

// A magic followed by a version byte and padding: the lane rule looks at the magic alone.
Bytes tagged(uint32_t magic, std::size_t size = 12) {
    Bytes bytes;
    appendLinkMagic(bytes, magic);
    // Everything after the four magic bytes is filled with 1. A size of 4 leaves the bare magic,
    // and a smaller size would cut into it.
    bytes.resize(size, 1);
    return bytes;
}

Bytes command(SpikeCommand::Command c) {
    return SpikeCommand{c}.encode();
}

// The reason is expected word for word at the end of the log line, so the strings passed here
// reappear in the table.
KeyOutcome refused(const char* reason) {
    return {KeyOutcome::Refused{reason}};
}
// A handover release whose synthetic part posted the given number of inputs, beside a pen lift
// that does not count.
SpikePenOutput::Release handover(std::size_t syntheticInputs) {
    SpikePenOutput::Release release;
    release.posted = {ProbeAction::up, ProbeAction::proximityExit};
    // The same key-up is repeated because only the number of synthetic inputs reaches the log
    // line. handover(3) holds five posted items in all, yet the line says 3.
    release.keys.posted.assign(syntheticInputs, SyntheticInput::key(49, false, 0));
    return release;
}

// No handover and a handover that lifted nothing are different outcomes: without one the line
// reads "(2 events)", with an empty one it reads "(2 events after lifting 0 of another iPad's)".
KeyOutcome posted(int64_t count, std::optional<SpikePenOutput::Release> handover = std::nullopt) {
    return {KeyOutcome::Handled{SyntheticOutput::Posted{count}, handover}};
}
KeyOutcome failed(SyntheticInput input) {
    // The failed input is what the line is built from: its event name becomes the text after
    // "failed posting".
    return {KeyOutcome::Handled{SyntheticOutput::Failed{input, {}}, std::nullopt}};
}

}  // namespace

TEST(QuicLanePolicy, EveryMessageKind) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool penDatagram;
        bool control;
    };
    // The three broken packets start from a valid one and differ from it in one respect each, the
    // pressure, the length or the magic, so a wrong answer points at the check that is missing.
    Bytes badMagicPacket = penPacket();
    badMagicPacket[0] = 'Z';
    Bytes shortPacket = penPacket();
    shortPacket.pop_back();
    // No row is true in both columns: a message belongs to the pen lane, to the control lane or to
    // neither. A pen datagram has to be a complete valid packet, while a control message is known
    // by its magic, so even the bare four bytes of the command magic count. A new message kind
    // needs a row here, with both columns false unless it is meant to travel on one of these
    // lanes.
    const Case cases[] = {
        {"valid pen packet", penPacket(), true, false},
        {"pen packet with pressure 2", penPacket(2.0f), false, false},
        {"pen packet one byte short", shortPacket, false, false},
        {"pen packet with another magic", badMagicPacket, false, false},
        {"three bytes", Bytes{'C', 'X', 'L'}, false, false},
        {"empty", Bytes{}, false, false},
        {"bare command magic", tagged(LinkMagics::command, 4), false, true},
        {"keystroke command", command(SpikeCommand::Keystroke{6, KeyModifiers::command}), false,
         true},
        {"scroll gesture",
         ScrollGesture(ScrollGesture::Phase::began, 1, 1, 0.1, 0.2, 0, 0, 0.5, 0.5).encode(), false,
         true},
        {"typed text", TypeText::make(3, "hello", true)->encode(), false, true},
        {"peer info", tagged(LinkMagics::peerInfo), false, true},
        {"mapping config", tagged(LinkMagics::mappingConfig), false, true},
        {"app-key edit", tagged(LinkMagics::appKeyEdit), false, true},
        {"app-picker request", tagged(LinkMagics::appPickerRequest), false, true},
        {"front-app watch", tagged(LinkMagics::frontAppWatch), false, true},
        {"away watch", tagged(LinkMagics::macAwayWatch, 6), false, true},
        // What the Mac sends, and the cable's own messages, belong to neither list.
        {"catalog chunk", tagged(LinkMagics::catalogChunk), false, false},
        {"away", tagged(LinkMagics::macAway), false, false},
        {"display reply", tagged(LinkMagics::displayReply), false, false},
        {"front app", tagged(LinkMagics::frontApp), false, false},
        {"link quality report", tagged(LinkMagics::linkQualityReport), false, false},
        {"hello", tagged(LinkMagics::hello), false, false},
        {"keepalive", tagged(LinkMagics::keepalive, 4), false, false},
        {"installed-apps page", tagged(LinkMagics::installedAppsPage), false, false},
        {"app icon chunk", tagged(LinkMagics::appIconChunk), false, false},
        {"typed-text result", tagged(LinkMagics::typeTextResult), false, false},
        {"peer link preferences", tagged(LinkMagics::peerLinkPreferences), false, false},
        {"mapping target", tagged(LinkMagics::mappingTarget), false, false},
        {"display request", tagged(LinkMagics::displayRequest), false, false},
        {"display sources page", tagged(LinkMagics::displaySourcesPage), false, false},
        {"display sources request", tagged(LinkMagics::displaySourcesRequest), false, false},
        {"36 bytes of another magic", tagged(LinkMagics::mappingTarget, 36), false, false},
    };
    // Both questions are asked of each row, so a message that slips into a second lane fails as
    // well as one that is missing from its own.
    for (const auto& c : cases) {
        EXPECT_EQ(QuicLanePolicy::isPenDatagram(c.bytes), c.penDatagram) << c.name;
        EXPECT_EQ(QuicLanePolicy::isControlMessage(c.bytes), c.control) << c.name;
    }
}

TEST(KeyOutcomeLine, Texts) {
    const auto shift = KeyModifiers::shift;
    // The command carries Mac key codes and modifiers, but the line names them for the sender's
    // keyboard: key 6 with command reads as Ctrl+Z.
    const auto cmdZ = command(SpikeCommand::Keystroke{6, KeyModifiers::command});
    // Command is listed first here, yet the line must read Shift+Ctrl+Z, so the text has its own
    // fixed order of modifiers.
    const auto shiftCmdZ =
        command(SpikeCommand::Keystroke{6, KeyModifiers{KeyModifiers::command, shift}});
    const auto holdShift = command(SpikeCommand::HoldModifiers{shift, true});
    const auto releaseShift = command(SpikeCommand::HoldModifiers{shift, false});
    const auto holdSpace = command(SpikeCommand::HoldKey{49, true});
    const auto releaseSpace = command(SpikeCommand::HoldKey{49, false});
    const auto rightClick = command(SpikeCommand::SecondaryClick{});
    const auto openApp = command(SpikeCommand::OpenApp{"com.example.paint"});
    const auto shortcut = command(SpikeCommand::RunShortcut{"Resize"});
    // Only the first byte after the four-byte magic changes, so the frame still looks like a
    // command and has its old length but cannot be decoded. It must then give no line at all.
    Bytes broken = cmdZ;
    broken[4] = 99;  // an unknown command kind

    struct Case {
        const char* name;
        Bytes payload;
        KeyOutcome outcome;
        // An empty optional means that nothing is logged, which is not the same as an empty line.
        std::optional<std::string> line;
    };
    // What a row expects depends on the command and the outcome together. A hold or release that
    // posted nothing stays silent, since repeats would fill the log, but a chord that posted
    // nothing is still reported as 0 events. Refusals and failures of chords, clicks and holds are
    // reported. Opening an app and running a shortcut give no line here even when refused, and
    // neither do payloads that are no decodable command, whatever their outcome says.
    const Case cases[] = {
        {"chord posted", cmdZ, posted(2), "key: Ctrl+Z posted (2 events)"},
        {"chord with two modifiers", shiftCmdZ, posted(6), "key: Shift+Ctrl+Z posted (6 events)"},
        {"chord posted nothing", cmdZ, posted(0), "key: Ctrl+Z posted (0 events)"},
        {"modifier hold", holdShift, posted(1), "key: hold Shift down posted (1 events)"},
        {"modifier release", releaseShift, posted(1), "key: hold Shift up posted (1 events)"},
        {"repeated modifier hold", holdShift, posted(0), std::nullopt},
        {"key hold", holdSpace, posted(1), "key: hold Space down posted (1 events)"},
        {"key release of nothing held", releaseSpace, posted(0), std::nullopt},
        {"after a handover", holdSpace, posted(1, handover(3)),
         "key: hold Space down posted (1 events after lifting 3 of another iPad's)"},
        {"handover that lifted nothing", cmdZ, posted(2, handover(0)),
         "key: Ctrl+Z posted (2 events after lifting 0 of another iPad's)"},
        {"refused click", rightClick, refused("secondaryClickNowhere"),
         "key: right-click refused: secondaryClickNowhere"},
        {"refused chord", cmdZ, refused("keyRateLimited"), "key: Ctrl+Z refused: keyRateLimited"},
        {"refused hold is still logged", holdSpace, refused("keyNotFromController"),
         "key: hold Space down refused: keyNotFromController"},
        {"failed key down", cmdZ, failed(SyntheticInput::key(6, true, 0x100008)),
         "key: Ctrl+Z failed posting keyDown; everything held was released"},
        {"failed modifier up", releaseShift,
         failed(SyntheticInput::modifier(ModifierKey::shift, false, 0)),
         "key: hold Shift up failed posting modifierUp; everything held was released"},
        {"failed right button", rightClick,
         failed(SyntheticInput::secondaryButton(true, PenSample({40, 50}, {10, 20}, 0, Tilt(), 0))),
         "key: right-click failed posting rightMouseDown; everything held was released"},
        {"open app", openApp, posted(0), std::nullopt},
        {"open app refused", openApp, refused("launchNotAllowed"), std::nullopt},
        {"run shortcut", shortcut, refused("shortcutNotAllowed"), std::nullopt},
        {"undecodable frame", broken, refused("malformed"), std::nullopt},
        {"bare magic", tagged(LinkMagics::command, 4), refused("malformed"), std::nullopt},
        {"three bytes", Bytes{'C', 'X', 'L'}, posted(1), std::nullopt},
        {"pen packet", penPacket(), posted(1), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyOutcomeLine::describe(c.payload, c.outcome), c.line) << c.name;
}
