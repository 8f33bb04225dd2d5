/*
 * Exercises three messages, TabletConfig, DisplayList and ConfigAck, from both ends: building them
 * in code and decoding them from bytes. The byte helpers write a payload field by field without
 * going through the message constructors, so a test can hand the decoder values that a constructor
 * would refuse. Refusal tests compare the whole WireError, including field name and numbers, so
 * they also pin which fault is reported first when a payload holds two. Valid messages go through
 * expectRoundTrip, and a few exact sizes or byte lists fix the layout itself.
 */
#include "TabletProtocol/ConfigAck.h"
#include "TabletProtocol/DisplayList.h"
#include "TabletProtocol/TabletConfig.h"

#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;

namespace {

// The defaults form a payload that decodes, so a case overrides just the field it is about and a
// failure can be blamed on that field. The cases use designated initializers, which C++ requires
// in declaration order, so reordering members here breaks those that set several.
struct ConfigFields {
    uint32_t revision = 5;
    int32_t x = 0, y = 0, width = 1920, height = 1080;
    uint16_t surfaceWidth = 1024, surfaceHeight = 768;
    uint8_t aspect = 0, rotation = 1, pointerMode = 1;
    uint16_t gain = 256;
    uint16_t threshold = 100, fullAt = 60000, controlX = 32768, controlY = 32768;
};

// Writes the fields in wire order, with each width chosen by the put call. The total is 4 + 4 for
// revision and display id, 16 for the rectangle, 4 for the surface, 3 for the single-byte enums, 2
// for the gain and 8 for the pressure values, which gives 41 bytes.
Bytes configBytes(const ConfigFields& f) {
    Bytes b;
    put32(b, f.revision);
    // The target display id is fixed because no case here varies it.
    put32(b, 7);
    for (int32_t v : {f.x, f.y, f.width, f.height})
        put32(b, static_cast<uint32_t>(v));
    put16(b, f.surfaceWidth);
    put16(b, f.surfaceHeight);
    put8(b, f.aspect);
    put8(b, f.rotation);
    put8(b, f.pointerMode);
    put16(b, f.gain);
    for (uint16_t v : {f.threshold, f.fullAt, f.controlX, f.controlY})
        put16(b, v);
    return b;
}

// The negative x origin makes each round trip cover a signed coordinate, and the pixel size is
// twice the logical size so that swapping the two pairs would show.
DisplayDescriptor descriptor(uint32_t id, bool isMain, const std::string& name = "Display",
                             bool builtIn = false) {
    return DisplayDescriptor(id, -1920, 0, 1920, 1080, 3840, 2160, isMain, builtIn, name);
}

// Appends one list entry. In the flags byte, bit 0 marks the main display and bit 1 a built-in
// one, so 3 sets both and 4 is an unknown flag. The six signed values are origin, size and pixel
// size; only the pixel width can be varied.
void putDisplay(Bytes& b, uint32_t id, uint8_t flags, int32_t pixelWidth = 3840,
                const std::string& name = "D") {
    put32(b, id);
    for (int32_t v : {0, 0, 100, 100, pixelWidth, 100})
        put32(b, static_cast<uint32_t>(v));
    put8(b, flags);
    putText(b, name);
}

// Writes just the list header. The count is taken as given and not tied to the entries appended
// later, which lets a case claim more displays than it supplies.
Bytes listBytes(uint32_t revision, uint8_t count) {
    Bytes b;
    put32(b, revision);
    put8(b, count);
    return b;
}

}  // namespace

TEST(TabletConfigTest, RoundTripAndLayout) {
    const TabletConfig config(9, 7, PixelRect(10, 20, 300, 200), SurfaceSize(1024, 768),
                              AspectPolicy::stretch, QuarterTurn::clockwise270,
                              PointerMode::relative, RelativeGain(2048),
                              PressureCurve({1}, {65535}, {0}, {65535}));
    expectRoundTrip(config);
    // Pins the fixed layout: this is the same 41 bytes that configBytes adds up to.
    EXPECT_EQ(encoded(config).size(), 41u);
    // The raw gain counts in steps of 1/256: the default 256 reads as 1.0, 64 as 0.25 and 2048 as
    // 8.0. The last two are also the ends of the accepted range, since 63 and 2049 are refused
    // below.
    EXPECT_EQ(decoded<TabletConfig>(configBytes({})).relativeGain().value(), 1.0);
    EXPECT_EQ(RelativeGain(64).value(), 0.25);
    EXPECT_EQ(RelativeGain(2048).value(), 8.0);
}

TEST(TabletConfigTest, DecodeRefusals) {
    struct Case {
        const char* name;
        ConfigFields fields;
        WireError expected;
    };
    // Most cases sit one step past a limit. For the rectangle, 30000 + 2769 = 32769 is refused,
    // while 30000 + 2768 = 32768 is accepted after the loop.
    const Case cases[] = {
        {"x + width 32769", {.x = 30000, .width = 2769}, outOfRange("pixelRect")},
        {"negative x", {.x = -1}, outOfRange("pixelRect")},
        {"width 0", {.width = 0}, outOfRange("pixelRect")},
        {"surface 8193", {.surfaceWidth = 8193}, outOfRange("surfaceSize")},
        {"surface 0", {.surfaceHeight = 0}, outOfRange("surfaceSize")},
        {"aspect 2", {.aspect = 2}, unknownEnum("aspect", 2)},
        {"rotation 4", {.rotation = 4}, unknownEnum("rotation", 4)},
        {"pointer 2", {.pointerMode = 2}, unknownEnum("pointerMode", 2)},
        {"gain 63", {.gain = 63}, outOfRange("relativeGain")},
        {"gain 2049", {.gain = 2049}, outOfRange("relativeGain")},
        // The revision is judged last of all.
        {"threshold = fullAt",
         {.revision = 0, .threshold = 9, .fullAt = 9},
         inconsistent("pressure threshold must be below fullAt")},
        {"revision 0", {.revision = 0}, outOfRange("revision")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFailure<TabletConfig>(configBytes(c.fields)), c.expected) << c.name;
    }
    // The accepted neighbours of the refused values, which keep a limit from being tightened
    // unnoticed.
    EXPECT_NO_THROW(decoded<TabletConfig>(configBytes({.x = 30000, .width = 2768})));
    EXPECT_NO_THROW(
        decoded<TabletConfig>(configBytes({.surfaceWidth = 8192, .surfaceHeight = 8192})));
    Bytes cut = configBytes({});
    // Dropping two of the 41 bytes removes exactly the last 16-bit field, so the error must name
    // controlY and not an earlier field.
    cut.resize(39);
    EXPECT_EQ(decodeFailure<TabletConfig>(cut), truncated("pressure.controlY"));
}

TEST(TabletConfigTest, MappingOnADisplay) {
    // Only the region width varies, so each failure below comes from either the display id or the
    // extent of the region.
    const auto config = [](int32_t width) {
        return TabletConfig(1, 7, PixelRect(0, 0, width, 90), SurfaceSize(4, 3), AspectPolicy::fit,
                            QuarterTurn::none, PointerMode::absolute, RelativeGain::unity(),
                            PressureCurve::linear());
    };
    const DisplayDescriptor seven(7, 0, 0, 160, 90, 160, 90, true, false, "");
    const DisplayDescriptor eight(8, 0, 0, 160, 90, 160, 90, true, false, "");
    // The region would fit display 8, which has the same size as display 7, so only the id
    // mismatch can cause this refusal.
    EXPECT_EQ(failure([&] { config(160).mapping(eight); }),
              inconsistent("config targets a different display"));
    // A region 161 pixels wide starting at 0 ends one pixel past the 160-pixel display. Building
    // the config succeeds, because the display size is only known once mapping() receives a
    // descriptor.
    EXPECT_EQ(failure([&] { config(161).mapping(seven); }),
              inconsistent("region lies outside the display"));
    EXPECT_EQ(config(160).mapping(seven).region(), PixelRect(0, 0, 160, 90));
    EXPECT_EQ(failure([] {
                  TabletConfig(0, 7, PixelRect(0, 0, 1, 1), SurfaceSize(4, 3), AspectPolicy::fit,
                               QuarterTurn::none, PointerMode::absolute, RelativeGain::unity(),
                               PressureCurve::linear());
              }),
              outOfRange("revision"));
}

TEST(DisplayListTest, RoundTripAndLimit) {
    // A list with no displays is valid; only the revision must be nonzero.
    expectRoundTrip(DisplayList(3, {}));
    expectRoundTrip(
        DisplayList(3, {descriptor(1, true, "Built-in Retina", true), descriptor(2, false, ""),
                        descriptor(0xFFFF'FFFF, false, "Büro \xE2\x80\x94 links")}));
    // Builds the largest list allowed: 16 entries with 64-byte names. Only id 0 is main, since a
    // second main display would be refused. Its encoded size must equal the payload limit declared
    // for this message type, so a change to the entry layout has to be matched there.
    std::vector<DisplayDescriptor> sixteen;
    for (uint32_t id = 0; id < 16; ++id)
        sixteen.push_back(descriptor(id, id == 0, std::string(64, 'n')));
    const DisplayList largest(1, sixteen);
    EXPECT_EQ(encoded(largest).size(), maxPayloadBytes(MessageType::displayList));
    expectRoundTrip(largest);
}

TEST(DisplayListTest, Refusals) {
    EXPECT_EQ(failure([] { DisplayList(0, {}); }), outOfRange("revision"));
    // The 17 copies also share one id, so this expects the count to be judged before duplicates
    // are looked for.
    EXPECT_EQ(
        failure([] { DisplayList(1, std::vector<DisplayDescriptor>(17, descriptor(1, false))); }),
        countError("displays", 17, 0, 16));
    // Neither entry is main here, and the ids differ in the next check, so each refusal has a
    // single possible cause.
    EXPECT_EQ(failure([] {
                  DisplayList(1, {descriptor(4, false), descriptor(4, false)});
              }),
              inconsistent("duplicate display id"));
    EXPECT_EQ(failure([] {
                  DisplayList(1, {descriptor(1, true), descriptor(2, true)});
              }),
              inconsistent("more than one main display"));

    struct Case {
        const char* name;
        Bytes bytes;
        WireError expected;
    };
    // Flags 1 and 3 both carry the main bit; the second display is built-in as well.
    Bytes twoMains = listBytes(1, 2);
    putDisplay(twoMains, 1, 1);
    putDisplay(twoMains, 2, 3);
    // Holds two faults, revision 0 and a repeated id. The expected error is the one for the
    // revision, so that check must come before the duplicate check.
    Bytes zeroRevisionDuplicate = listBytes(0, 2);
    putDisplay(zeroRevisionDuplicate, 1, 0);
    putDisplay(zeroRevisionDuplicate, 1, 0);
    Bytes badFlags = listBytes(1, 1);
    putDisplay(badFlags, 1, 4);
    Bytes badSize = listBytes(1, 1);
    putDisplay(badSize, 1, 0, 0);
    Bytes badName = listBytes(1, 1);
    putDisplay(badName, 1, 0, 100, "a\nb");
    // Claims two displays but supplies one, so reading runs out at the first field of the second
    // entry, its id.
    Bytes missing = listBytes(1, 2);
    putDisplay(missing, 1, 0);
    // The 17-display payload has no entries at all, yet a count error is expected and not a
    // truncation: the count must be refused before any entry is read.
    const Case cases[] = {
        {"17 displays", listBytes(1, 17), countError("displays", 17, 0, 16)},
        {"two mains", twoMains, inconsistent("more than one main display")},
        {"revision found after list", zeroRevisionDuplicate, outOfRange("revision")},
        {"flags 4", badFlags, unknownEnum("displayFlags", 4)},
        {"pixel width 0", badSize, outOfRange("displaySize")},
        {"control in name", badName, invalidText("displayName")},
        {"second display missing", missing, truncated("displayID")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFailure<DisplayList>(c.bytes), c.expected) << c.name;
    }
    // Flag value 2 alone must set built-in without setting main, and an empty name is accepted.
    Bytes builtIn = listBytes(1, 1);
    putDisplay(builtIn, 9, 2, 100, "");
    const DisplayList list = decoded<DisplayList>(builtIn);
    EXPECT_TRUE(list.displays()[0].isBuiltIn());
    EXPECT_FALSE(list.displays()[0].isMain());
}

TEST(ConfigAckTest, RulesAndWire) {
    // Unlike a config or a display list, an acknowledgement may carry revision 0.
    expectRoundTrip(ConfigAck(MessageType::expressKeyLayout, 0, ConfigStatus::deferredUntilNeutral,
                              ConfigRejection::none));
    const ConfigAck rejected(MessageType::tabletConfig, 0x01020304, ConfigStatus::rejected,
                             ConfigRejection::unsupported);
    // The seven bytes are the acknowledged type (16), the revision with its lowest byte first, the
    // status and the rejection reason. Four different revision bytes are used so that a wrong byte
    // order cannot go unnoticed.
    EXPECT_EQ(encoded(rejected), (Bytes{16, 4, 3, 2, 1, 2, 5}));
    expectRoundTrip(rejected);

    const std::string onlyText = "configAck may acknowledge only tabletConfig or expressKeyLayout";
    const std::string reasonText = "a rejection reason is required exactly when status is rejected";
    EXPECT_EQ(failure([] {
                  ConfigAck(MessageType::displayList, 1, ConfigStatus::applied,
                            ConfigRejection::none);
              }),
              inconsistent(onlyText));
    // The reason rule works both ways: rejected without a reason fails here, and a reason without
    // rejected fails in the next check.
    EXPECT_EQ(failure([] {
                  ConfigAck(MessageType::tabletConfig, 1, ConfigStatus::rejected,
                            ConfigRejection::none);
              }),
              inconsistent(reasonText));
    EXPECT_EQ(failure([] {
                  ConfigAck(MessageType::tabletConfig, 1, ConfigStatus::applied,
                            ConfigRejection::staleRevision);
              }),
              inconsistent(reasonText));

    struct Case {
        Bytes bytes;
        WireError expected;
    };
    // The type 0x14 is unknown, while 0x12 is a known message type that may not be acknowledged,
    // hence two different errors. Rejection values have a gap: 5 is valid, as the bytes above
    // show, but 4 and 6 are not, so a plain upper-bound check would not do.
    const Case cases[] = {
        {{0x14, 1, 0, 0, 0, 0, 0}, unknownEnum("ackedType", 0x14)},
        {{0x12, 1, 0, 0, 0, 0, 0}, inconsistent(onlyText)},
        {{16, 1, 0, 0, 0, 3, 0}, unknownEnum("status", 3)},
        {{16, 1, 0, 0, 0, 2, 4}, unknownEnum("rejection", 4)},
        {{16, 1, 0, 0, 0, 2, 6}, unknownEnum("rejection", 6)},
        {{16, 1, 0, 0, 0, 2, 0}, inconsistent(reasonText)},
        {{16, 1, 0, 0, 0, 2}, truncated("rejection")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFailure<ConfigAck>(c.bytes), c.expected);
    }
}
