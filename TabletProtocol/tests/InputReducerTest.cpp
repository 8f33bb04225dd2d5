/*
 * Tests two pieces that judge incoming pen data. InputReducer checks a sample's session, then its
 * sequence, then whether its phase fits the open stroke, and remembers the last sequence, the
 * stroke and the latest sample. CorrectionWindow remembers recent samples that still expect better
 * values and decides whether a later update may be applied. Both depend on the calls made before,
 * so the steps inside a test cannot be reordered.
 */
#include "TabletProtocol/InputReducer.h"

#include <gtest/gtest.h>

using namespace vellox::protocol;
using vellox::platform::Uuid;

namespace {

Uuid session(uint8_t tag) {
    Uuid id;
    id.bytes.fill(tag);
    return id;
}

const Uuid S = session(1);

PencilSample sample(uint64_t sequence, PencilPhase phase, std::optional<uint64_t> stroke,
                    const Uuid& id = S) {
    // Pressure is above zero only for phases that count as contact, so that it agrees with the
    // phase.
    return PencilSample(id, stroke, sequence, sequence * 1000, phase, NormalizedPoint(0.5, 0.5),
                        isContact(phase) ? 0.5 : 0.0, 1.0, 0.0, std::nullopt, std::nullopt);
}

using D = SampleDisposition;
using P = PencilPhase;
using EP = EstimatedProperties;

WirePenSample expecting(uint64_t sequence, EP expected, std::optional<uint64_t> stroke = 3,
                        SampleOrigin origin = SampleOrigin::measured) {
    // The expected set is passed twice, as two separate properties of the sample. The tests vary
    // only this set, the stroke and the origin.
    return WirePenSample(sequence, stroke, {sequence}, PencilPhase::contactMoved, origin, expected,
                         expected, SurfacePoint{}, UnitValue16{1}, Altitude16{}, Turn16{},
                         std::nullopt, std::nullopt);
}

PenPropertyUpdate updating(uint64_t sequence, EP properties, std::optional<uint64_t> stroke = 3) {
    // An update names its properties by carrying a value for them, so a value is filled in exactly
    // where the set has the property. The values are defaults, as the tests look only at which are
    // present.
    auto opt = [&](EP p) { return properties.contains(p); };
    return PenPropertyUpdate(sequence, stroke, EP{},
                             opt(EP::position()) ? std::optional(SurfacePoint{}) : std::nullopt,
                             opt(EP::pressure()) ? std::optional(UnitValue16{}) : std::nullopt,
                             opt(EP::altitude()) ? std::optional(Altitude16{}) : std::nullopt,
                             opt(EP::azimuth()) ? std::optional(Turn16{}) : std::nullopt,
                             opt(EP::roll()) ? std::optional(Turn16{}) : std::nullopt);
}

}  // namespace

TEST(InputReducer, SessionThenOrderThenStroke) {
    InputReducer reducer(S);
    // The first sample may start at any sequence, here 7. After that an equal or lower one is
    // stale.
    EXPECT_EQ(reducer.reduce(sample(7, P::hover, std::nullopt)), D::accepted);
    EXPECT_EQ(reducer.reduce(sample(7, P::hover, std::nullopt)), D::stale);
    EXPECT_EQ(reducer.reduce(sample(3, P::contactBegan, 1)), D::stale);
    // Sequence 2 is also behind 7, so the result shows that the session is judged before the
    // order. The last sequence stays at 7, untouched by refused samples.
    EXPECT_EQ(reducer.reduce(sample(2, P::hover, std::nullopt, session(2))), D::wrongSession);
    EXPECT_EQ(reducer.lastSequence(), 7u);
}

TEST(InputReducer, StrokesOpenAndCloseInOrder) {
    InputReducer reducer(S);
    // A refused step leaves the open stroke as it was: while 5 is open, moving 6, hovering or
    // beginning 9 changes nothing. Cancelling needs no stroke id and is accepted even with nothing
    // open, as in step 10, whereas ending stroke 5 a second time is refused.
    const struct {
        uint64_t sequence;
        P phase;
        std::optional<uint64_t> stroke;
        D expected;
        std::optional<uint64_t> activeAfter;
    } steps[] = {
        {1, P::contactBegan, 5, D::accepted, 5},
        {2, P::contactMoved, 6, D::invalidTransition, 5},
        {3, P::contactMoved, 5, D::accepted, 5},
        {4, P::hover, std::nullopt, D::invalidTransition, 5},
        {5, P::contactBegan, 9, D::invalidTransition, 5},
        {6, P::contactEnded, 5, D::accepted, std::nullopt},
        {7, P::contactEnded, 5, D::invalidTransition, std::nullopt},
        {8, P::contactBegan, 8, D::accepted, 8},
        {9, P::cancelled, std::nullopt, D::accepted, std::nullopt},
        {10, P::cancelled, std::nullopt, D::accepted, std::nullopt},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(reducer.reduce(sample(step.sequence, step.phase, step.stroke)), step.expected)
            << step.sequence;
        EXPECT_EQ(reducer.activeStrokeID(), step.activeAfter) << step.sequence;
    }
    EXPECT_EQ(reducer.latestSample(), sample(10, P::cancelled, std::nullopt));

    reducer.reduce(sample(11, P::contactBegan, 4));
    // Forgets the stroke but keeps the sequence. The hover at 12 is accepted only because the
    // stroke is gone; step 4 above shows it refused while one is open.
    reducer.dropActiveStroke();
    EXPECT_EQ(reducer.lastSequence(), 11u);
    EXPECT_EQ(reducer.reduce(sample(12, P::hover, std::nullopt)), D::accepted);
}

TEST(CorrectionWindow, ClampsItsCapacityAndKeepsTheNewest) {
    // The capacity is held between 1 and 1024, and is 64 when none is given.
    EXPECT_EQ(CorrectionWindow(0).capacity(), 1);
    EXPECT_EQ(CorrectionWindow(5000).capacity(), 1024);
    EXPECT_EQ(CorrectionWindow().capacity(), 64);

    // With room for two, the third sample pushes out the first, leaving 2 and 3.
    CorrectionWindow window(2);
    for (uint64_t s = 1; s <= 3; ++s)
        window.expect(expecting(s, EP::pressure()));
    // Predicted samples and samples expecting nothing are not remembered.
    window.expect(expecting(4, EP::pressure(), 3, SampleOrigin::predicted));
    window.expect(expecting(5, EP{}));
    // Had 4 or 5 been stored, entry 2 would have been pushed out. An update for the lost sample 1
    // is told apart from one that merely was not expected.
    ASSERT_EQ(window.entries().size(), 2u);
    EXPECT_EQ(window.entries()[0].sequence, 2u);
    EXPECT_EQ(window.apply(updating(1, EP::pressure())), CorrectionWindow::Outcome::outsideWindow);
}

TEST(CorrectionWindow, UpdatesSpendWhatWasExpected) {
    using O = CorrectionWindow::Outcome;
    CorrectionWindow window;
    window.expect(expecting(10, EP::pressure() | EP::altitude()));
    // The stroke has to match too: sample 10 belongs to stroke 3, so neither stroke 4 nor a
    // missing stroke will do.
    EXPECT_EQ(window.apply(updating(10, EP::pressure(), 4)), O::notExpected);
    EXPECT_EQ(window.apply(updating(10, EP::pressure(), std::nullopt)), O::notExpected);
    // Roll was not expected, so the whole update is refused. Nothing is spent by that, which is
    // why pressure alone still applies on the next line.
    EXPECT_EQ(window.apply(updating(10, EP::pressure() | EP::roll())), O::notExpected);
    EXPECT_EQ(window.apply(updating(10, EP::pressure())), O::apply);
    // Applying pressure removes it from the expected set, so the same update cannot be applied
    // twice.
    EXPECT_EQ(window.entries().at(0).expecting, EP::altitude());
    EXPECT_EQ(window.apply(updating(10, EP::pressure())), O::notExpected);
    EXPECT_EQ(window.apply(updating(10, EP::altitude())), O::apply);
    // Once the last expected property is spent the entry goes, and a repeat then gives
    // outsideWindow where it gave notExpected before.
    EXPECT_TRUE(window.entries().empty());
    EXPECT_EQ(window.apply(updating(10, EP::altitude())), O::outsideWindow);
}
