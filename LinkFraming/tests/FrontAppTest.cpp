/*
 * Pins the byte layout of three small link messages: the switch for watching the front app, the
 * front app itself, and the peer's description of itself. Encoding and decoding are tested against
 * each other and against literal bytes, so a change made to both sides alike still shows. The
 * messages open with a four-byte magic and a version byte, and decoding refuses wrong versions,
 * bad lengths and leftover bytes. Writers clip texts that are too long, whereas readers refuse
 * them.
 */
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/tests/LinkMessageTestSupport.h"

#include <gtest/gtest.h>

using namespace vellox::framing;
using namespace vellox::framing::test;

TEST(FrontAppWatch, RoundTripsAndRefusals) {
    for (bool on : {false, true}) {
        EXPECT_EQ(FrontAppWatch::decode(FrontAppWatch{on}.encode()), FrontAppWatch{on});
    }
    // Six bytes in all: the magic, version 1, then the flag. The refusals below change one thing
    // each: a flag other than 0 or 1, an extra byte, another version, and the magic of FrontApp.
    EXPECT_EQ(FrontAppWatch{true}.encode(), bytes({'P', 'X', 'L', 'V', 1, 1}));
    EXPECT_FALSE(FrontAppWatch::decode(bytes({'P', 'X', 'L', 'V', 1, 2})));
    EXPECT_FALSE(FrontAppWatch::decode(bytes({'P', 'X', 'L', 'V', 1, 1, 0})));
    EXPECT_FALSE(FrontAppWatch::decode(bytes({'P', 'X', 'L', 'V', 2, 1})));
    EXPECT_FALSE(FrontAppWatch::decode(bytes({'F', 'X', 'L', 'V', 1, 1})));
}

TEST(FrontApp, NoAppIsAValue) {
    // Having no app is sent as an id length of 0, so the receiver can tell it from a message that
    // failed to decode.
    auto none = FrontApp::none().encode();
    EXPECT_EQ(none, bytes({'F', 'X', 'L', 'V', 1, 0}));
    EXPECT_EQ(FrontApp::decode(none), FrontApp::none());
    // A name without a dot is no bundle id: the Mac reports no nameable app.
    EXPECT_EQ(FrontApp(std::string("Finder")), FrontApp::none());
    // The constructor turns an invalid id into none(), while checked() reports the failure to the
    // caller.
    EXPECT_FALSE(FrontApp::checked("Finder"));
    FrontApp finder(std::string("com.apple.finder"));
    EXPECT_EQ(finder.bundleID(), "com.apple.finder");
    EXPECT_EQ(FrontApp::decode(finder.encode()), finder);
    // The id is 128 bytes, the longest allowed; with the 6 header bytes the message is 134 bytes
    // long.
    FrontApp longest("a." + std::string(126, 'b'));
    EXPECT_EQ(longest.encode().size(), FrontApp::maxBytes);
    EXPECT_EQ(FrontApp::decode(longest.encode()), longest);
}

TEST(FrontApp, Refusals) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The first row would hold a valid id, "a.bcd", if the sixth body byte were ignored; it is
    // refused because the length must use up the message exactly.
    const Case cases[] = {
        {"length 5 in 12 bytes", bytes({'F', 'X', 'L', 'V', 1, 5}) + "a.bcde"},
        {"length past the end", bytes({'F', 'X', 'L', 'V', 1, 5}) + "a.b"},
        {"invalid id", bytes({'F', 'X', 'L', 'V', 1, 3}) + "a b"},
        {"ill-formed", bytes({'F', 'X', 'L', 'V', 1, 3}) + "a.\xC3"},
        {"version 0", bytes({'F', 'X', 'L', 'V', 0, 0})},
        {"five bytes", bytes({'F', 'X', 'L', 'V', 1})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(FrontApp::decode(c.bytes)) << c.name;
}

TEST(PeerInfo, EncodesClippedTexts) {
    // Sixty bytes of two-byte characters: clipped to 48 bytes at a character boundary.
    std::string label;
    for (int i = 0; i < 30; ++i)
        label += "\xC3\xA9";
    PeerInfo info{label, std::string("Sketch"), 0xA1B2C3D4};
    auto encoded = info.encode();
    ASSERT_EQ(encoded[10], 48);
    // The 12 fixed bytes are magic, version, a reserved byte, a four-byte revision and two length
    // bytes. The label adds 48, which is 24 whole two-byte characters, and "Sketch" adds 6.
    EXPECT_EQ(encoded.size(), 12u + 48 + 6);
    auto decoded = PeerInfo::decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->label, label.substr(0, 48));
    EXPECT_EQ(decoded->preset, "Sketch");
    EXPECT_EQ(decoded->knownCatalogRevision, 0xA1B2C3D4u);

    // A label of 47 ASCII bytes and a three-byte character: the character is dropped whole.
    PeerInfo cut{std::string(47, 'x') + "\xE2\x82\xAC", std::nullopt, 0};
    EXPECT_EQ(cut.encode()[10], 47);
}

TEST(PeerInfo, ReaderTable) {
    // The revision travels low byte first, so 4, 3, 2, 1 reads as 0x01020304. The label length
    // follows at offset 10.
    const Bytes head = bytes({'I', 'X', 'L', 'V', 1, 0, 4, 3, 2, 1});
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<PeerInfo> value;
    };
    const Case cases[] = {
        {"nothing", head + bytes({0, 0}), PeerInfo{std::nullopt, std::nullopt, 0x01020304}},
        {"label and preset", head + bytes({3}) + "Pad" + bytes({2}) + "P1",
         PeerInfo{std::string("Pad"), std::string("P1"), 0x01020304}},
        {"label 49", head + bytes({49}) + std::string(49, 'a') + bytes({0}), std::nullopt},
        {"label 48", head + bytes({48}) + std::string(48, 'a') + bytes({0}),
         PeerInfo{std::string(48, 'a'), std::nullopt, 0x01020304}},
        {"preset 25", head + bytes({0, 25}) + std::string(25, 'a'), std::nullopt},
        {"label past the end", head + bytes({5}) + "abc", std::nullopt},
        {"trailing byte", head + bytes({0, 0, 0}), std::nullopt},
        {"line feed in label", head + bytes({3}) + "a\nb" + bytes({0}), std::nullopt},
        {"spaces as preset", head + bytes({0, 2}) + "  ", std::nullopt},
        {"reserved byte 1", bytes({'I', 'X', 'L', 'V', 1, 1, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"version 2", bytes({'I', 'X', 'L', 'V', 2, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"eleven bytes", bytes({'I', 'X', 'L', 'V', 1, 0, 0, 0, 0, 0, 0}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PeerInfo::decode(c.bytes), c.value) << c.name;
        // An accepted message must encode to the very bytes it came from, so a value has one form
        // on the wire.
        if (c.value) {
            EXPECT_EQ(c.value->encode(), c.bytes) << c.name;
        }
    }
}
