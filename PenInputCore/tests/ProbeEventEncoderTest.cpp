/*
 * Compares encoded events with complete expected values: kind, position, field list, flags,
 * Unicode units and scroll distance. Whole events are compared, so the order of the fields counts,
 * and the helpers assemble the lists in the order in which the encoder writes them. The encoder is
 * built anew for each use from a tablet identity, an output mode and a proximity style, and it
 * only returns values, so the tests need no desktop to post to.
 */
#include "PenInputCore/ProbeEventEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellox::probe;
using vellox::protocol::KeyModifiers;

namespace {

using F = ProbeField;
using K = EncodedEventKind;
using Fields = std::vector<FieldAssignment>;

// The same number appears in two places: as the user data that closes the field lists, and as the
// vendor's unique ID in the proximity fields.
constexpr int64_t marker = 0x56454C4C4F58;

// The fractions are exact in binary, so the events can be compared without a tolerance. Screen and
// tablet positions differ, so mixing them up shows at once.
PenSample sample(double pressure = 0.5, double rotation = 30) {
    return PenSample({100.5, 200.25}, {1000, 2000}, pressure, Tilt(0.25, -0.5), rotation);
}

// The explicit int64_t matters, because a field holds either an integer or a double and the two do
// not compare equal. Pressure is expected twice, once in the mouse field and once in the tablet
// field. The buttons value is a bit mask: 1 for the primary button, 2 for the secondary one and 0
// for none.
Fields penFields(int64_t buttons, double pressure, double rotation = 30) {
    return {{F::mouseEventSubtype, int64_t{1}},    {F::mouseEventPressure, pressure},
            {F::tabletEventPointX, int64_t{1000}}, {F::tabletEventPointY, int64_t{2000}},
            {F::tabletEventPointButtons, buttons}, {F::tabletEventPointPressure, pressure},
            {F::tabletEventTiltX, 0.25},           {F::tabletEventTiltY, -0.5},
            {F::tabletEventRotation, rotation},    {F::tabletEventDeviceID, int64_t{0x5650}}};
}

Fields concat(std::initializer_list<Fields> parts) {
    Fields all;
    // The parts are joined in the order given, without sorting or removing duplicates, because the
    // expected list has to match field by field.
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Fields markerField{{F::eventSourceUserData, marker}};

ProbeEventEncoder encoder(ProbeOutputMode mode = ProbeOutputMode::tablet,
                          ProximityStyle style = ProximityStyle::tabletProximityEvent) {
    return ProbeEventEncoder{TabletIdentity::standard, mode, style};
}

}  // namespace

TEST(ProbeEventEncoder, PenActionsInTabletMode) {
    struct Case {
        ProbeAction action;
        K kind;
        Fields fields;
    };
    // A drag names its button but has no click state. Down and up need both, and a hover has
    // neither.
    const Fields button{{F::mouseEventButtonNumber, int64_t{0}}};
    const Fields click{{F::mouseEventButtonNumber, int64_t{0}},
                       {F::mouseEventClickState, int64_t{1}}};
    // The sample's pressure of 0.5 is passed on even for hover and up. The encoder does not zero
    // it for pen actions, so whoever builds the sample has to. Only down and drag set the button
    // bit.
    const Case cases[] = {
        {ProbeAction::hover, K::mouseMoved, concat({penFields(0, 0.5), markerField})},
        {ProbeAction::down, K::leftMouseDown, concat({click, penFields(1, 0.5), markerField})},
        {ProbeAction::drag, K::leftMouseDragged, concat({button, penFields(1, 0.5), markerField})},
        {ProbeAction::up, K::leftMouseUp, concat({click, penFields(0, 0.5), markerField})},
    };
    for (const auto& c : cases) {
        auto event = encoder().encode(ProbeEvent(c.action, sample(), PenPointer::pen));
        ASSERT_TRUE(event) << rawValue(c.action);
        EXPECT_EQ(*event, (EncodedEvent{c.kind, {100.5, 200.25}, c.fields, {}, {}, {}}))
            << rawValue(c.action);
    }
    auto drag = encoder().encode(ProbeEvent(ProbeAction::drag, sample(), PenPointer::pen));
    // One button number, ten pen fields and the marker.
    EXPECT_EQ(drag->fields.size(), 12u);
}

TEST(ProbeEventEncoder, PlainMouseModeHasNoPenFieldsAndNoProximity) {
    auto plain = encoder(ProbeOutputMode::plainMouse);
    // Without tablet data there is nothing to say about proximity, so the answer is no event at
    // all rather than an empty one, and the caller has to handle that.
    EXPECT_EQ(plain.encode(ProbeEvent(ProbeAction::proximityEnter, sample(), PenPointer::pen)),
              std::nullopt);
    EXPECT_EQ(plain.encode(ProbeEvent(ProbeAction::proximityExit, sample(), PenPointer::eraser)),
              std::nullopt);
    auto hover = plain.encode(ProbeEvent(ProbeAction::hover, sample(), PenPointer::pen));
    EXPECT_EQ(hover->kind, K::mouseMoved);
    EXPECT_EQ(hover->fields, markerField);
    // The click fields and the marker remain, so the click still works as a normal mouse click;
    // only the ten pen fields are gone.
    auto down = plain.encode(ProbeEvent(ProbeAction::down, sample(), PenPointer::pen));
    EXPECT_EQ(down->fields, (Fields{{F::mouseEventButtonNumber, int64_t{0}},
                                    {F::mouseEventClickState, int64_t{1}},
                                    {F::eventSourceUserData, marker}}));
}

TEST(ProbeEventEncoder, ProximityInBothStyles) {
    // These fields are the same for both styles and both pointers. The device ID equals the one in
    // penFields, which is how macOS applications match pen events to the tool that entered.
    Fields identity{{F::tabletProximityEventVendorID, int64_t{0}},
                    {F::tabletProximityEventTabletID, int64_t{0}},
                    {F::tabletProximityEventPointerID, int64_t{1}},
                    {F::tabletProximityEventDeviceID, int64_t{0x5650}},
                    {F::tabletProximityEventSystemTabletID, int64_t{1}},
                    {F::tabletProximityEventVendorPointerType, int64_t{0}},
                    {F::tabletProximityEventVendorPointerSerialNumber, int64_t{1}},
                    {F::tabletProximityEventVendorUniqueID, marker},
                    {F::tabletProximityEventCapabilityMask, int64_t{0x25C7}}};
    auto enter =
        encoder().encode(ProbeEvent(ProbeAction::proximityEnter, sample(), PenPointer::pen));
    // What varies comes after the identity: pointer type 1 for the pen, or 3 for the eraser below,
    // then 1 for entering or 0 for leaving.
    EXPECT_EQ(*enter, (EncodedEvent{K::tabletProximity,
                                    {100.5, 200.25},
                                    concat({identity,
                                            {{F::tabletProximityEventPointerType, int64_t{1}},
                                             {F::tabletProximityEventEnterProximity, int64_t{1}}},
                                            markerField}),
                                    {},
                                    {},
                                    {}}));

    // An eraser leaving, as a mouse-moved event with the proximity subtype first.
    auto exit = encoder(ProbeOutputMode::tablet, ProximityStyle::mouseSubtype)
                    .encode(ProbeEvent(ProbeAction::proximityExit, sample(), PenPointer::eraser));
    // The subtype is 2 here, where the pen actions have 1. A mouse-moved event needs it to show
    // that its fields describe proximity and not a pen position.
    EXPECT_EQ(*exit, (EncodedEvent{K::mouseMoved,
                                   {100.5, 200.25},
                                   concat({{{F::mouseEventSubtype, int64_t{2}}},
                                           identity,
                                           {{F::tabletProximityEventPointerType, int64_t{3}},
                                            {F::tabletProximityEventEnterProximity, int64_t{0}}},
                                           markerField}),
                                   {},
                                   {},
                                   {}}));
}

TEST(ProbeEventEncoder, RotationIsFoldedIntoOneTurn) {
    const double inf = std::numeric_limits<double>::infinity();
    // The result has to stay at or above 0 and below 360. -90 becomes 270 and whole turns become
    // 0. -1e-20 is the trap: adding 360 to it rounds to exactly 360, which must come out as 0.
    // Infinities have no angle and give 0 too.
    const std::pair<double, double> cases[] = {{-90, 270}, {360, 0},     {720, 0},  {inf, 0},
                                               {-inf, 0},  {45.5, 45.5}, {-720, 0}, {-1e-20, 0}};
    for (auto [in, out] : cases) {
        EXPECT_EQ(ProbeEventEncoder::normalizedRotation(in), out) << in;
    }
    // A NaN rotation cannot reach a sample, so the fold is checked on its own.
    EXPECT_EQ(ProbeEventEncoder::normalizedRotation(std::nan("")), 0);
    // The sample keeps -90 as it is; the fold happens during encoding.
    auto hover =
        encoder().encode(ProbeEvent(ProbeAction::hover, sample(0.5, -90), PenPointer::pen));
    EXPECT_EQ(hover->doubleValue(F::tabletEventRotation), 270);
}

TEST(ProbeEventEncoder, SyntheticInputs) {
    auto keyDown = encoder().encodeSynthetic(SyntheticInput::key(6, true, 0x100008));
    // A key event has no position of its own, so it stays at 0, 0. The flags are taken from the
    // input unchanged.
    EXPECT_EQ(keyDown, (EncodedEvent{K::keyDown,
                                     {0, 0},
                                     {{F::keyboardEventKeycode, int64_t{6}},
                                      {F::eventSourceUserData, marker}},
                                     uint64_t{0x100008},
                                     {},
                                     {}}));
    EXPECT_EQ(encoder().encodeSynthetic(SyntheticInput::key(6, false, 0)).kind, K::keyUp);

    const std::pair<ModifierKey, int64_t> modifiers[] = {{ModifierKey::control, 59},
                                                         {ModifierKey::option, 58},
                                                         {ModifierKey::shift, 56},
                                                         {ModifierKey::command, 55},
                                                         {ModifierKey::function, 63}};
    for (auto [key, code] : modifiers) {
        // A modifier release is a flags-changed event, not a key up. The flags are again those of
        // the input: 0x20002 is expected for each key, so the encoder does not work them out from
        // the key.
        auto event = encoder().encodeSynthetic(SyntheticInput::modifier(key, false, 0x20002));
        EXPECT_EQ(event.kind, K::flagsChanged);
        EXPECT_EQ(event.fields, (Fields{{F::keyboardEventKeycode, code}, markerField[0]}));
        EXPECT_EQ(event.flags, uint64_t{0x20002});
    }

    // A secondary click carries the sample with no pressure; its release has no buttons.
    const Fields click{{F::mouseEventButtonNumber, int64_t{1}},
                       {F::mouseEventClickState, int64_t{1}}};
    auto down = encoder().encodeSynthetic(SyntheticInput::secondaryButton(true, sample()));
    EXPECT_EQ(down, (EncodedEvent{K::rightMouseDown,
                                  {100.5, 200.25},
                                  concat({click, penFields(2, 0.0), markerField}),
                                  {},
                                  {},
                                  {}}));
    auto up = encoder().encodeSynthetic(SyntheticInput::secondaryButton(false, sample()));
    EXPECT_EQ(up.kind, K::rightMouseUp);
    EXPECT_EQ(up.fields, concat({click, penFields(0, 0.0), markerField}));
    // Plain mouse mode drops the pen fields but, unlike proximity, still yields an event for the
    // secondary button.
    auto plainUp = encoder(ProbeOutputMode::plainMouse)
                       .encodeSynthetic(SyntheticInput::secondaryButton(false, sample()));
    EXPECT_EQ(plainUp.fields, concat({click, markerField}));
}

TEST(ProbeEventEncoder, TypingAndScrolling) {
    // One stroke becomes a down and an up, and both carry the characters. Their flags are an
    // explicit 0, where pen events leave them unset, so the stroke itself states that no modifier
    // is down.
    auto [down, up] = encoder().encodeTyping(TypingStroke::text({0x00E9}));
    const Fields text{{F::keyboardEventKeycode, int64_t{108}}, markerField[0]};
    EXPECT_EQ(down, (EncodedEvent{
                        K::keyDown, {0, 0}, text, uint64_t{0}, std::vector<uint16_t>{0x00E9}, {}}));
    EXPECT_EQ(
        up, (EncodedEvent{K::keyUp, {0, 0}, text, uint64_t{0}, std::vector<uint16_t>{0x00E9}, {}}));
    auto returnKey = encoder().encodeTyping(TypingStroke::returnKey());
    EXPECT_EQ(returnKey[0].integerValue(F::keyboardEventKeycode), 36);
    // Return is sent by its key code alone, without Unicode units.
    EXPECT_EQ(returnKey[0].unicode, std::nullopt);
    EXPECT_EQ(returnKey[1].flags, uint64_t{0});
    EXPECT_EQ(encoder().encodeTyping(TypingStroke::tab())[1].integerValue(F::keyboardEventKeycode),
              48);

    // The phases are turned into numbers, ended into 4 and a continued momentum into 2. The
    // distances -3 and 7 are kept apart from the fields, in the event's own scroll delta.
    ScrollWheelInput input{{10, 20}, -3, 7, ScrollPhase::ended, MomentumPhase::continued};
    EXPECT_EQ(encoder().encodeScroll(input),
              (EncodedEvent{K::scrollWheel,
                            {10, 20},
                            {{F::scrollWheelEventIsContinuous, int64_t{1}},
                             {F::scrollWheelEventScrollPhase, int64_t{4}},
                             {F::scrollWheelEventMomentumPhase, int64_t{2}},
                             markerField[0]},
                            {},
                            {},
                            ScrollWheelDelta{-3, 7}}));
}
