/*
 * Checks the 36-byte pen packet: where each field sits, which bytes are refused, and which error
 * is reported first. A valid sample packet is encoded and then spoiled in place at known offsets,
 * and the result is decoded again. decode() throws a DecodeError and decodeOrNil() returns nothing
 * for the same input. When a packet has several faults the order of the checks decides the error,
 * and the tests fix that order.
 */
#include "LinkFraming/SpikePacket.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <variant>

using namespace vellox::framing;
using DecodeError = SpikePacket::DecodeError;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Valid in every field, so that a test edit is the only fault. The rotation of 720 is deliberate:
// it needs to be finite but has no range, unlike the position, pressure and tilts. The distinct
// sequence bytes would expose a wrong byte order.
SpikePacket contactPacket() {
    return {.sequence = 0x01020304,
            .kind = SpikePacket::Kind::contact,
            .x = 0.25f,
            .y = 0.75f,
            .pressure = 0.5f,
            .tiltX = -0.5f,
            .tiltY = 1.0f,
            .rotationDegrees = 720.0f,
            .stroke = 9,
            .eraser = true};
}

// Overwrites four bytes in place, lowest first. The offset is not checked, so it must leave room
// for all four.
void putFloat(std::vector<uint8_t>& bytes, std::size_t offset, float value) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(bits >> (8 * i));
}

// Offsets of the six floats.
constexpr std::size_t X = 12, Y = 16, P = 20, TX = 24, TY = 28, R = 32;

// Turns the exception into a value so that a table can compare it. On failure it also checks that
// decodeOrNil() refuses the same bytes.
std::variant<SpikePacket, DecodeError> decoded(const std::vector<uint8_t>& bytes) {
    try {
        return SpikePacket::decode(bytes);
    } catch (const DecodeError& error) {
        EXPECT_EQ(SpikePacket::decodeOrNil(bytes), std::nullopt);
        return error;
    }
}

}  // namespace

TEST(SpikePacket, WireLayout) {
    const auto bytes = contactPacket().encode();
    ASSERT_EQ(bytes.size(), 36u);
    // The sequence 0x01020304 appears lowest byte first, followed by kind 1, stroke 9, the eraser
    // flag and a reserved zero. The floats start right after, at offset 12.
    const uint8_t head[] = {0x30, 0x58, 0x4C, 0x56, 0x04, 0x03, 0x02, 0x01, 1, 9, 1, 0};
    EXPECT_EQ(std::memcmp(bytes.data(), head, sizeof head), 0);
    const uint8_t quarter[] = {0x00, 0x00, 0x80, 0x3E};  // 0.25f little-endian
    EXPECT_EQ(std::memcmp(bytes.data() + X, quarter, 4), 0);
    EXPECT_EQ(SpikePacket::decode(bytes), contactPacket());
    for (SpikePacket::Kind kind : allSpikePacketKinds) {
        SpikePacket packet = contactPacket();
        packet.kind = kind;
        // The sample has the eraser set, so clearing it here covers the other value as well.
        packet.eraser = false;
        EXPECT_EQ(SpikePacket::decodeOrNil(packet.encode()), packet);
    }
}

TEST(SpikePacket, RefusesInOrder) {
    const auto valid = contactPacket().encode();
    using Edit = void (*)(std::vector<uint8_t>&);
    struct Case {
        const char* name;
        Edit edit;
        DecodeError error;
    };
    // The checks run as size, magic, kind, finiteness of all floats, then ranges. Rows with two
    // faults prove the order: an infinite rotation wins over an x of 2, although x comes first in
    // the packet, because no range is looked at until every float is known to be finite. Within
    // one stage the earlier field wins, so y is reported before pressure.
    const Case cases[] = {
        {"35 bytes", [](auto& b) { b.pop_back(); }, DecodeError::wrongSize(35)},
        {"37 bytes, wrong magic too",
         [](auto& b) {
             b.push_back(0);
             b[0] = 'X';
         },
         DecodeError::wrongSize(37)},
        {"empty", [](auto& b) { b.clear(); }, DecodeError::wrongSize(0)},
        {"command magic VLXC", [](auto& b) { b[0] = 'C'; }, DecodeError::wrongMagic()},
        {"kind 4 beats a NaN",
         [](auto& b) {
             b[8] = 4;
             putFloat(b, X, kNaN);
         },
         DecodeError::unknownKind(4)},
        {"kind 0xFF", [](auto& b) { b[8] = 0xFF; }, DecodeError::unknownKind(0xFF)},
        {"x NaN and y infinite",
         [](auto& b) {
             putFloat(b, X, kNaN);
             putFloat(b, Y, kInf);
         },
         DecodeError::notFinite("x")},
        {"rotation infinite beats x out of range",
         [](auto& b) {
             putFloat(b, R, -kInf);
             putFloat(b, X, 2);
         },
         DecodeError::notFinite("rotation")},
        {"tiltY NaN", [](auto& b) { putFloat(b, TY, kNaN); }, DecodeError::notFinite("tiltY")},
        {"pressure just above 1", [](auto& b) { putFloat(b, P, 1.0000001f); },
         DecodeError::outOfRange("pressure")},
        {"y below 0 beats pressure",
         [](auto& b) {
             putFloat(b, Y, -0.001f);
             putFloat(b, P, 3);
         },
         DecodeError::outOfRange("y")},
        {"tiltX beyond -1", [](auto& b) { putFloat(b, TX, -1.01f); },
         DecodeError::outOfRange("tiltX")},
        {"tiltY beyond 1", [](auto& b) { putFloat(b, TY, 1.5f); },
         DecodeError::outOfRange("tiltY")},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps one edit from leaking into the next.
        auto bytes = valid;
        c.edit(bytes);
        auto result = decoded(bytes);
        // Stops here if the bytes were accepted, because std::get below would throw on a variant
        // that holds a packet.
        ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << c.name;
        EXPECT_EQ(std::get<DecodeError>(result), c.error) << c.name;
        // The size and the magic alone make a pen packet's shape.
        const bool shaped =
            c.error != DecodeError::wrongSize(bytes.size()) && c.error != DecodeError::wrongMagic();
        EXPECT_EQ(SpikePacket::matches(bytes), shaped) << c.name;
    }
    EXPECT_TRUE(SpikePacket::matches(valid));
}

TEST(SpikePacket, AcceptsTheEdges) {
    // Puts the position, pressure and tilts on their limits and expects no error. The -0 for x
    // passes because it compares equal to 0.
    auto bytes = contactPacket().encode();
    putFloat(bytes, X, -0.0f);
    putFloat(bytes, Y, 1.0f);
    putFloat(bytes, P, 0.0f);
    putFloat(bytes, TX, -1.0f);
    putFloat(bytes, TY, -1.0f);
    putFloat(bytes, R, -1e30f);
    bytes[11] = 0xFF;  // reserved: ignored
    // 0xFE has each bit set except bit 0, so the eraser is off; 0x03 below has bit 0 set and turns
    // it on whatever the other bits say.
    bytes[10] = 0xFE;  // only bit 0 is the eraser
    auto packet = SpikePacket::decode(bytes);
    EXPECT_FALSE(packet.eraser);
    EXPECT_EQ(packet.rotationDegrees, -1e30f);
    bytes[10] = 0x03;
    EXPECT_TRUE(SpikePacket::decode(bytes).eraser);
}

TEST(SpikePacket, ErrorTexts) {
    EXPECT_STREQ(DecodeError::wrongSize(35).what(), "pen packet has 35 bytes, not 36");
    EXPECT_STREQ(DecodeError::notFinite("rotation").what(), "pen packet rotation is not finite");
    // Equality covers the kind of error as well as the field name. Without that, the refusal table
    // could not tell a NaN from a value out of range.
    EXPECT_NE(DecodeError::notFinite("x"), DecodeError::outOfRange("x"));
}
