/*
 * Checks the lowest layer of the protocol: a writer that appends fields up to a byte limit, a
 * reader that takes them back in the same order, and the fixed-point measures carried in those
 * fields. The bytes hold no field names or types, so reader and writer must agree on order and
 * width, and the names passed in serve to label errors. Many tests write first and then read the
 * same buffer. Failures are compared as whole values, counts and ranges included. The measures are
 * tested at their limits, at half-way points and, for the 16-bit ones, over every raw value.
 */
#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WirePayload.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_set>
#include <vector>

using namespace vellox::protocol;
using vellox::platform::Uuid;

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the first WireError, or nothing if the call succeeds. Other exceptions pass through and
// fail the test, and code after the throwing call inside the callable doesn't run.
template <class F> std::optional<WireError> failure(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (const WireError& error) {
        return error;
    }
}

WireError truncated(const char* field) {
    return WireError(WireError::Truncated{field});
}
// Here n is the count that was refused and lo to hi the allowed range, both ends included.
WireError count(const char* field, int64_t n, int64_t lo, int64_t hi) {
    return WireError(WireError::CountOutOfRange{field, n, {lo, hi}});
}
WireError invalid(const char* field) {
    return WireError(WireError::InvalidText{field});
}
WireError outOfRange(const char* field) {
    return WireError(WireError::ValueOutOfRange{field});
}

const TextRule appVersion("appVersion", 1, 32, TextCharset::printableASCII);

// A payload shaped like the real ones, to hold the interface to its promise.
struct PingLike {
    uint32_t sequence = 0;
    static constexpr MessageType messageType = MessageType::ping;
    void encode(WireWriter& writer) const { writer.writeU32(sequence, "u32"); }
    static PingLike decode(WireReader& reader) { return {reader.readU32("sequence")}; }
    bool operator==(const PingLike&) const = default;
};
// Checked at compile time: a type with a message type, encode and decode meets the concept, and a
// plain int does not.
static_assert(WirePayload<PingLike>);
static_assert(!WirePayload<int>);

}  // namespace

TEST(WireWriter, LittleEndianFields) {
    WireWriter writer(64);
    writer.writeU8(0xAB, "u8");
    writer.writeU16(0x1234, "u16");
    writer.writeU32(0x01020304, "u32");
    writer.writeU64(0x1122334455667788, "u64");
    // Raw bytes get no length prefix, so 9 and 8 follow the integers directly. A reader has to
    // know their number from elsewhere, or take what remains.
    writer.writeBytes(Bytes{9, 8}, "payload");
    EXPECT_EQ(writer.bytes(), (Bytes{0xAB, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66,
                                     0x55, 0x44, 0x33, 0x22, 0x11, 9, 8}));

    WireReader reader(writer.bytes());
    EXPECT_EQ(reader.readU8("a"), 0xAB);
    EXPECT_EQ(reader.readU16("b"), 0x1234);
    EXPECT_EQ(reader.readU32("c"), 0x01020304u);
    EXPECT_EQ(reader.readU64("d"), 0x1122334455667788u);
    // The integers take 1 + 2 + 4 + 8 = 15 of the 17 bytes, which leaves the two raw ones.
    EXPECT_EQ(reader.remaining(), 2u);
}

TEST(WireWriter, LimitReportsTheCountItWouldHaveReached) {
    WireWriter writer(4);
    writer.writeU32(7, "u32");
    // Four bytes are already in, so another four would make 8 against a limit of 4. The error
    // names the field being written, not the one that filled the buffer.
    EXPECT_EQ(failure([&] { writer.writeU32(8, "u32"); }), count("u32", 8, 0, 4));
    EXPECT_EQ(failure([&] { writer.writeU8(8, "u8"); }), count("u8", 5, 0, 4));
    // A refused write adds nothing, not even the part that would have fitted.
    EXPECT_EQ(writer.bytes(), (Bytes{7, 0, 0, 0}));

    WireWriter small(3);
    small.writeU16(1, "u16");
    EXPECT_EQ(failure([&] { small.writeBytes(Bytes(10, 1), "payload"); }),
              count("payload", 12, 0, 3));
    // An absent session still needs its 16 bytes, so 2 + 16 gives 18.
    EXPECT_EQ(failure([&] { small.writeSessionID(std::nullopt); }), count("sessionID", 18, 0, 3));
    EXPECT_EQ(small.count(), 2u);
    // An empty write is allowed, and the byte after it fills the buffer exactly to its limit,
    // which is no error.
    small.writeBytes(Bytes{}, "payload");
    small.writeU8(1, "u8");
    EXPECT_EQ(small.count(), 3u);

    WireWriter none(0);
    EXPECT_EQ(failure([&] { none.writeU64(1, "u64"); }), count("u64", 8, 0, 0));
}

TEST(WireReader, TakesAndTruncation) {
    const Bytes input{1, 2, 3};
    WireReader reader(input);
    // A negative count is reported as truncation and must not move the cursor backwards.
    EXPECT_EQ(failure([&] { reader.take(-1, "n"); }), truncated("n"));
    EXPECT_EQ(failure([&] { reader.readU32("sequence"); }), truncated("sequence"));
    EXPECT_EQ(reader.cursor(), 0u);
    // The failed four-byte read consumed nothing, so this read still starts at byte 0.
    EXPECT_EQ(reader.readU16("x"), 0x0201);
    EXPECT_EQ(failure([&] { reader.readU16("flags"); }), truncated("flags"));
    EXPECT_EQ(reader.cursor(), 2u);
    EXPECT_EQ(reader.readU8("y"), 3);
    // Taking nothing at the end is allowed; taking one byte is not.
    EXPECT_TRUE(reader.take(0, "magic").empty());
    EXPECT_EQ(failure([&] { reader.take(1, "magic"); }), truncated("magic"));
    EXPECT_TRUE(reader.isAtEnd());
}

TEST(WireCoding, SessionIdentifiers) {
    WireWriter writer(64);
    writer.writeSessionID(std::nullopt);
    EXPECT_EQ(writer.bytes(), Bytes(16, 0));

    Uuid id{{0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E,
             0x6E, 0x5F}};
    writer.writeSessionID(id);
    EXPECT_EQ(writer.bytes()[16], 0xE6);  // text order, not little-endian
    EXPECT_EQ(writer.bytes()[31], 0x5F);
    // The all-zero identifier is indistinguishable from none.
    writer.writeSessionID(Uuid{});

    // The buffer holds 48 bytes, three identifiers, so the fourth read has nothing left.
    WireReader reader(writer.bytes());
    EXPECT_EQ(reader.readSessionID(), std::nullopt);
    EXPECT_EQ(reader.readSessionID(), id);
    EXPECT_EQ(reader.readSessionID(), std::nullopt);
    EXPECT_EQ(failure([&] { reader.readSessionID(); }), truncated("sessionID"));

    Uuid fresh = Uuid::random();
    WireWriter again(16);
    again.writeSessionID(fresh);
    WireReader back(again.bytes());
    EXPECT_EQ(back.readSessionID(), fresh);
}

// The head holds the length prefix, one or two bytes, and fill is the number of letters after it.
// The two are set separately, so the caller must make them match.
Bytes withText(std::initializer_list<uint8_t> head, std::size_t fill) {
    Bytes bytes(head);
    bytes.insert(bytes.end(), fill, 'a');
    return bytes;
}

TEST(WireCoding, BoundedTextRefusals) {
    const TextRule notes("notes", 2, 64, TextCharset::displayText);
    struct Case {
        const char* name;
        Bytes input;
        bool isLong;
        std::optional<WireError> error;
    };
    // The order of checks differs between the two forms. Short text looks for its bytes first: a
    // length of 40 is over the maximum of 32, yet with three bytes present it is truncated. Long
    // text checks the length first, so 65 is a count error even with no text behind it. Lengths
    // count bytes, and the long one is little-endian, so {0, 1} means 256.
    const Case cases[] = {
        {"empty", {0}, false, count("appVersion", 0, 1, 32)},
        {"missing bytes", {40, 'a', 'b', 'c'}, false, truncated("appVersion")},
        {"no length", {}, false, truncated("appVersion.length")},
        {"ill-formed", {2, 0xC3, 0x28}, false, invalid("appVersion")},
        {"outside charset", {2, 0xC3, 0xA9}, false, invalid("appVersion")},
        {"33 bytes", withText({33}, 33), false, count("appVersion", 33, 1, 32)},
        {"32 bytes", withText({32}, 32), false, std::nullopt},
        {"long over max, bytes missing", {65, 0}, true, count("notes", 65, 2, 64)},
        {"long over max by the high byte", {0, 1}, true, count("notes", 256, 2, 64)},
        {"long under min", {1, 0, 'a'}, true, count("notes", 1, 2, 64)},
        {"long missing bytes", {5, 0, 'a'}, true, truncated("notes")},
        {"long half length", {5}, true, truncated("notes.length")},
        {"long control", {2, 0, 'a', '\n'}, true, invalid("notes")},
        {"long ill-formed", {2, 0, 0xE2, 0x82}, true, invalid("notes")},
        {"long 64 bytes", withText({64, 0}, 64), true, std::nullopt},
    };
    for (const auto& c : cases) {
        WireReader reader(c.input);
        // The checks inside run only if the read succeeds, so they apply to the two rows without
        // an expected error.
        auto error = failure([&] {
            BoundedText text = c.isLong ? reader.readLongText(notes) : reader.readText(appVersion);
            EXPECT_EQ(text.rule(), c.isLong ? notes : appVersion);
            EXPECT_TRUE(reader.isAtEnd());
        });
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(WireCoding, BoundedTextRoundTrip) {
    const TextRule wide("text", 1, 300, TextCharset::typedText);
    BoundedText label("Undo \xE2\x86\xA9", TextRule::label());
    BoundedText typed(std::string(300, 'x'), wide);
    WireWriter writer(400);
    writer.writeText(label);
    writer.writeLongText(typed);
    // The arrow takes three bytes in UTF-8, so the label is 5 + 3 = 8 bytes long. Its length and
    // text fill bytes 0 to 8, and the long length follows as 44 and 1, since 300 is 256 + 44.
    EXPECT_EQ(writer.bytes()[0], 8);
    EXPECT_EQ(writer.bytes()[9], 300 & 0xFF);
    EXPECT_EQ(writer.bytes()[10], 300 >> 8);
    WireReader reader(writer.bytes());
    EXPECT_EQ(reader.readText(TextRule::label()), label);
    EXPECT_EQ(reader.readLongText(wide), typed);
    EXPECT_TRUE(reader.isAtEnd());

    // A one-byte length cannot carry 256 or more bytes; writing it would wrap the length.
    BoundedText longest(std::string(256, 'y'), TextRule::text());
    WireWriter roomy(1000);
    EXPECT_EQ(failure([&] { roomy.writeText(longest); }), count("text", 256, 1, 255));
    // The length is checked before anything is written, so no stray length byte stays behind.
    EXPECT_EQ(roomy.count(), 0u);

    WireWriter tight(4);
    // Nine is the length byte plus eight bytes of text. With no room at all, as below, the length
    // byte itself fails under its own name.
    EXPECT_EQ(failure([&] { tight.writeText(label); }), count("label", 9, 0, 4));
    WireWriter none(0);
    EXPECT_EQ(failure([&] { none.writeText(label); }), count("label.length", 1, 0, 0));
}

TEST(WireCoding, EnumerationBytes) {
    const Bytes input{2, 3, 1};
    WireReader reader(input);
    EXPECT_EQ(reader.readEnum("role", peerRoleFromRaw), PeerRole::mac);
    // One above the largest code.
    EXPECT_EQ(failure([&] { reader.readEnum("role", peerRoleFromRaw); }),
              WireError(WireError::UnknownEnumValue{"role", 3}));
    // The refused byte 3 was consumed, so this read gets the 1 after it. That differs from
    // truncation, which leaves the cursor in place.
    EXPECT_EQ(reader.readEnum("lane", laneFromRaw), Lane::control);
    EXPECT_EQ(failure([&] { reader.readEnum("lane", laneFromRaw); }), truncated("lane"));
}

TEST(WireCoding, PayloadsRoundTripThroughTheInterface) {
    // The limit for the message type must cover the four bytes this payload writes.
    WireWriter writer(maxPayloadBytes(PingLike::messageType));
    PingLike{0xDEADBEEF}.encode(writer);
    WireReader reader(writer.bytes());
    EXPECT_EQ(PingLike::decode(reader), PingLike{0xDEADBEEF});
}

TEST(WireMeasures, UnitValues) {
    struct Case {
        double v;
        std::optional<uint16_t> raw16;
        std::optional<uint32_t> raw32;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.5, 32768, 2147483648u},  // 32767.5 and 2147483647.5 round away from zero
        {1.0, 65535, 4294967295u},
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {0.25, 16384, 1073741824u},  // 16383.75
        {1.0000001, std::nullopt, std::nullopt},
        {-0.0001, std::nullopt, std::nullopt},
        {nan, std::nullopt, std::nullopt},
        {inf, std::nullopt, std::nullopt},
        {-inf, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The same input goes through both widths, because their rounding and their refusals must
        // agree. Out-of-range values are refused, not clamped: 1.0000001 gives an error rather
        // than full scale.
        auto e16 =
            failure([&] { EXPECT_EQ(UnitValue16::fromFraction(c.v, "pressure").raw, *c.raw16); });
        EXPECT_EQ(e16, c.raw16 ? std::nullopt : std::optional(outOfRange("pressure"))) << c.v;
        auto e32 = failure([&] { EXPECT_EQ(UnitValue32::fromFraction(c.v, "x").raw, *c.raw32); });
        EXPECT_EQ(e32, c.raw32 ? std::nullopt : std::optional(outOfRange("x"))) << c.v;
    }
    EXPECT_EQ(UnitValue32::fromFraction(1.0, "x").fraction(), 1.0);
    EXPECT_EQ(UnitValue16::fullScale().fraction(), 1.0);
    EXPECT_EQ(UnitValue16::zero().fraction(), 0.0);
    EXPECT_LT(UnitValue16{3}, UnitValue16{4});
    EXPECT_LT(UnitValue32::zero(), UnitValue32::fullScale());
    // Read back and converted again, every raw value is a fixed point.
    for (uint32_t raw = 0; raw <= 65535; ++raw) {
        UnitValue16 value{static_cast<uint16_t>(raw)};
        ASSERT_EQ(UnitValue16::fromFraction(value.fraction(), "p"), value) << raw;
    }
}

TEST(WireMeasures, Altitude) {
    const double halfPi = std::numbers::pi / 2;
    struct Case {
        double x;
        std::optional<uint16_t> raw;
    };
    // Angles up to a millionth of a radian outside the range are clamped to the nearest end, and
    // 0.0000011 outside is refused. Half of the range gives 32767.5 steps, which rounds up to
    // 32768.
    const Case cases[] = {
        {halfPi, 65535},
        {0.0, 0},
        {-0.0000005, 0},
        {-0.000001, 0},
        {halfPi + 0.0000005, 65535},
        {halfPi + 0.000001, 65535},
        {halfPi / 2, 32768},  // 32767.5
        {-0.0000011, std::nullopt},
        {halfPi + 0.0000011, std::nullopt},
        {1.6, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto error =
            failure([&] { EXPECT_EQ(Altitude16::fromRadians(c.x, "altitude").raw, *c.raw); });
        EXPECT_EQ(error, c.raw ? std::nullopt : std::optional(outOfRange("altitude"))) << c.x;
    }
    EXPECT_EQ(Altitude16::fromRadians(halfPi, "a").radians(), halfPi);
    EXPECT_EQ(Altitude16{0}.radians(), 0.0);
    // The counter is wider than the raw value because a 16-bit one could never pass 65535 and end
    // the loop. ASSERT stops at the first mismatch instead of printing thousands.
    for (uint32_t raw = 0; raw <= 65535; ++raw) {
        Altitude16 value{static_cast<uint16_t>(raw)};
        ASSERT_EQ(Altitude16::fromRadians(value.radians(), "a"), value) << raw;
    }
}

TEST(WireMeasures, Turn) {
    const double pi = std::numbers::pi;
    struct Case {
        double x;
        std::optional<uint16_t> raw;
    };
    // A full turn has 65536 steps, not 65535, so two pi wraps to 0 and has no code of its own.
    // Negative angles wrap upwards: -pi/2 is -16384 steps, or 49152. Up to 32 turns either way are
    // accepted. -201.06 lies about 0.00193 radians short of that limit, which is 20 steps past a
    // whole turn.
    const Case cases[] = {
        {pi, 32768},
        {-pi, 32768},
        {-pi / 2, 49152},
        {2 * pi, 0},
        {0.0, 0},
        {-2 * pi, 0},
        {64 * pi, 0},
        {-64 * pi, 0},
        {-201.06, 20},
        {201.07, std::nullopt},
        {-201.07, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {2 * pi * 32767.5 / 65536, 32768},  // half-way rounds away from zero
        {-2 * pi * 0.5 / 65536, 65535},     // -0.5 steps round to -1, one step short of a turn
    };
    for (const auto& c : cases) {
        auto error =
            failure([&] { EXPECT_EQ(Turn16::fromRadians(c.x, "azimuth").raw, *c.raw) << c.x; });
        EXPECT_EQ(error, c.raw ? std::nullopt : std::optional(outOfRange("azimuth"))) << c.x;
    }
    // This is 64 pi, written out so that a change to the limit shows up here.
    EXPECT_EQ(Turn16::maxMagnitudeRadians, 201.06192982974676);
    EXPECT_EQ(Turn16{32768}.radians(), pi);
    EXPECT_EQ(Turn16{32768}.degrees(), 180.0);
    EXPECT_EQ(Turn16{16384}.degrees(), 90.0);
    for (uint32_t raw = 0; raw <= 65535; ++raw) {
        Turn16 value{static_cast<uint16_t>(raw)};
        ASSERT_EQ(Turn16::fromRadians(value.radians(), "t"), value) << raw;
    }
}

TEST(WireMeasures, InstantsAndHashing) {
    EXPECT_LT(MonotonicInstant{5}, MonotonicInstant{6});
    EXPECT_EQ(MonotonicInstant{5}, MonotonicInstant{5});
    EXPECT_EQ(MonotonicInstant::zero(), MonotonicInstant{});
    // The sets need both a hash and equality for these types; if equal values hashed differently,
    // duplicates could be stored twice.
    std::unordered_set<Turn16> turns{Turn16{1}, Turn16{1}, Turn16{2}};
    EXPECT_EQ(turns.size(), 2u);
    std::unordered_set<MonotonicInstant> instants{MonotonicInstant{7}, MonotonicInstant{7}};
    EXPECT_EQ(instants.size(), 1u);
}
