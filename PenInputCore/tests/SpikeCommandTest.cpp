/*
 * Checks that commands turn into framed bytes and back, and that malformed frames are refused. A
 * frame is four magic bytes, a kind byte, a length byte and the payload; a local helper builds
 * frames by hand, so the decoder can be given bytes the encoder would not write. The two sides
 * differ in strictness: encoding cuts long text and writes the rest as given, while decoding
 * refuses what breaks a rule. Decoding can also take a set of allowed apps, which limits the
 * app-opening command.
 */
#include "PenInputCore/SpikeCommand.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::probe;
using vellox::protocol::KeyModifiers;
using Bytes = std::vector<uint8_t>;

namespace {

// A command frame with the given kind and payload; length is the payload's unless given.
Bytes frame(int kind, Bytes payload, int length = -1) {
    // A negative length means "use the payload's size"; an explicit one lets a case declare a size
    // that disagrees with the bytes that follow. The field is one byte, so a payload above 255
    // bytes would wrap here.
    Bytes out{'C',
              'X',
              'L',
              'V',
              static_cast<uint8_t>(kind),
              static_cast<uint8_t>(length < 0 ? payload.size() : length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(SpikeCommand, RoundTripsEveryCommand) {
    const SpikeCommand commands[] = {
        {SpikeCommand::OpenApp{"org.kde.krita"}},
        {SpikeCommand::OpenApp{"a." + std::string(126, 'b')}},
        {SpikeCommand::Keystroke{53, KeyModifiers::all}},
        {SpikeCommand::Keystroke{6, KeyModifiers::command}},
        {SpikeCommand::HoldModifiers{KeyModifiers::shift, true}},
        {SpikeCommand::HoldModifiers{KeyModifiers::all, false}},
        {SpikeCommand::SecondaryClick{}},
        {SpikeCommand::RunShortcut{"Resize \xE2\x86\x92 50%"}},
        {SpikeCommand::RunShortcut{std::string(64, 'n')}},
        {SpikeCommand::HoldKey{49, true}},
        {SpikeCommand::HoldKey{49, false}},
    };
    // Encoding and decoding must agree on equality, so a field dropped by either side shows up
    // here. The longest texts sit exactly on the limits: 2 + 126 = 128 bytes for an app id and 64
    // for a shortcut name.
    for (const auto& command : commands) {
        auto encoded = command.encode();
        EXPECT_TRUE(SpikeCommand::matches(encoded));
        EXPECT_EQ(SpikeCommand::decode(encoded), command) << encoded.size();
    }
    // A round trip would not notice both sides swapping the key code's bytes, so the layout is
    // pinned: 0x0102 goes out low byte first as 02 01, then the modifiers.
    EXPECT_EQ((SpikeCommand{SpikeCommand::Keystroke{0x0102, KeyModifiers(3)}}.encode()),
              frame(2, {0x02, 0x01, 3}));
    EXPECT_EQ(SpikeCommand::decode(frame(4, {})), SpikeCommand{SpikeCommand::SecondaryClick{}});
}

TEST(SpikeCommand, Refusals) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes justMagic{'C', 'X', 'L', 'V'};
    // The id is 2 + 127 = 129 bytes, one over the limit, and the 6 header bytes bring the frame to
    // 135. Its length byte is correct, so the size is what gets it refused.
    Bytes tooLong = frame(1, text("a." + std::string(127, 'b')));  // 135 bytes
    const Case cases[] = {
        {"five bytes", Bytes{'C', 'X', 'L', 'V', 4}},
        {"just the magic", justMagic},
        {"135 bytes", tooLong},
        {"length one more", frame(4, {}, 1)},
        {"length one less", frame(2, {53, 0, 0}, 2)},
        {"magic in reading order", Bytes{'V', 'L', 'X', 'C', 4, 0}},
        {"keystroke 54", frame(2, {54, 0, 0})},
        {"keystroke 63", frame(2, {63, 0, 0})},
        {"keystroke 128", frame(2, {128, 0, 0})},
        {"keystroke 256", frame(2, {0, 1, 0})},
        {"keystroke modifiers 0x20", frame(2, {53, 0, 0x20})},
        {"keystroke of 2 bytes", frame(2, {53, 0})},
        {"hold modifiers 0", frame(3, {0, 1})},
        {"hold modifiers 0x21", frame(3, {0x21, 1})},
        {"hold modifiers pressed 2", frame(3, {1, 2})},
        {"secondary click with a byte", frame(4, {0})},
        {"hold key Return", frame(6, {36, 0, 1})},
        {"hold key pressed 2", frame(6, {49, 0, 2})},
        {"hold key 49 + 256", frame(6, {49, 1, 1})},
        {"open app not UTF-8", frame(1, {0xC3, 0x28})},
        {"open app invalid id", frame(1, text("Finder"))},
        {"open app empty", frame(1, {})},
        {"shortcut empty", frame(5, {})},
        {"shortcut 65 bytes", frame(5, text(std::string(65, 'n')))},
        {"shortcut line feed", frame(5, text("a\nb"))},
        {"shortcut ill-formed", frame(5, {'a', 0xFF})},
        {"kind 7", frame(7, {1})},
        {"kind 0", frame(0, {})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(SpikeCommand::decode(c.bytes)) << c.name;
    // Matching looks at the magic alone, so four bytes are enough even though decoding refuses the
    // same input. A match therefore says nothing about whether the frame is valid.
    EXPECT_TRUE(SpikeCommand::matches(justMagic));
    EXPECT_FALSE(SpikeCommand::matches(Bytes{'C', 'X', 'L'}));
}

TEST(SpikeCommand, WriterCutsBytesWithoutChecking) {
    // A 130-byte id is cut to 128 bytes: the frame is written but does not read back equal.
    SpikeCommand longApp{SpikeCommand::OpenApp{"a." + std::string(128, 'b')}};
    auto encoded = longApp.encode();
    EXPECT_EQ(encoded.size(), 134u);
    EXPECT_EQ(encoded[5], 128);
    // A shortcut name cut inside a character no longer decodes.
    std::string name = std::string(63, 'n') + "\xC3\xA9";
    // The name is 63 + 2 = 65 bytes. Cutting it to 64 keeps 0xC3 without its continuation byte,
    // which is ill-formed UTF-8; the frame is 6 + 64 = 70 bytes.
    auto cut = SpikeCommand{SpikeCommand::RunShortcut{name}}.encode();
    EXPECT_EQ(cut.size(), 70u);
    EXPECT_FALSE(SpikeCommand::decode(cut));
    // The writer does not refuse a modifier key code either.
    EXPECT_FALSE(SpikeCommand::decode(SpikeCommand{SpikeCommand::Keystroke{56, {}}}.encode()));
}

TEST(SpikeCommand, AllowedApps) {
    auto krita = SpikeCommand{SpikeCommand::OpenApp{"org.kde.krita"}}.encode();
    auto gimp = SpikeCommand{SpikeCommand::OpenApp{"org.gimp.GIMP"}}.encode();
    // Both ids are well formed, so the set of allowed apps alone decides between them.
    EXPECT_TRUE(SpikeCommand::decode(krita, defaultAllowedApps()));
    EXPECT_FALSE(SpikeCommand::decode(gimp, defaultAllowedApps()));
    // Other commands are not affected by the allowed apps.
    EXPECT_TRUE(SpikeCommand::decode(frame(4, {}), {}));
    EXPECT_EQ(defaultAllowedApps().size(), 9u);
    // Key 49 is the one key that may be held, which is why the refusals include key 36 and 49 +
    // 256, whose low byte alone would pass.
    EXPECT_EQ(SpikeCommand::holdableKeys(), std::unordered_set<uint16_t>{49});
}
