/*
 * Checks pen sample and property-update messages at two levels: building them from typed values,
 * and decoding them from raw bytes. SampleFields and hover supply valid samples that a case can
 * spoil before build runs the constructor's checks, while WireSample and the update lambda write
 * bytes without checks, so that forbidden combinations can reach the decoder. Many cases carry a
 * single fault; those with more fix which rule is reported. Rules about a whole list apply to
 * samples that are already valid on their own.
 */
#include "TabletProtocol/PenSamples.h"

#include "TabletProtocol/ProtocolValidationError.h"
#include "TabletProtocol/tests/PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;
using vellox::platform::Uuid;

namespace {

using EP = EstimatedProperties;

// A sample whose fields a case can change before it is built.
struct SampleFields {
    uint64_t sequence = 1;
    // A contact phase needs a non-zero stroke, so the default 7 belongs with contactMoved; a case
    // that changes the phase may have to change this too.
    std::optional<uint64_t> stroke = 7;
    uint64_t capturedAt = 1000;
    PencilPhase phase = PencilPhase::contactMoved;
    SampleOrigin origin = SampleOrigin::measured;
    EP estimated;
    EP expecting;
    SurfacePoint position{UnitValue32{0x80000000u}, UnitValue32{0x40000000u}};
    UnitValue16 pressure{30000};
    Altitude16 altitude{40000};
    Turn16 azimuth{16384};
    std::optional<Turn16> roll;
    std::optional<UnitValue16> hoverDistance;

    // Each call runs the constructor's checks on the current fields, so the fields may pass
    // through invalid combinations until then.
    WirePenSample build() const {
        return WirePenSample(sequence, stroke, {capturedAt}, phase, origin, estimated, expecting,
                             position, pressure, altitude, azimuth, roll, hoverDistance);
    }
};

SampleFields hover() {
    // This starts as a contact sample, so the stroke and the pressure of 30000 have to go, because
    // hover allows neither.
    SampleFields f;
    f.phase = PencilPhase::hover;
    f.stroke.reset();
    f.pressure = {};
    f.hoverDistance = UnitValue16{500};
    return f;
}

// The 46 wire bytes of a sample, for hand-made faults.
struct WireSample {
    // The defaults form a valid contact sample with no optional fields, so a case needs to change
    // just the bytes it is about.
    uint64_t sequence = 1, stroke = 7, capturedAt = 1000;
    uint8_t phase = 2, flags = 0, estimated = 0, expecting = 0;
    uint32_t x = 1, y = 2;
    uint16_t pressure = 3, altitude = 4, azimuth = 5, roll = 0, hoverDistance = 0;

    // The order of these calls is the wire layout: three 8-byte fields put phase at offset 24 and
    // flags at 25, and the total is 24 + 4 + 8 + 10 = 46.
    void put(Bytes& b) const {
        put64(b, sequence);
        put64(b, stroke);
        put64(b, capturedAt);
        put8(b, phase);
        put8(b, flags);
        put8(b, estimated);
        put8(b, expecting);
        put32(b, x);
        put32(b, y);
        put16(b, pressure);
        put16(b, altitude);
        put16(b, azimuth);
        put16(b, roll);
        put16(b, hoverDistance);
    }
    Bytes message() const {
        // The leading byte is the sample count, here 1.
        Bytes b{1};
        put(b);
        return b;
    }
};

}  // namespace

TEST(WirePenSample, ConstructionRulesInOrder) {
    struct Case {
        const char* what;
        std::function<void(SampleFields&)> change;
        std::optional<WireError> expected;
    };
    // Bit 0x20 is outside the known properties and is refused even though nothing is expected, so
    // the subset rule also covers unknown estimated bits.
    const Case cases[] = {
        {"a plain contact sample", [](SampleFields&) {}, std::nullopt},
        {"sequence 0 before the stroke rule",
         [](SampleFields& f) {
             // Both fields are wrong here, and the sequence is the one reported.
             f.sequence = 0;
             f.stroke.reset();
         },
         outOfRange("sampleSequence")},
        {"contact without stroke", [](SampleFields& f) { f.stroke.reset(); },
         inconsistent("contact phases need a non-zero stroke id")},
        {"contact with stroke 0", [](SampleFields& f) { f.stroke = 0; },
         inconsistent("contact phases need a non-zero stroke id")},
        {"cancel with a stroke", [](SampleFields& f) { f.phase = PencilPhase::cancelled; },
         inconsistent("hover and cancel carry no stroke id")},
        {"estimated bit 0x20", [](SampleFields& f) { f.estimated = EP{0x20}; },
         inconsistent("expectingUpdate must be a subset of known estimated properties")},
        {"expecting outside estimated",
         [](SampleFields& f) {
             f.estimated = EP::pressure();
             f.expecting = EP::roll();
         },
         inconsistent("expectingUpdate must be a subset of known estimated properties")},
        {"hover with a hover distance", [](SampleFields& f) { f = hover(); }, std::nullopt},
        {"hover with pressure",
         [](SampleFields& f) {
             f = hover();
             f.pressure = {1};
         },
         inconsistent("hover samples carry no pressure")},
        {"hover distance in contact",
         [](SampleFields& f) {
             // Starting from hover gives zero pressure and a distance; the phase and stroke then
             // make it a proper contact, so the distance is the only fault left.
             f = hover();
             f.phase = PencilPhase::contactMoved;
             f.stroke = 5;
         },
         inconsistent("hover distance is only valid while hovering")},
        {"predicted contactBegan",
         [](SampleFields& f) {
             f.phase = PencilPhase::contactBegan;
             f.origin = SampleOrigin::predicted;
         },
         inconsistent("a predicted sample cannot be a contact transition")},
        {"predicted contactMoved", [](SampleFields& f) { f.origin = SampleOrigin::predicted; },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SampleFields fields;
        c.change(fields);
        EXPECT_EQ(failure([&] { fields.build(); }), c.expected) << c.what;
    }
}

TEST(PenSamples, RoundTripsEveryOptionalAndLayout) {
    SampleFields first = hover();
    first.roll = Turn16{0};  // present though zero
    first.estimated = EP::altitude() | EP::roll();
    first.expecting = EP::roll();
    SampleFields second;
    second.sequence = 2;
    second.phase = PencilPhase::contactBegan;
    second.roll = Turn16{65535};
    SampleFields third;
    third.sequence = 3;
    third.origin = SampleOrigin::predicted;

    const PenSamples message({first.build(), second.build(), third.build()});
    expectRoundTrip(message);
    const Bytes bytes = encoded(message);
    ASSERT_EQ(bytes.size(), 1 + 3 * WirePenSample::encodedSize);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1 + 24], 0);     // hover
    // The flag bits keep a roll of zero apart from no roll: roll and hover distance set 0x02 and
    // 0x04 between them, and 0x01 marks a prediction.
    EXPECT_EQ(bytes[1 + 25], 0x06);  // roll and hover distance present
    // Altitude is 0x02 and roll 0x10, which gives 0x12 for the estimated byte.
    EXPECT_EQ(bytes[1 + 26], 0x12);
    EXPECT_EQ(bytes[1 + 46 + 24], 1);     // contactBegan
    EXPECT_EQ(bytes[1 + 92 + 25], 0x01);  // predicted

    // Sixteen samples fill the largest payload exactly.
    std::vector<WirePenSample> full;
    // Sequences start at 1 because 0 is refused. The message comes to 1 + 16 * 46 = 737 bytes.
    for (uint64_t i = 1; i <= 16; ++i) {
        SampleFields f;
        f.sequence = i;
        full.push_back(f.build());
    }
    EXPECT_EQ(encoded(PenSamples(full)).size(), maxPayloadBytes(MessageType::penSamples));
}

TEST(PenSamples, ListRules) {
    // Only the three values the list rules look at vary; the rest is the same valid contact
    // sample.
    auto sample = [](uint64_t sequence, uint64_t at, SampleOrigin origin) {
        SampleFields f;
        f.sequence = sequence;
        f.capturedAt = at;
        f.origin = origin;
        return f.build();
    };
    const auto m = SampleOrigin::measured;
    const auto p = SampleOrigin::predicted;
    std::vector<WirePenSample> seventeen;
    // The timestamps are all 0, which is allowed, so the count is the only fault.
    for (uint64_t i = 1; i <= 17; ++i)
        seventeen.push_back(sample(i, 0, m));

    // The braces matter: with parentheses the statement would declare a variable named seventeen
    // and build nothing from the list.
    EXPECT_EQ(failure([&] { PenSamples{seventeen}; }), countError("samples", 17, 1, 16));
    EXPECT_EQ(failure([] { PenSamples({}); }), countError("samples", 0, 1, 16));
    EXPECT_EQ(failure([&] {
                  PenSamples({sample(2, 0, m), sample(2, 0, m)});
              }),
              inconsistent("sample sequences must strictly increase"));
    EXPECT_EQ(failure([&] {
                  PenSamples({sample(1, 5, m), sample(2, 4, m)});
              }),
              inconsistent("sample timestamps must not decrease"));
    EXPECT_EQ(failure([&] { PenSamples({sample(1, 5, m), sample(2, 5, m)}); }), std::nullopt);
    EXPECT_EQ(failure([&] {
                  PenSamples({sample(1, 0, m), sample(2, 0, p), sample(3, 0, p)});
              }),
              std::nullopt);
    EXPECT_EQ(failure([&] {
                  // Sequence and time are in order, so only the change from predicted back to
                  // measured is at fault.
                  PenSamples({sample(1, 0, p), sample(2, 0, m)});
              }),
              inconsistent("measured sample after a predicted one"));
}

TEST(PenSamples, TransitionsDecideTheLane) {
    SampleFields moved;
    SampleFields moved2;
    moved2.sequence = 2;
    EXPECT_FALSE(PenSamples({moved.build(), moved2.build()}).containsTransition());
    moved2.phase = PencilPhase::contactEnded;
    // One ended contact among the samples is enough.
    EXPECT_TRUE(PenSamples({moved.build(), moved2.build()}).containsTransition());
    EXPECT_TRUE(isTransition(PencilPhase::cancelled));
    EXPECT_FALSE(isTransition(PencilPhase::hover));
}

TEST(PenSamples, DecoderRefusals) {
    struct Case {
        const char* what;
        Bytes bytes;
        WireError expected;
    };
    auto with = [](std::function<void(WireSample&)> change) {
        WireSample s;
        change(s);
        return s.message();
    };
    // Seventeen samples are announced but one follows: an error about the count, not about missing
    // bytes, shows that the count is checked before the samples are read.
    Bytes seventeen{17};
    WireSample{}.put(seventeen);
    Bytes trailingShort = WireSample{}.message();
    // Removing the last byte leaves half of hoverDistance, the final field, so the error names it.
    trailingShort.pop_back();
    const Case cases[] = {
        {"count 0", {0}, countError("samples", 0, 1, 16)},
        {"count 17 before any sample", seventeen, countError("samples", 17, 1, 16)},
        {"short sample", trailingShort, truncated("hoverDistance")},
        {"phase 5", with([](WireSample& s) { s.phase = 5; }), unknownEnum("phase", 5)},
        {"flags 0x08", with([](WireSample& s) { s.flags = 0x08; }), unknownEnum("sampleFlags", 8)},
        {"estimated 32", with([](WireSample& s) { s.estimated = 32; }),
         unknownEnum("estimated", 32)},
        {"expecting 32", with([](WireSample& s) { s.expecting = 32; }),
         unknownEnum("expectingUpdate", 32)},
        {"roll without its flag", with([](WireSample& s) { s.roll = 1; }),
         inconsistent("absent optional field is not zero")},
        {"hover distance without its flag", with([](WireSample& s) { s.hoverDistance = 1; }),
         inconsistent("absent optional field is not zero")},
        {"cancel with stroke and sequence 0", with([](WireSample& s) {
             // Sequence 0 is wrong too, but the decoder refuses the stroke of a cancelled sample
             // first. For a contact without a stroke, the constructor reports the sequence first.
             s.phase = 4;
             s.stroke = 9;
             s.sequence = 0;
         }),
         inconsistent("hover and cancel carry no stroke id")},
        {"sequence 0", with([](WireSample& s) { s.sequence = 0; }), outOfRange("sampleSequence")},
        {"contact with stroke 0", with([](WireSample& s) { s.stroke = 0; }),
         inconsistent("contact phases need a non-zero stroke id")},
        {"expecting outside estimated", with([](WireSample& s) {
             // Both bits are known, so the unknown-bit checks pass and the subset rule decides.
             s.estimated = 1;
             s.expecting = 2;
         }),
         inconsistent("expectingUpdate must be a subset of known estimated properties")},
        {"hover with pressure", with([](WireSample& s) {
             // The stroke is cleared so that the default pressure of 3 is the remaining fault.
             s.phase = 0;
             s.stroke = 0;
         }),
         inconsistent("hover samples carry no pressure")},
        {"predicted begin", with([](WireSample& s) {
             s.phase = 1;
             s.flags = 1;
         }),
         inconsistent("a predicted sample cannot be a contact transition")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeFailure<PenSamples>(c.bytes), c.expected) << c.what;

    // Two samples out of order fail as a list, after each decoded on its own.
    Bytes pair{2};
    // Both copies have sequence 1, and equal is not increasing.
    WireSample{}.put(pair);
    WireSample{}.put(pair);
    EXPECT_EQ(decodeFailure<PenSamples>(pair),
              inconsistent("sample sequences must strictly increase"));
}

TEST(WirePenSample, BecomesAPencilSample) {
    SampleFields f;
    f.position = {UnitValue32::fullScale(), UnitValue32::zero()};
    f.pressure = UnitValue16::fullScale();
    // Full scale, 65535, is a right angle for altitude, while a turn divides into 65536 steps:
    // 32768 is exactly half a turn, or pi, and 16384 a quarter, or pi / 2.
    f.altitude = Altitude16{65535};
    f.azimuth = Turn16{32768};
    f.roll = Turn16{16384};
    Uuid session;
    session.bytes.fill(3);
    const PencilSample sample = f.build().pencilSample(session);
    EXPECT_EQ(sample, PencilSample(session, 7, 1, 1000, PencilPhase::contactMoved,
                                   NormalizedPoint(1, 0), 1.0, std::numbers::pi / 2,
                                   std::numbers::pi, std::numbers::pi / 2, std::nullopt));

    const PencilSample hovering = hover().build().pencilSample(session);
    EXPECT_EQ(hovering.strokeID(), std::nullopt);
    // hover set the distance to 500; the floating-point divisor keeps the quotient from becoming
    // an integer 0.
    EXPECT_DOUBLE_EQ(*hovering.hoverDistance(), 500 / 65535.0);
}

TEST(PenPropertyUpdate, ConstructionDerivesUpdatedAndChecksInOrder) {
    // The updated set isn't passed in: it follows from which optionals are present, and here that
    // is roll alone.
    const PenPropertyUpdate rollOnly(4, std::nullopt, EP{}, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, Turn16{9});
    EXPECT_EQ(rollOnly.updated(), EP::roll());
    expectRoundTrip(rollOnly);
    // The other four properties arrive while roll is still awaited, so the two sets stay apart.
    expectRoundTrip(PenPropertyUpdate(4, 8, EP::roll(), SurfacePoint{}, UnitValue16{1},
                                      Altitude16{2}, Turn16{3}, std::nullopt));

    // Sequence, stroke and the missing properties are all wrong here. The next two cases mend them
    // one at a time, which shows the order of the checks.
    EXPECT_EQ(failure([] {
                  PenPropertyUpdate(0, 0, EP{}, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt);
              }),
              outOfRange("sampleSequence"));
    EXPECT_EQ(failure([] {
                  PenPropertyUpdate(1, 0, EP{}, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt);
              }),
              outOfRange("strokeID"));
    // An absent stroke is accepted where a stroke of 0 isn't.
    EXPECT_EQ(failure([] {
                  PenPropertyUpdate(1, std::nullopt, EP{}, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt);
              }),
              inconsistent("an update must carry at least one property"));
    EXPECT_EQ(failure([] {
                  PenPropertyUpdate(1, std::nullopt, EP::pressure(), std::nullopt, UnitValue16{},
                                    std::nullopt, std::nullopt, std::nullopt);
              }),
              inconsistent("an updated property cannot still be expected"));
    // 0x40 doesn't overlap with pressure; an unknown expected bit is refused with the same
    // message.
    EXPECT_EQ(failure([] {
                  PenPropertyUpdate(1, std::nullopt, EP{0x40}, std::nullopt, UnitValue16{},
                                    std::nullopt, std::nullopt, std::nullopt);
              }),
              inconsistent("an updated property cannot still be expected"));
}

TEST(PenPropertyUpdate, WireForm) {
    auto update = [](uint64_t sequence, uint8_t updated, uint8_t still, uint32_t x, uint32_t y,
                     uint16_t roll) {
        // The bytes add up to 8 + 8 + 2 + 8 + 8 = 34. The stroke is written as 0, which stands for
        // no stroke.
        Bytes b;
        put64(b, sequence);
        put64(b, 0);
        put8(b, updated);
        put8(b, still);
        put32(b, x);
        put32(b, y);
        put16(b, 0);
        put16(b, 0);
        put16(b, 0);
        put16(b, roll);
        return b;
    };
    // Bit 0x08 marks the position as updated, so its zeros are a real position, the origin, and
    // not an absent one.
    const Bytes origin = update(3, 0x08, 0, 0, 0, 0);
    ASSERT_EQ(origin.size(), maxPayloadBytes(MessageType::penPropertyUpdate));
    EXPECT_EQ(decoded<PenPropertyUpdate>(origin).position(), SurfacePoint{});

    EXPECT_EQ(decodeFailure<PenPropertyUpdate>(update(3, 0, 0, 0, 7, 0)),
              inconsistent("a property that was not updated must be zero"));
    // The sequence is 0 as well, but the stray value is reported first.
    EXPECT_EQ(decodeFailure<PenPropertyUpdate>(update(0, 0, 0, 0, 7, 0)),
              inconsistent("a property that was not updated must be zero"));
    EXPECT_EQ(decodeFailure<PenPropertyUpdate>(update(0, 0x10, 0, 0, 0, 1)),
              outOfRange("sampleSequence"));
    EXPECT_EQ(decodeFailure<PenPropertyUpdate>(update(3, 0, 0, 0, 0, 0)),
              inconsistent("an update must carry at least one property"));
    EXPECT_EQ(decodeFailure<PenPropertyUpdate>(update(3, 0x10, 0x10, 0, 0, 1)),
              inconsistent("an updated property cannot still be expected"));
    EXPECT_EQ(decodeFailure<PenPropertyUpdate>(update(3, 0x20, 0, 0, 0, 0)),
              unknownEnum("updated", 0x20));
    // 0x21 has the unknown bit 0x20, and the error carries the whole byte rather than that bit
    // alone.
    EXPECT_EQ(decodeFailure<PenPropertyUpdate>(update(3, 0x10, 0x21, 0, 0, 0)),
              unknownEnum("stillExpecting", 0x21));
    Bytes shortUpdate = update(3, 0x10, 0, 0, 0, 1);
    shortUpdate.pop_back();
    EXPECT_EQ(decodeFailure<PenPropertyUpdate>(shortUpdate), truncated("roll"));
}
