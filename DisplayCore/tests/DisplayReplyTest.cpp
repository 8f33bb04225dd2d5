/*
 * Pins down the 36-byte reply that reports the state of the display picture: its byte positions
 * and the combinations of fields that are allowed. Bad values are refused twice, once by make and
 * once by decode from altered bytes. Two helpers give a valid streaming and a valid stopped reply,
 * and each reader case spoils one of them. The last test covers which source kinds take an id.
 */
#include "DisplayCore/DisplayReply.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>

using namespace vellox::display;
using State = DisplayReply::State;

namespace {

DisplayReply streamingReply() {
    return *DisplayReply::make(State::streaming, DisplayStopReason::none, 9, {1512.5, 982},
                               {1920, 1246}, DisplaySource::window(77), {3024, 1964});
}

std::vector<uint8_t> stoppedBytes() {
    return DisplayReply::make(State::stopped, DisplayStopReason::busy, 9, {0, 0}, {1280, 720},
                              DisplaySource::mainDisplay(), {0, 0})
        ->encode();
}

// Writes the bits low byte first whatever the host's order, and past the checks in make, so that
// NaN or infinity can reach decode.
void putFloat(std::vector<uint8_t>& b, std::size_t at, float v) {
    auto bits = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace

TEST(DisplayReply, LayoutAndRoundTrip) {
    auto reply = streamingReply();
    auto bytes = reply.encode();
    ASSERT_EQ(bytes.size(), 36u);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9)),
              (std::vector<uint8_t>{'D', 'X', 'L', 'V', 2, 2, 0, 0, 9}));
    EXPECT_EQ(bytes[20], 0x80);  // video width 1920
    EXPECT_EQ(bytes[24], 2);     // window
    EXPECT_EQ(bytes[28], 77);
    EXPECT_EQ(DisplayReply::decode(bytes), reply);
    EXPECT_TRUE(DisplayReply::matches(bytes));
    auto stopped = DisplayReply::decode(stoppedBytes());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->video(), (PixelSize{1280, 720}));  // a stopped reply may carry a video size
}

TEST(DisplayReply, DisplaySizeKeptInSinglePrecision) {
    auto reply = DisplayReply::make(State::starting, DisplayStopReason::none, 1, {1000.1, 2}, {},
                                    DisplaySource::mainDisplay(), {});
    ASSERT_TRUE(reply);
    // The size travels as a float, and 1000.1 has no exact one. make rounds it at once to about
    // 1000.09998; if it kept the double, the decoded reply would differ from the one encoded.
    EXPECT_EQ(reply->display().width, static_cast<double>(1000.1f));
    EXPECT_EQ(DisplayReply::decode(reply->encode()), reply);
}

TEST(DisplayReply, ConstructorRefusals) {
    auto make = [](State s, PointSize d, PixelSize v, PixelSize n) {
        return DisplayReply::make(s, DisplayStopReason::none, 1, d, v, DisplaySource::mainDisplay(),
                                  n)
            .has_value();
    };
    // With a picture running or starting, both display sides must be above 0 and at most 65,536.
    EXPECT_FALSE(make(State::streaming, {0, 100}, {}, {}));
    EXPECT_FALSE(make(State::starting, {100, 65537}, {}, {}));
    EXPECT_TRUE(make(State::starting, {1, 65536}, {}, {}));
    // Without a picture, the display and native sizes must be zero. A video size may remain, with
    // sides up to 65,535, the most that two bytes hold.
    EXPECT_FALSE(make(State::stopped, {1, 0}, {}, {}));
    EXPECT_FALSE(make(State::permissionNeeded, {0, 0}, {}, {0, 1}));
    EXPECT_TRUE(make(State::stopped, {0, 0}, {65535, 65535}, {}));
    EXPECT_FALSE(make(State::stopped, {0, 0}, {65536, 1}, {}));
    EXPECT_FALSE(make(State::streaming, {10, 10}, {-1, 1}, {}));
    EXPECT_FALSE(make(State::streaming, {10, 10}, {}, {1, 65536}));
    // NaN fails every ordered comparison, so a plain test for too small or too large would let it
    // pass.
    EXPECT_FALSE(make(State::streaming, {NAN, 10}, {}, {}));
}

TEST(DisplayReply, ReaderRefusals) {
    struct Case {
        std::string name;
        // The size limits need the streaming bytes: in a stopped reply an infinite width would be
        // refused merely for not being zero, which proves nothing about the limit.
        bool fromStreaming;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const std::vector<Case> cases = {
        {"35 bytes", false, [](auto& b) { b.pop_back(); }},
        {"37 bytes", false, [](auto& b) { b.push_back(0); }},
        {"version 1", false, [](auto& b) { b[4] = 1; }},
        {"request magic", false, [](auto& b) { b[0] = 'V'; }},
        {"reserved 7", false, [](auto& b) { b[7] = 1; }},
        {"reserved 25", false, [](auto& b) { b[25] = 1; }},
        {"reserved 27", false, [](auto& b) { b[27] = 1; }},
        {"state 0", false, [](auto& b) { b[5] = 0; }},
        {"state 5", false, [](auto& b) { b[5] = 5; }},
        {"reason 22", false, [](auto& b) { b[6] = 22; }},
        {"kind 1 with id 0", false, [](auto& b) { b[24] = 1; }},
        {"kind 4", false, [](auto& b) { b[24] = 4; }},
        {"infinite width", true, [](auto& b) { putFloat(b, 12, INFINITY); }},
        {"NaN height", true, [](auto& b) { putFloat(b, 16, NAN); }},
        {"streaming width 0", true, [](auto& b) { putFloat(b, 12, 0); }},
        {"streaming height above 65,536", true, [](auto& b) { putFloat(b, 16, 65537); }},
        {"stopped with a display size", false, [](auto& b) { putFloat(b, 12, 10); }},
        {"stopped with a native size", false, [](auto& b) { b[32] = 1; }},
    };
    for (const auto& c : cases) {
        auto bytes = c.fromStreaming ? streamingReply().encode() : stoppedBytes();
        c.change(bytes);
        EXPECT_FALSE(DisplayReply::decode(bytes)) << c.name;
    }
    // 21 is the highest reason known, next to the refused 22 above. Adding a reason means moving
    // both numbers.
    auto last = stoppedBytes();
    last[6] = 21;
    auto read = DisplayReply::decode(last);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->reason(), DisplayStopReason::windowNotFront);
}

TEST(DisplaySource, WireValues) {
    struct Case {
        uint8_t kind;
        uint32_t id;
        std::optional<DisplaySource> expected;
    };
    // Kinds 0 and 3 need id 0, kinds 1 and 2 need a nonzero id, and 4 is unknown.
    const Case cases[] = {
        {0, 0, DisplaySource::mainDisplay()},
        {0, 5, std::nullopt},
        {1, 3, DisplaySource::display(3)},
        {1, 0, std::nullopt},
        {2, 9, DisplaySource::window(9)},
        {2, 0, std::nullopt},
        {3, 0, DisplaySource::virtualDisplay()},
        {3, 1, std::nullopt},
        {4, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto source = DisplaySource::make(c.kind, c.id);
        // Two empty optionals compare equal, so this line checks the refusals too. int() keeps the
        // kind from printing as a character.
        EXPECT_EQ(source, c.expected) << int(c.kind) << " " << c.id;
        if (source) {
            EXPECT_EQ(source->kind(), c.kind);
            EXPECT_EQ(source->id(), c.id);
        }
    }
    EXPECT_TRUE(DisplaySource::window(1).isWindow());
    EXPECT_FALSE(DisplaySource::display(1).isWindow());
    // The list must start with the size largestSize gives, so that the two cannot drift apart.
    EXPECT_EQ(resolutionTiers(DisplayQuality::sharp).front(), largestSize(DisplayQuality::sharp));
    EXPECT_EQ(resolutionTiers(DisplayQuality::drawing).back(), (PixelSize{1280, 720}));
}
