/*
 * Checks the values encoded events are built from: field numbers, typed field lookup, the texts of
 * the enums, the standard tablet identity and the scroll phases. The tests share no state, and
 * several check that a parser refuses a near miss as well as accepting the right value.
 */
#include "PenInputCore/EncodedEvent.h"
#include "PenInputCore/ScrollWheelInput.h"
#include "PenInputCore/TabletIdentity.h"

#include <gtest/gtest.h>

#include <set>

using namespace vellox::probe;

TEST(ProbeField, RawValuesAreExactlyTheWrittenFields) {
    // A set, so two fields sharing a number would leave fewer than 28 entries.
    std::set<uint32_t> raws;
    for (ProbeField field : allProbeFields) {
        raws.insert(static_cast<uint32_t>(field));
        EXPECT_EQ(probeFieldFromRaw(static_cast<uint32_t>(field)), field);
    }
    EXPECT_EQ(raws.size(), 28u);
    // Covers the gaps as well: a number parses exactly when a listed field has it.
    for (uint32_t raw = 0; raw < 200; ++raw) {
        EXPECT_EQ(probeFieldFromRaw(raw).has_value(), raws.count(raw) == 1) << raw;
    }
    EXPECT_EQ(probeFieldFromRaw(17), std::nullopt);  // tablet z: never written
    EXPECT_EQ(probeFieldFromRaw(42), ProbeField::eventSourceUserData);
}

TEST(EncodedEvent, TypedFieldLookup) {
    // Pressure is stored twice, as an integer and as a double, so a lookup must match the type as
    // well as the field and not stop at the first entry of that field.
    EncodedEvent event{EncodedEventKind::keyDown,
                       {},
                       {{ProbeField::keyboardEventKeycode, 6.0},
                        {ProbeField::mouseEventPressure, int64_t{1}},
                        {ProbeField::mouseEventPressure, 0.5},
                        {ProbeField::eventSourceUserData, eventSourceMarker}},
                       std::nullopt,
                       std::nullopt,
                       std::nullopt};
    // The field is present but holds a double; 6.0 is not converted to an integer.
    EXPECT_EQ(event.integerValue(ProbeField::keyboardEventKeycode), std::nullopt);
    EXPECT_EQ(event.doubleValue(ProbeField::keyboardEventKeycode), 6.0);
    EXPECT_EQ(event.integerValue(ProbeField::mouseEventPressure), 1);
    EXPECT_EQ(event.doubleValue(ProbeField::mouseEventPressure), 0.5);
    EXPECT_EQ(event.integerValue(ProbeField::eventSourceUserData), 0x56454C4C4F58);
    EXPECT_EQ(event.integerValue(ProbeField::tabletEventPointX), std::nullopt);

    // Integer 1 and double 1.0 are different values.
    EXPECT_NE(FieldValue(int64_t{1}), FieldValue(1.0));
    EncodedEvent other = event;
    // Still the number 6, but now an integer, which is enough to make the events unequal.
    other.fields[0].value = int64_t{6};
    EXPECT_NE(event, other);
}

TEST(EncodedEvent, RawTexts) {
    for (EncodedEventKind kind : allEncodedEventKinds) {
        EXPECT_EQ(encodedEventKindFromRaw(rawValue(kind)), kind);
    }
    EXPECT_EQ(rawValue(EncodedEventKind::leftMouseDragged), "leftMouseDragged");
    // Matching is case-sensitive: the capital L is refused.
    EXPECT_EQ(encodedEventKindFromRaw("LeftMouseDown"), std::nullopt);
    EXPECT_EQ(rawValue(ProbeOutputMode::plainMouse), "plainMouse");
    EXPECT_EQ(probeOutputModeFromRaw("tablet"), ProbeOutputMode::tablet);
    EXPECT_EQ(probeOutputModeFromRaw("mouse"), std::nullopt);
    EXPECT_EQ(rawValue(ProximityStyle::tabletProximityEvent), "tabletProximityEvent");
    EXPECT_EQ(proximityStyleFromRaw("mouseSubtype"), ProximityStyle::mouseSubtype);
}

TEST(TabletIdentity, StandardIdentityAndCapabilities) {
    // 1 + 2 + 4 + 64 + 128 + 256 + 1024 + 8192 = 9671, or 0x25C7.
    EXPECT_EQ(tabletCapabilityMask, 0x25C7u);
    const TabletIdentity& id = TabletIdentity::standard;
    EXPECT_EQ(id.vendorID, 0);
    EXPECT_EQ(id.pointerID, 1);
    EXPECT_EQ(id.deviceID, 0x5650);
    EXPECT_EQ(id.systemTabletID, 1);
    EXPECT_EQ(id.pointerSerialNumber, 1u);
    EXPECT_EQ(id.uniqueID, 0x56454C4C4F58u);
}

TEST(ScrollWheelInput, PhasesFromRaw) {
    // The two phase types number ended differently, 4 for scroll and 3 for momentum, and each
    // parser refuses the other's number.
    EXPECT_EQ(scrollPhaseFromRaw(3), std::nullopt);
    EXPECT_EQ(scrollPhaseFromRaw(4), ScrollPhase::ended);
    EXPECT_EQ(scrollPhaseFromRaw(0), ScrollPhase::none);
    EXPECT_EQ(scrollPhaseFromRaw(-1), std::nullopt);
    EXPECT_EQ(momentumPhaseFromRaw(3), MomentumPhase::ended);
    EXPECT_EQ(momentumPhaseFromRaw(4), std::nullopt);
    ScrollWheelInput a{{1, 2}, -3, 4, ScrollPhase::began, MomentumPhase::none};
    ScrollWheelInput b = a;
    b.momentum = MomentumPhase::began;
    EXPECT_NE(a, b);
}
