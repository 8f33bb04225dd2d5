/*
 * Checks the pencil sample's two ways in, which differ on purpose. The constructor enforces the
 * stroke and range rules and throws a validation error, while reading JSON refuses only text it
 * can't turn into a sample and keeps values that break those rules. The tests start from one valid
 * set of fields and change a few at a time, so a refusal can be traced to the change. JSON text is
 * compared exactly, because key order and absent keys are part of the format.
 */
#include "TabletProtocol/PencilSample.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

using namespace vellox::protocol;
using vellox::platform::Uuid;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const Uuid session{{0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A,
                    0x3E, 0x6E, 0x5F}};

// The defaults form an accepted sample, so a case names only what it changes. A case that moves to
// a hover or cancelled phase must also clear the stroke to be accepted.
struct Fields {
    std::optional<uint64_t> stroke = 3;
    PencilPhase phase = PencilPhase::contactMoved;
    double pressure = 0.5;
    double altitude = 1.0;
    double azimuth = 0.25;
    std::optional<double> roll = std::nullopt;
    std::optional<double> hover = std::nullopt;
};

PencilSample make(const Fields& f) {
    return PencilSample(session, f.stroke, 41, 123'456'789'012, f.phase, NormalizedPoint(0.25, 1),
                        f.pressure, f.altitude, f.azimuth, f.roll, f.hover);
}

// Returns a copy of the validation error, or nothing if construction succeeds. Another exception
// type passes through and fails the test.
std::optional<ProtocolValidationError> refusal(const Fields& f) {
    try {
        make(f);
        return std::nullopt;
    } catch (const ProtocolValidationError& error) {
        return error;
    }
}

// Counts only the coding error as a refusal; a validation error thrown while reading JSON would
// escape and fail the test.
bool jsonRefused(const std::string& text) {
    try {
        PencilSample::fromJSON(text);
        return false;
    } catch (const PencilSampleCodingError&) {
        return true;
    }
}

}  // namespace

TEST(PencilSampleTest, Rules) {
    using E = ProtocolValidationError;
    struct Case {
        const char* name;
        Fields fields;
        std::optional<E> expected;
    };
    // Three rows carry a second fault to fix the order of checks: stroke before pressure, pressure
    // before altitude, altitude before azimuth. Angles need only be finite, so an altitude of 10
    // passes, while pressure and hover distance must lie within 0 to 1 with both ends allowed for
    // pressure.
    const Case cases[] = {
        {"moved without stroke", {.stroke = std::nullopt, .pressure = kNaN}, E::strokeRequired()},
        {"cancelled with stroke",
         {.stroke = 1, .phase = PencilPhase::cancelled},
         E::strokeForbidden()},
        {"hover with stroke", {.stroke = 1, .phase = PencilPhase::hover}, E::strokeForbidden()},
        {"pressure NaN", {.pressure = kNaN}, E::nonFiniteValue("pressure")},
        {"pressure 1.01",
         {.pressure = 1.01, .altitude = kInf},
         E::valueOutsideUnitInterval("pressure")},
        {"altitude inf", {.altitude = kInf, .azimuth = kNaN}, E::nonFiniteValue("altitudeAngle")},
        {"azimuth NaN", {.azimuth = kNaN}, E::nonFiniteValue("azimuthAngle")},
        {"roll inf", {.roll = -kInf}, E::nonFiniteValue("rollAngle")},
        {"hover NaN", {.hover = kNaN}, E::nonFiniteValue("hoverDistance")},
        {"hover 1.5", {.hover = 1.5}, E::valueOutsideUnitInterval("hoverDistance")},
        {"pressure 0", {.pressure = 0}, std::nullopt},
        {"pressure 1", {.pressure = 1}, std::nullopt},
        {"altitude 10", {.altitude = 10}, std::nullopt},
        {"hover without stroke",
         {.stroke = std::nullopt, .phase = PencilPhase::hover},
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.fields), c.expected) << c.name;
    }
}

TEST(PencilSampleTest, JsonKeepsKeyOrderAndLeavesOutAbsentKeys) {
    const PencilSample hover = make({.stroke = std::nullopt, .phase = PencilPhase::hover});
    // The hover sample has no stroke, roll or hover distance, and the text has no such keys rather
    // than null values. Whole doubles keep a decimal point, as in 1.0.
    EXPECT_EQ(hover.json(), "{\"sessionID\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\","
                            "\"sequence\":41,\"timestampNanoseconds\":123456789012,"
                            "\"phase\":\"hover\",\"point\":{\"x\":0.25,\"y\":1.0},"
                            "\"pressure\":0.5,\"altitudeAngle\":1.0,\"azimuthAngle\":0.25}");
    EXPECT_EQ(PencilSample::fromJSON(hover.json()), hover);

    // UINT64_MAX has no exact double, so a reader that went through floating point would change
    // it. The fractions must likewise come back bit for bit for the equality below to hold.
    const PencilSample full =
        PencilSample(session, UINT64_MAX, UINT64_MAX, 0, PencilPhase::contactEnded,
                     NormalizedPoint(0.1, 0.7), 0.123456789012345, -3.5, 1e-300, 0.1, 0.3);
    const std::string text = full.json();
    EXPECT_NE(text.find("\"strokeID\":18446744073709551615"), std::string::npos);
    EXPECT_LT(text.find("\"rollAngle\""), text.find("\"hoverDistance\""));
    EXPECT_EQ(PencilSample::fromJSON(text), full);
}

TEST(PencilSampleTest, DecodingKeepsWhatTheTextSays) {
    // A hover sample with a stroke and a pressure of 2 breaks the rules but is what was sent.
    const std::string text =
        "{\"extra\":[1,2],\"sessionID\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\",\"strokeID\":9,"
        "\"sequence\":1,\"timestampNanoseconds\":2,\"phase\":\"hover\",\"point\":{\"y\":3,\"x\":-1}"
        ","
        "\"pressure\":2,\"altitudeAngle\":0,\"azimuthAngle\":0,\"rollAngle\":null}";
    const PencilSample sample = PencilSample::fromJSON(text);
    EXPECT_EQ(sample.sessionID(), session);
    EXPECT_EQ(sample.strokeID(), 9u);
    EXPECT_EQ(sample.pressure(), 2);
    EXPECT_EQ(sample.point().x(), -1);
    EXPECT_EQ(sample.point().y(), 3);
    EXPECT_FALSE(sample.rollAngle());
}

TEST(PencilSampleTest, JsonRefusals) {
    const std::string good = make({}).json();
    // Without this check, a reader that refused everything would pass all the cases below.
    ASSERT_FALSE(jsonRefused(good));
    // The text to replace must occur in the good sample: if find returns npos, replace throws
    // out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each text has one fault: wrong case in a phase or key, a negative or fractional sequence, a
    // quoted number, a broken identifier, a point without x, a missing last brace, or no object at
    // all.
    const std::string cases[] = {
        replaced("\"contactMoved\"", "\"ContactMoved\""),
        replaced("\"phase\"", "\"Phase\""),
        replaced("\"sequence\":41", "\"sequence\":-41"),
        replaced("\"sequence\":41", "\"sequence\":41.5"),
        replaced("\"pressure\":0.5", "\"pressure\":\"0.5\""),
        replaced("E621E1F8-", "E621E1F8+"),
        replaced("{\"x\":0.25,", "{"),
        good.substr(0, good.size() - 1),
        "[]",
        "",
    };
    for (const std::string& text : cases) {
        EXPECT_TRUE(jsonRefused(text)) << text;
    }
    EXPECT_EQ(pencilPhaseFromRaw("contactBegan"), PencilPhase::contactBegan);
    EXPECT_FALSE(pencilPhaseFromRaw("Hover"));
}
