/*
 * Tests the step that turns one encoded Mac event into frames of Linux input events, each
 * addressed to the pen, pointer or keyboard device. Small helpers build the encoded events, a
 * translator set up with a screen area takes them, and the tests compare whole frames or picked
 * events. An event that cannot be expressed must throw an error naming its kind, while one with
 * nothing to say gives no frame. The translator keeps its screen area and unfinished scroll
 * detents between calls, so the order of steps matters when scrolling.
 */
#include "PenInputLinux/UinputTranslator.h"
#include "PenInputCore/CoreGraphicsAdapterError.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cmath>

using namespace vellox::probe;
using vellox::mapping::MapRect;

namespace {

using K = EncodedEventKind;
using F = ProbeField;

EncodedEvent event(K kind, ScreenPoint at, std::vector<FieldAssignment> fields,
                   std::optional<uint64_t> flags = std::nullopt) {
    // The last two members start empty; callers that need a wheel or text set them on the returned
    // event.
    return EncodedEvent{kind, at, std::move(fields), flags, std::nullopt, std::nullopt};
}

// The default of 0 says that no modifier is down, which makes a flags-changed event a release.
// Passing nullopt leaves the flags out, and such an event is refused.
EncodedEvent key(K kind, int64_t code, std::optional<uint64_t> flags = 0) {
    return event(kind, {}, {{F::keyboardEventKeycode, code}}, flags);
}

EncodedEvent scroll(int32_t vertical, int32_t horizontal) {
    EncodedEvent e = event(K::scrollWheel, {960, 540}, {});
    e.wheel = ScrollWheelDelta{vertical, horizontal};
    return e;
}

const RawInputEvent syn{EV_SYN, SYN_REPORT, 0};

// Another type of exception is not caught and fails the test. Comparing with an error built from
// the event's own kind checks that the message names the right event.
void expectCreationFails(UinputTranslator& translator, const EncodedEvent& e) {
    try {
        translator.translate(e);
        ADD_FAILURE() << rawValue(e.kind) << " was translated";
    } catch (const CoreGraphicsAdapterError& error) {
        EXPECT_EQ(error, CoreGraphicsAdapterError::eventCreationFailed(e.kind));
    }
}

}  // namespace

TEST(UinputTranslator, PositionsSpanTheScreenArea) {
    // Two displays: one left of the main display.
    UinputTranslator translator(MapRect{-1920, 0, 3840, 1080});
    EXPECT_EQ(translator.positionX(-1920), 0);
    // The result is (x - left) / width * 32768, rounded: 0 lies 1920 of 3840 points from the left
    // edge, which gives 16384.
    EXPECT_EQ(translator.positionX(0), 16384);
    // 3839.99 / 3840 * 32768 is 32767.91 and would round to 32768, one past the end of the axis,
    // so results are held to 0..32767.
    EXPECT_EQ(translator.positionX(1919.99), 32767);
    EXPECT_EQ(translator.positionX(5000), 32767);
    EXPECT_EQ(translator.positionX(-5000), 0);
    // NaN compares false with everything, so an ordinary clamp may let it through, and converting
    // it to an integer is undefined.
    EXPECT_EQ(translator.positionX(std::nan("")), 0);
    EXPECT_EQ(translator.positionY(540), 16384);
    // An improper area falls back to the unit rectangle rather than dividing by zero.
    translator.setScreenArea(MapRect{0, 0, 0, 1080});
    EXPECT_EQ(translator.screenArea(), MapRect::unit);
}

TEST(UinputTranslator, ProximityUsesTheToolOfThePointer) {
    UinputTranslator translator(MapRect{0, 0, 1920, 1080});
    // Builds proximity in both styles: as a kind of its own, or as a mouse move marked with
    // subtype 2. Pointer type 1 selects the pen tool and 3 the eraser; enter is 1 coming in and 0
    // going out.
    auto proximity = [](K kind, int64_t pointerType, int64_t enter, bool subtype) {
        std::vector<FieldAssignment> fields;
        if (subtype) fields.push_back({F::mouseEventSubtype, int64_t{2}});
        fields.push_back({F::tabletProximityEventPointerType, pointerType});
        fields.push_back({F::tabletProximityEventEnterProximity, enter});
        fields.push_back({F::eventSourceUserData, eventSourceMarker});
        return event(kind, {960, 540}, fields);
    };
    auto enterPen = translator.translate(proximity(K::tabletProximity, 1, 1, false));
    ASSERT_EQ(enterPen.size(), 1u);
    EXPECT_EQ(enterPen[0], (UinputFrame{VirtualDevice::pen,
                                        {{EV_ABS, ABS_X, 16384},
                                         {EV_ABS, ABS_Y, 16384},
                                         {EV_ABS, ABS_PRESSURE, 0},
                                         {EV_KEY, BTN_TOOL_PEN, 1},
                                         syn}}));
    // The mouse-subtype style says the same with a mouse-moved event.
    EXPECT_EQ(translator.translate(proximity(K::mouseMoved, 1, 1, true)), enterPen);

    auto exitEraser = translator.translate(proximity(K::mouseMoved, 3, 0, true));
    ASSERT_EQ(exitEraser.size(), 1u);
    EXPECT_EQ(exitEraser[0].device, VirtualDevice::pen);
    // Counted from the end: the tool's release is the last change before the closing report,
    // however many events precede it.
    EXPECT_EQ(exitEraser[0].events[exitEraser[0].events.size() - 2],
              (RawInputEvent{EV_KEY, BTN_TOOL_RUBBER, 0}));
    EXPECT_EQ(exitEraser[0].events.back(), syn);

    // A puck (pointer type 2) has no tool here; a proximity event without its enter flag says
    // nothing.
    expectCreationFails(translator, proximity(K::tabletProximity, 2, 1, false));
    expectCreationFails(translator, event(K::tabletProximity, {}, {}));
}

TEST(UinputTranslator, PenPointsCarryContactPressureAndTilt) {
    UinputTranslator translator(MapRect{0, 0, 1920, 1080});
    // Subtype 1 marks a tablet point. The location is a quarter of the way across and down, which
    // gives 8192 on both axes. Rotation and device ID are among the fields but have no event in
    // the expected frame.
    auto point = [](K kind, int64_t buttons, double pressure, double tiltX, double tiltY) {
        return event(kind, {480, 270},
                     {{F::mouseEventSubtype, int64_t{1}},
                      {F::mouseEventPressure, pressure},
                      {F::tabletEventPointX, int64_t{8192}},
                      {F::tabletEventPointY, int64_t{8192}},
                      {F::tabletEventPointButtons, buttons},
                      {F::tabletEventPointPressure, pressure},
                      {F::tabletEventTiltX, tiltX},
                      {F::tabletEventTiltY, tiltY},
                      {F::tabletEventRotation, 90.0},
                      {F::tabletEventDeviceID, int64_t{0x5650}},
                      {F::eventSourceUserData, eventSourceMarker}});
    };
    auto down = translator.translate(point(K::leftMouseDown, 1, 0.5, 0.5, -1));
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0], (UinputFrame{VirtualDevice::pen,
                                    {{EV_ABS, ABS_X, 8192},
                                     {EV_ABS, ABS_Y, 8192},
                                     {EV_ABS, ABS_PRESSURE, 4341},  // 0.06 + 0.5 * 0.94 of 8191
                                     {EV_ABS, ABS_TILT_X, 4500},
                                     {EV_ABS, ABS_TILT_Y, -9000},
                                     {EV_KEY, BTN_TOUCH, 1},
                                     {EV_KEY, BTN_STYLUS, 0},
                                     {EV_KEY, BTN_STYLUS2, 0},
                                     syn}}));
    // The lightest touch still reads as contact; a hover has none.
    auto light = translator.translate(point(K::leftMouseDragged, 1, 0, 0, 0));
    // Index 2 is the pressure and 5 the touch, in the frame order spelled out above. With the
    // button down, pressure 0 still gives 0.06 * 8191 = 491, which keeps it apart from a hover's
    // 0.
    EXPECT_EQ(light[0].events[2], (RawInputEvent{EV_ABS, ABS_PRESSURE, 491}));
    auto hover = translator.translate(point(K::mouseMoved, 0, 0, 0, 0));
    EXPECT_EQ(hover[0].events[2], (RawInputEvent{EV_ABS, ABS_PRESSURE, 0}));
    EXPECT_EQ(hover[0].events[5], (RawInputEvent{EV_KEY, BTN_TOUCH, 0}));
}

TEST(UinputTranslator, PlainMouseEventsAndRightClicksGoToThePointer) {
    UinputTranslator translator(MapRect{0, 0, 1920, 1080});
    struct Case {
        K kind;
        std::vector<RawInputEvent> buttons;
    };
    // Moves and drags carry the position alone: the button changes on down and up, and the device
    // holds its state in between.
    const Case cases[] = {
        {K::mouseMoved, {}},
        {K::leftMouseDragged, {}},
        {K::leftMouseDown, {{EV_KEY, BTN_LEFT, 1}}},
        {K::leftMouseUp, {{EV_KEY, BTN_LEFT, 0}}},
        {K::rightMouseDown, {{EV_KEY, BTN_RIGHT, 1}}},
        {K::rightMouseUp, {{EV_KEY, BTN_RIGHT, 0}}},
    };
    for (const auto& c : cases) {
        // A right click in tablet mode carries pen fields; it is still the pointer's click.
        std::vector<FieldAssignment> fields{{F::mouseEventButtonNumber, int64_t{0}},
                                            {F::eventSourceUserData, eventSourceMarker}};
        // On a left button event this subtype leads to the pen, as the test above shows; here it
        // must not.
        if (c.kind == K::rightMouseDown) fields.push_back({F::mouseEventSubtype, int64_t{1}});
        auto frames = translator.translate(event(c.kind, {960, 0}, fields));
        std::vector<RawInputEvent> expected{{EV_ABS, ABS_X, 16384}, {EV_ABS, ABS_Y, 0}};
        expected.insert(expected.end(), c.buttons.begin(), c.buttons.end());
        expected.push_back(syn);
        ASSERT_EQ(frames.size(), 1u) << rawValue(c.kind);
        EXPECT_EQ(frames[0], (UinputFrame{VirtualDevice::pointer, expected})) << rawValue(c.kind);
    }
}

TEST(UinputTranslator, KeysAndModifiersGoThroughTheKeyTable) {
    UinputTranslator translator(MapRect{0, 0, 1920, 1080});
    auto single = [&](const EncodedEvent& e) {
        auto frames = translator.translate(e);
        EXPECT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames.at(0).device, VirtualDevice::keyboard);
        // The size check above records a failure but goes on, so at() is used: it throws on a
        // missing frame or event instead of reading out of range.
        return frames.at(0).events.at(0);
    };
    EXPECT_EQ(single(key(K::keyDown, 6, 0x100008)), (RawInputEvent{EV_KEY, KEY_Z, 1}));
    EXPECT_EQ(single(key(K::keyUp, 6)), (RawInputEvent{EV_KEY, KEY_Z, 0}));
    // A flags-changed event presses its modifier when its flag is in the flags.
    EXPECT_EQ(single(key(K::flagsChanged, 55, 0x100008)), (RawInputEvent{EV_KEY, KEY_LEFTCTRL, 1}));
    // The flags are not zero, but the one for code 55 is missing, so this is a release: a modifier
    // is judged by its own flag, not by whether others are still down.
    EXPECT_EQ(single(key(K::flagsChanged, 55, 0x20002)), (RawInputEvent{EV_KEY, KEY_LEFTCTRL, 0}));
    EXPECT_EQ(single(key(K::flagsChanged, 59, 0x40001)), (RawInputEvent{EV_KEY, KEY_LEFTMETA, 1}));
    EXPECT_EQ(single(key(K::flagsChanged, 58, 0x80020)), (RawInputEvent{EV_KEY, KEY_LEFTALT, 1}));
    EXPECT_EQ(single(key(K::flagsChanged, 56, 0)), (RawInputEvent{EV_KEY, KEY_LEFTSHIFT, 0}));
    // The function key is never pressed.
    EXPECT_TRUE(translator.translate(key(K::flagsChanged, 63, 0x800000)).empty());
}

TEST(UinputTranslator, RefusesWhatCannotBeCreatedOrExpressed) {
    UinputTranslator translator(MapRect{0, 0, 1920, 1080});
    EncodedEvent text = key(K::keyDown, 108);
    text.unicode = std::vector<uint16_t>{0x00E9};
    EncodedEvent tooLong = key(K::keyUp, 0);
    // 21 units, one more than checkCreatable accepts.
    tooLong.unicode = std::vector<uint16_t>(21, 0x61);
    // 70000 and -1 do not fit in 16 unsigned bits; cut down, they would turn into 4464 and 65535,
    // so they must be refused and not truncated.
    const EncodedEvent refused[] = {
        event(K::keyDown, {}, {}),                                // no key code
        event(K::keyDown, {}, {{F::keyboardEventKeycode, 6.0}}),  // a double is no key code
        key(K::keyUp, 70000),
        key(K::keyDown, -1),
        key(K::keyDown, 108),  // no Linux key
        text,                  // text needs a keymap of its own
        tooLong,
        key(K::flagsChanged, 6),                 // not a modifier
        key(K::flagsChanged, 55, std::nullopt),  // pressed or released?
        event(K::scrollWheel, {}, {}),           // no wheel
    };
    for (const auto& e : refused)
        expectCreationFails(translator, e);
}

TEST(UinputTranslator, ScrollStepsGoOutInHighResolutionWithWholeDetentsBeside) {
    // One translator serves all the steps, because it carries part detents from call to call.
    // Moving or removing a step changes what the later ones should give.
    UinputTranslator translator(MapRect{0, 0, 1920, 1080});
    auto wheel = [&](int32_t vertical, int32_t horizontal) {
        std::vector<RawInputEvent> rel;
        for (const auto& frame : translator.translate(scroll(vertical, horizontal))) {
            EXPECT_EQ(frame.device, VirtualDevice::pointer);
            EXPECT_EQ(frame.events.front(), (RawInputEvent{EV_ABS, ABS_X, 16384}));
            for (const auto& e : frame.events) {
                if (e.type == EV_REL) rel.push_back(e);
            }
        }
        return rel;
    };
    // Each unit of delta is 3 high-resolution units: 40 * 3 = 120, which is one whole detent.
    EXPECT_EQ(wheel(40, 0), (std::vector<RawInputEvent>{{EV_REL, REL_WHEEL_HI_RES, 120},
                                                        {EV_REL, REL_WHEEL, 1}}));
    // 60 is half a detent, so the whole-step axis stays silent. The same scroll again brings the
    // sum to 120 and sends the step.
    EXPECT_EQ(wheel(20, 0), (std::vector<RawInputEvent>{{EV_REL, REL_WHEEL_HI_RES, 60}}));
    EXPECT_EQ(wheel(20, 0),
              (std::vector<RawInputEvent>{{EV_REL, REL_WHEEL_HI_RES, 60}, {EV_REL, REL_WHEEL, 1}}));
    // A turn of direction drops the half detent kept from before.
    EXPECT_EQ(wheel(20, 0), (std::vector<RawInputEvent>{{EV_REL, REL_WHEEL_HI_RES, 60}}));
    // Had the earlier 60 been kept, the sum would be 60 - 120 = -60, short of a detent, and
    // REL_WHEEL would be absent.
    EXPECT_EQ(wheel(-40, 0), (std::vector<RawInputEvent>{{EV_REL, REL_WHEEL_HI_RES, -120},
                                                         {EV_REL, REL_WHEEL, -1}}));
    // Positive horizontal deltas scroll left, which is negative on the wheel axis.
    EXPECT_EQ(wheel(0, 80), (std::vector<RawInputEvent>{{EV_REL, REL_HWHEEL_HI_RES, -240},
                                                        {EV_REL, REL_HWHEEL, -2}}));
    // Nothing to scroll: nothing posted.
    EXPECT_TRUE(translator.translate(scroll(0, 0)).empty());
    // Huge deltas saturate instead of overflowing.
    auto huge = wheel(INT32_MAX, 0);
    // 2147483647 * 3 does not fit in the 32-bit event value, so the largest one is sent.
    EXPECT_EQ(huge.at(0).value, INT32_MAX);
}

TEST(CreationChecks, UnicodeOfOneToTwentyUnits) {
    // The translator refuses code 108 for want of a Linux key, yet checkCreatable accepts it: the
    // check does not ask whether Linux can press the key.
    EncodedEvent e = key(K::keyDown, 108);
    e.unicode = std::vector<uint16_t>(20, 0x61);
    EXPECT_NO_THROW(checkCreatable(e));
    e.unicode->push_back(0x61);
    EXPECT_THROW(checkCreatable(e), CoreGraphicsAdapterError);
    // Text that is present but has no units is refused, unlike unicode left unset, which ordinary
    // keys have.
    e.unicode = std::vector<uint16_t>{};
    EXPECT_THROW(checkCreatable(e), CoreGraphicsAdapterError);
    EXPECT_STREQ(CoreGraphicsAdapterError::eventCreationFailed(K::keyDown).what(),
                 "could not create the keyDown event");
}
