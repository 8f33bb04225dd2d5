/*
 * Checks a sink that turns pen events, synthetic input and typing strokes into Linux input events,
 * with pipes standing in for its pen, pointer and keyboard devices. A test posts through the sink,
 * checks the result or exception, then drains a device's pipe and compares the decoded events;
 * where it matters, the other devices are drained too, to show that they stayed silent. Draining
 * empties a pipe, so it also separates one step of a test from the next. Tests that need a layout,
 * another typing sink, failing writers or an X server build their own sink over the fixture's
 * pipes.
 */
#include "PenInputLinux/UinputEventSink.h"
#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputCore/LeftHeldRelease.h"
#include "PenInputCore/RecordingEventSink.h"
#include "PenInputCore/TextTyper.h"
#include "PenInputLinux/XkbKeyboardReader.h"
#include "TestSupport/XvfbServer.h"

#include "Printers.h"
#include "ServerGrab.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace vellox::probe;
using vellox::mapping::MacDisplay;
using vellox::mapping::MapRect;

namespace {

// The three devices' event streams, each through a pipe.
class UinputEventSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& fds : pipes) {
            // Non-blocking, because the write ends stay open while drain() reads: a blocking read
            // would wait for good on an empty pipe instead of returning -1.
            ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        }
        // The writers stand in the order pen, pointer, keyboard, and drain() picks a pipe by the
        // value of VirtualDevice. The two orders have to agree, or a test reads the wrong device.
        UinputEventSink::Writers writers{std::make_unique<FdInputEventWriter>(pipes[0][1]),
                                         std::make_unique<FdInputEventWriter>(pipes[1][1]),
                                         std::make_unique<FdInputEventWriter>(pipes[2][1])};
        // Together the displays are 3840 wide and 1080 high, and the position axes span that area:
        // x 960 becomes 960 / 3840 * 32768 = 8192, y 540 becomes 540 / 1080 * 32768 = 16384.
        const MacDisplay displays[] = {{1, MapRect{0, 0, 1920, 1080}, true},
                                       {2, MapRect{1920, 0, 1920, 1080}, false}};
        sink = std::make_unique<UinputEventSink>(ProbeEventEncoder{}, displays, std::move(writers),
                                                 nullptr);
    }

    // The descriptors belong to the fixture, not to a writer: tests put several writers over the
    // same write end, and both ends are closed here.
    void TearDown() override {
        for (auto& fds : pipes) {
            close(fds[0]);
            close(fds[1]);
        }
    }

    // Reads until the pipe is empty and decodes all bytes in one go, so an event cut in two by the
    // buffer's end is still put together. A second call returns just what was posted since.
    std::vector<RawInputEvent> drain(VirtualDevice device) {
        std::vector<uint8_t> bytes;
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = read(pipes[static_cast<int>(device)][0], buffer, sizeof buffer)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return decodeInputEvents(bytes);
    }

    int pipes[3][2];
    std::unique_ptr<UinputEventSink> sink;
};

PenSample at(double x, double y, double pressure = 0, double tiltX = 0, double tiltY = 0) {
    return PenSample({x, y}, {0, 0}, pressure, Tilt(tiltX, tiltY), 0);
}

// Closes a frame: readers of an input device take the events before it as one change, so its place
// in an expected list matters as much as the events.
const RawInputEvent syn{EV_SYN, SYN_REPORT, 0};

}  // namespace

// Each of the six events becomes one frame, and contact frames repeat unchanged state such as the
// stylus buttons at 0. Entering states no tilt or buttons; leaving states no position and lets go
// of contact and buttons before the tool.
TEST_F(UinputEventSinkTest, AStrokeIsProximityContactWithPressureAndTiltLiftAndExit) {
    // Positions span both displays: 3840 points wide.
    const ProbeEvent stroke[] = {
        {ProbeAction::proximityEnter, at(960, 540), PenPointer::pen},
        {ProbeAction::hover, at(960, 540), PenPointer::pen},
        {ProbeAction::down, at(960, 540, 0.5, 0.5, -0.25), PenPointer::pen},
        {ProbeAction::drag, at(1920, 540, 1, 0, 0), PenPointer::pen},
        {ProbeAction::up, at(1920, 540), PenPointer::pen},
        {ProbeAction::proximityExit, at(1920, 540), PenPointer::pen},
    };
    for (const auto& event : stroke)
        EXPECT_EQ(sink->post(event), SinkResult::posted);

    // Contact has a pressure floor: 0.5 gives (0.06 + 0.5 * 0.94) * 8191 = 4341, while hover and
    // lift give 0. The drag's x of 1920 is halfway across 3840 points, hence 16384.
    const std::vector<RawInputEvent> expected{
        // proximity in
        {EV_ABS, ABS_X, 8192},
        {EV_ABS, ABS_Y, 16384},
        {EV_ABS, ABS_PRESSURE, 0},
        {EV_KEY, BTN_TOOL_PEN, 1},
        syn,
        // hover
        {EV_ABS, ABS_X, 8192},
        {EV_ABS, ABS_Y, 16384},
        {EV_ABS, ABS_PRESSURE, 0},
        {EV_ABS, ABS_TILT_X, 0},
        {EV_ABS, ABS_TILT_Y, 0},
        {EV_KEY, BTN_TOUCH, 0},
        {EV_KEY, BTN_STYLUS, 0},
        {EV_KEY, BTN_STYLUS2, 0},
        syn,
        // contact with pressure and tilt
        {EV_ABS, ABS_X, 8192},
        {EV_ABS, ABS_Y, 16384},
        {EV_ABS, ABS_PRESSURE, 4341},
        {EV_ABS, ABS_TILT_X, 4500},
        {EV_ABS, ABS_TILT_Y, -2250},
        {EV_KEY, BTN_TOUCH, 1},
        {EV_KEY, BTN_STYLUS, 0},
        {EV_KEY, BTN_STYLUS2, 0},
        syn,
        // drag at full pressure onto the second display
        {EV_ABS, ABS_X, 16384},
        {EV_ABS, ABS_Y, 16384},
        {EV_ABS, ABS_PRESSURE, 8191},
        {EV_ABS, ABS_TILT_X, 0},
        {EV_ABS, ABS_TILT_Y, 0},
        {EV_KEY, BTN_TOUCH, 1},
        {EV_KEY, BTN_STYLUS, 0},
        {EV_KEY, BTN_STYLUS2, 0},
        syn,
        // lift
        {EV_ABS, ABS_X, 16384},
        {EV_ABS, ABS_Y, 16384},
        {EV_ABS, ABS_PRESSURE, 0},
        {EV_ABS, ABS_TILT_X, 0},
        {EV_ABS, ABS_TILT_Y, 0},
        {EV_KEY, BTN_TOUCH, 0},
        {EV_KEY, BTN_STYLUS, 0},
        {EV_KEY, BTN_STYLUS2, 0},
        syn,
        // proximity out
        {EV_ABS, ABS_PRESSURE, 0},
        {EV_KEY, BTN_TOUCH, 0},
        {EV_KEY, BTN_STYLUS, 0},
        {EV_KEY, BTN_STYLUS2, 0},
        {EV_KEY, BTN_TOOL_PEN, 0},
        syn,
    };
    EXPECT_EQ(drain(VirtualDevice::pen), expected);
    EXPECT_TRUE(drain(VirtualDevice::pointer).empty());
    EXPECT_TRUE(drain(VirtualDevice::keyboard).empty());
}

// Command is pressed as the left Ctrl key. The last argument holds the flags after the change, so
// releasing command still carries shift's 0x20002. Each change is a frame of its own in the order
// posted, which puts both modifiers down before Z and up after it.
TEST_F(UinputEventSinkTest, AChordPressesRealModifierKeys) {
    using vellox::protocol::KeyModifiers;
    // Shift-command-Z as the synthetic output posts it.
    const SyntheticInput chord[] = {
        SyntheticInput::modifier(ModifierKey::shift, true, 0x20002),
        SyntheticInput::modifier(ModifierKey::command, true, 0x12000A),
        SyntheticInput::key(6, true, 0x12000A),
        SyntheticInput::key(6, false, 0x12000A),
        SyntheticInput::modifier(ModifierKey::command, false, 0x20002),
        SyntheticInput::modifier(ModifierKey::shift, false, 0),
    };
    for (const auto& input : chord)
        EXPECT_EQ(sink->post(input), SinkResult::posted);
    EXPECT_EQ(drain(VirtualDevice::keyboard),
              (std::vector<RawInputEvent>{{EV_KEY, KEY_LEFTSHIFT, 1},
                                          syn,
                                          {EV_KEY, KEY_LEFTCTRL, 1},
                                          syn,
                                          {EV_KEY, KEY_Z, 1},
                                          syn,
                                          {EV_KEY, KEY_Z, 0},
                                          syn,
                                          {EV_KEY, KEY_LEFTCTRL, 0},
                                          syn,
                                          {EV_KEY, KEY_LEFTSHIFT, 0},
                                          syn}));
    // The function modifier has no key: nothing to post, and no error.
    EXPECT_EQ(sink->post(SyntheticInput::modifier(ModifierKey::function, true, 0x800000)),
              SinkResult::skipped);
    // Skipped has to mean that nothing was written, not even a lone report.
    EXPECT_TRUE(drain(VirtualDevice::keyboard).empty());
}

TEST_F(UinputEventSinkTest, SecondaryClicksAndScrollingUseThePointer) {
    EXPECT_EQ(sink->post(SyntheticInput::secondaryButton(true, at(3839, 0))), SinkResult::posted);
    EXPECT_EQ(sink->post(SyntheticInput::secondaryButton(false, at(3839, 0))), SinkResult::posted);
    EXPECT_EQ(sink->scroll({{0, 1079}, 40, 0, ScrollPhase::changed, MomentumPhase::none}),
              SinkResult::posted);
    // With both deltas at zero the end of a scroll has nothing for a wheel to report, and the
    // drain below must show no fourth frame.
    EXPECT_EQ(sink->scroll({{0, 1079}, 0, 0, ScrollPhase::ended, MomentumPhase::none}),
              SinkResult::skipped);
    // x 3839 gives 3839 / 3840 * 32768 = 32759.47, rounded to 32759, and y 1079 gives 32737.66,
    // rounded to 32738. Each frame states the position ahead of the button or wheel, so the action
    // lands at the given point.
    EXPECT_EQ(drain(VirtualDevice::pointer),
              (std::vector<RawInputEvent>{{EV_ABS, ABS_X, 32759},
                                          {EV_ABS, ABS_Y, 0},
                                          {EV_KEY, BTN_RIGHT, 1},
                                          syn,
                                          {EV_ABS, ABS_X, 32759},
                                          {EV_ABS, ABS_Y, 0},
                                          {EV_KEY, BTN_RIGHT, 0},
                                          syn,
                                          {EV_ABS, ABS_X, 0},
                                          {EV_ABS, ABS_Y, 32738},
                                          {EV_REL, REL_WHEEL_HI_RES, 120},
                                          {EV_REL, REL_WHEEL, 1},
                                          syn}));
    EXPECT_TRUE(drain(VirtualDevice::pen).empty());
}

TEST_F(UinputEventSinkTest, TypingReturnPressesItAndTextWithoutALayoutFailsSayingWhy) {
    // Return has a key of its own and needs no layout, so it works on the fixture's sink, which
    // was given none.
    EXPECT_EQ(sink->type(TypingStroke::returnKey()), SinkResult::posted);
    EXPECT_EQ(
        drain(VirtualDevice::keyboard),
        (std::vector<RawInputEvent>{{EV_KEY, KEY_ENTER, 1}, syn, {EV_KEY, KEY_ENTER, 0}, syn}));
    try {
        sink->type(TypingStroke::text({0x00E9}));
        FAIL() << "typed text without a keyboard layout";
    } catch (const LayoutTypingError& error) {
        EXPECT_STREQ(error.what(), "no keyboard layout to type with");
    }
    // The refusal has to come before the first key goes down, since a press without its release
    // would leave the key held.
    EXPECT_TRUE(drain(VirtualDevice::keyboard).empty()) << "half a stroke was posted";
}

TEST_F(UinputEventSinkTest, TextIsPressedKeyByKeyOnTheLayoutAndAnUntypableCharacterEndsIt) {
    const MacDisplay displays[] = {{1, MapRect{0, 0, 1920, 1080}, true}};
    // The de and us sinks write into the same keyboard pipe, so the drain between them is what
    // keeps their keys apart. The string "a test" is the source that the error message further
    // down names.
    auto layoutSink = [&](const char* name) {
        UinputEventSink::Writers writers{std::make_unique<FdInputEventWriter>(pipes[0][1]),
                                         std::make_unique<FdInputEventWriter>(pipes[1][1]),
                                         std::make_unique<FdInputEventWriter>(pipes[2][1])};
        UinputEventSink::TextTyping typing;
        typing.layout = std::make_shared<const LayoutTextTranslator>(
            KeyboardLayoutNames{"evdev", "pc105", name, "", "", "a test", "", 0});
        return std::make_unique<UinputEventSink>(ProbeEventEncoder{}, displays, std::move(writers),
                                                 nullptr, std::move(typing));
    };
    auto de = layoutSink("de");
    EXPECT_EQ(de->type(TypingStroke::text({u'@'})), SinkResult::posted);
    // On the German layout @ is AltGr with Q, so Right Alt goes down before Q and comes up after
    // it; otherwise a plain q would be typed.
    EXPECT_EQ(drain(VirtualDevice::keyboard), (std::vector<RawInputEvent>{{EV_KEY, KEY_RIGHTALT, 1},
                                                                          syn,
                                                                          {EV_KEY, KEY_Q, 1},
                                                                          syn,
                                                                          {EV_KEY, KEY_Q, 0},
                                                                          syn,
                                                                          {EV_KEY, KEY_RIGHTALT, 0},
                                                                          syn}));

    // The typer abandons the text at the character us cannot type; what came before is typed.
    auto us = layoutSink("us");
    TextTyper typer;
    ASSERT_EQ(typer.enqueue(3, "ab\u20ACc", false, 0), std::nullopt);
    // A single step takes the text as far as it goes: a and b are pressed, the euro sign fails and
    // c is not tried, so the drain below ends with the release of B.
    const auto step = typer.step(0, *us);
    ASSERT_TRUE(std::holds_alternative<TextTyper::Failed>(step));
    EXPECT_EQ(std::get<TextTyper::Failed>(step),
              (TextTyper::Failed{TypingStroke::text({0x20AC}), {3}}));
    EXPECT_EQ(drain(VirtualDevice::keyboard), (std::vector<RawInputEvent>{{EV_KEY, KEY_A, 1},
                                                                          syn,
                                                                          {EV_KEY, KEY_A, 0},
                                                                          syn,
                                                                          {EV_KEY, KEY_B, 1},
                                                                          syn,
                                                                          {EV_KEY, KEY_B, 0},
                                                                          syn}));
    try {
        us->type(TypingStroke::text({0x20AC}));
        FAIL() << "typed a character us has no key for";
    } catch (const LayoutTypingError& error) {
        // The layout is named; the text never is.
        EXPECT_STREQ(error.what(),
                     "the keyboard layout \"us\" from a test has no key for a character of the "
                     "text");
    }
}

TEST_F(UinputEventSinkTest, TypingThroughAnotherSinkSendsEveryStrokeThereInOrder) {
    const MacDisplay displays[] = {{1, MapRect{0, 0, 1920, 1080}, true}};
    UinputEventSink::Writers writers{std::make_unique<FdInputEventWriter>(pipes[0][1]),
                                     std::make_unique<FdInputEventWriter>(pipes[1][1]),
                                     std::make_unique<FdInputEventWriter>(pipes[2][1])};
    UinputEventSink::TextTyping typing;
    auto recording = std::make_unique<RecordingEventSink>();
    // Taken before the move, because the sink then owns the recorder; the pointer is valid only
    // while that sink lives.
    RecordingEventSink* xtest = recording.get();
    typing.through = std::move(recording);
    UinputEventSink through(ProbeEventEncoder{}, displays, std::move(writers), nullptr,
                            std::move(typing));
    // The two UTF-16 units are a surrogate pair, one character, and travel as one stroke. With
    // Return that makes two entries, not three.
    EXPECT_EQ(through.type(TypingStroke::text({0xD83D, 0xDE00})), SinkResult::posted);
    // The virtual keyboard could press Return itself, but it is a separate route with no common
    // order, so Return has to follow the text through the other sink.
    EXPECT_EQ(through.type(TypingStroke::returnKey()), SinkResult::posted);
    ASSERT_EQ(xtest->entries().size(), 2u);
    EXPECT_EQ(std::get<TypingStroke>(xtest->entries()[1].input), TypingStroke::returnKey());
    EXPECT_TRUE(drain(VirtualDevice::keyboard).empty()) << "Return overtook the text";
}

TEST_F(UinputEventSinkTest, ProximityInPlainMouseModeIsSkippedAndAWriteFailureThrows) {
    // Writing to descriptor -1 fails. With the pen on it, a frame sent there in plain mouse mode
    // would throw instead of going unnoticed; with the keyboard on it, the key posted below has to
    // throw.
    UinputEventSink::Writers writers{std::make_unique<FdInputEventWriter>(-1),
                                     std::make_unique<FdInputEventWriter>(pipes[1][1]),
                                     std::make_unique<FdInputEventWriter>(-1)};
    const MacDisplay displays[] = {{1, MapRect{0, 0, 1920, 1080}, true}};
    UinputEventSink plain(ProbeEventEncoder{TabletIdentity::standard, ProbeOutputMode::plainMouse,
                                            ProximityStyle::tabletProximityEvent},
                          displays, std::move(writers), nullptr);
    EXPECT_EQ(plain.post(ProbeEvent(ProbeAction::proximityExit, at(5, 5), PenPointer::pen)),
              SinkResult::skipped);
    // With no pen in this mode, contact turns into the left button, at 960 / 1920 * 32768 = 16384
    // on the one display.
    EXPECT_EQ(plain.post(ProbeEvent(ProbeAction::down, at(960, 540), PenPointer::pen)),
              SinkResult::posted);
    EXPECT_EQ(drain(VirtualDevice::pointer),
              (std::vector<RawInputEvent>{
                  {EV_ABS, ABS_X, 16384}, {EV_ABS, ABS_Y, 16384}, {EV_KEY, BTN_LEFT, 1}, syn}));
    EXPECT_THROW(plain.post(SyntheticInput::key(6, true, 0)), std::system_error);
    // Without an X server nothing can be read: nothing is held, the pointer is unknown.
    EXPECT_EQ(plain.pointerLocation(), std::nullopt);
    // An empty set, not nullopt: with no server to ask, nothing counts as held, whereas a server
    // that does not answer in time gives nullopt, meaning unknown.
    EXPECT_EQ(plain.heldModifiers(), vellox::protocol::KeyModifiers{});
}

TEST_F(UinputEventSinkTest, DisplayChangesMoveThePositionRange) {
    const MacDisplay one[] = {{1, MapRect{0, 0, 1920, 1080}, true}};
    sink->displaysChanged(one);
    // 1920 * 0.75 = 1440 gives 1440 / 1920 * 32768 = 24576 on the single display. Over the former
    // 3840 points it would be 12288, so the value shows which range was used.
    sink->post(ProbeEvent(ProbeAction::proximityEnter, at(1920 * 0.75, 540), PenPointer::eraser));
    auto events = drain(VirtualDevice::pen);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], (RawInputEvent{EV_ABS, ABS_X, 24576}));
    // Index 3 follows x, y and pressure in the frame; the eraser enters as its own tool, not as
    // the pen.
    EXPECT_EQ(events[3], (RawInputEvent{EV_KEY, BTN_TOOL_RUBBER, 1}));
}

namespace {

// A keyboard device the desktop writes its LEDs to: they are handed back once.
class LedKeyboard final : public InputEventWriter {
public:
    // Refers to the test's own vector, so the test can queue LED events after the sink has taken
    // the writer. The vector has to outlive the sink and is therefore declared before it.
    LedKeyboard(int fd, std::vector<RawInputEvent>& leds) : out(fd), leds(leds) {}
    void write(std::span<const RawInputEvent> frame) override { out.write(frame); }
    // The exchange empties the vector, so an LED change is seen by one reading and the sink has to
    // remember the state itself.
    std::vector<RawInputEvent> readBack() override { return std::exchange(leds, {}); }

private:
    FdInputEventWriter out;
    std::vector<RawInputEvent>& leds;
};

}  // namespace

// Caps Lock as the desktop sets the keyboard's LED decides how a letter is pressed: with it on,
// a capital is the plain key and a small letter takes Shift.
TEST_F(UinputEventSinkTest, CapsLockFromTheKeyboardsLedPressesEachLetterForItsCase) {
    std::vector<RawInputEvent> leds;
    const MacDisplay displays[] = {{1, MapRect{0, 0, 1920, 1080}, true}};
    UinputEventSink::Writers writers{std::make_unique<FdInputEventWriter>(pipes[0][1]),
                                     std::make_unique<FdInputEventWriter>(pipes[1][1]),
                                     std::make_unique<LedKeyboard>(pipes[2][1], leds)};
    UinputEventSink::TextTyping typing;
    typing.layout = std::make_shared<const LayoutTextTranslator>(
        KeyboardLayoutNames{"evdev", "pc105", "us", "", "", "a test", "", 0});
    UinputEventSink us(ProbeEventEncoder{}, displays, std::move(writers), nullptr,
                       std::move(typing));
    // Returns the codes of the keys pressed, in order and without releases or reports, so a Shift
    // that came after its letter would show.
    const auto pressed = [&](uint16_t unit) {
        EXPECT_EQ(us.type(TypingStroke::text({unit})), SinkResult::posted);
        std::vector<uint16_t> down;
        for (const RawInputEvent& e : drain(VirtualDevice::keyboard))
            if (e.type == EV_KEY && e.value == 1) down.push_back(e.code);
        return down;
    };
    EXPECT_EQ(pressed(u'A'), (std::vector<uint16_t>{KEY_LEFTSHIFT, KEY_A}));
    leds = {{EV_LED, LED_CAPSL, 1}, {EV_SYN, SYN_REPORT, 0}};
    EXPECT_EQ(pressed(u'A'), (std::vector<uint16_t>{KEY_A}));
    // No LED event has come since the last letter, so this rests on the remembered state; Shift
    // cancels Caps Lock for the small letter.
    EXPECT_EQ(pressed(u'a'), (std::vector<uint16_t>{KEY_LEFTSHIFT, KEY_A}));
    // Caps Lock acts on letters and leaves digits alone: adding Shift here would type an
    // exclamation mark.
    EXPECT_EQ(pressed(u'1'), (std::vector<uint16_t>{KEY_1}));
    // No report follows the LED event this time, and the change has to count all the same.
    leds = {{EV_LED, LED_CAPSL, 0}};
    EXPECT_EQ(pressed(u'a'), (std::vector<uint16_t>{KEY_A}));
}

// While this login session is inactive its devices are gone (nothing posts into another user's
// session); once active they are made again and posting goes on.
TEST_F(UinputEventSinkTest, TheDevicesCloseWhileTheSessionIsInactiveAndComeBackAfter) {
    int made = 0;
    bool seatMoved = false;  // the first attempt comes before the seat's access is back
    sink->setReopen([this, &made, &seatMoved] {
        // Counted before the throw, so failed attempts are included.
        ++made;
        if (!seatMoved) throw std::system_error(EACCES, std::generic_category(), "not yet");
        return UinputEventSink::Writers{std::make_unique<FdInputEventWriter>(pipes[0][1]),
                                        std::make_unique<FdInputEventWriter>(pipes[1][1]),
                                        std::make_unique<FdInputEventWriter>(pipes[2][1])};
    });
    const SyntheticInput key = SyntheticInput::key(0, true, 0);  // the A key
    const ProbeEvent enter(ProbeAction::proximityEnter, at(10, 10), PenPointer::pen);
    sink->sessionActiveChanged(true);
    EXPECT_EQ(made, 0) << "made again while they exist";
    sink->sessionActiveChanged(false);
    EXPECT_THROW(sink->post(enter), std::system_error);
    EXPECT_THROW(sink->post(key), std::system_error);
    EXPECT_TRUE(drain(VirtualDevice::pen).empty());
    sink->sessionActiveChanged(true);
    // The call itself makes this attempt and keeps the failure from its caller. The count also
    // shows that the two posts refused while inactive tried nothing.
    EXPECT_EQ(made, 1);
    // A post in an active session without devices tries to make them again. This is attempt 2 and
    // still fails; once seatMoved is set, the next post makes attempt 3 and goes out on the new
    // devices.
    EXPECT_THROW(sink->post(enter), std::system_error);
    seatMoved = true;
    EXPECT_EQ(sink->post(enter), SinkResult::posted);
    EXPECT_EQ(made, 3);
    EXPECT_FALSE(drain(VirtualDevice::pen).empty());
}

// The layout the desktop switched to since the last text is the one typed on; once it can no
// longer be read, text is refused rather than typed on a guess.
TEST_F(UinputEventSinkTest, EachTextIsTypedOnTheLayoutInUseThen) {
    const MacDisplay displays[] = {{1, MapRect{0, 0, 1920, 1080}, true}};
    UinputEventSink::Writers writers{std::make_unique<FdInputEventWriter>(pipes[0][1]),
                                     std::make_unique<FdInputEventWriter>(pipes[1][1]),
                                     std::make_unique<FdInputEventWriter>(pipes[2][1])};
    // An index into the layouts "de,us"; nullopt stands for a reading that failed. The callback
    // holds a reference, so assigning here changes what the sink reads next.
    std::optional<uint32_t> current = 0;
    UinputEventSink::TextTyping typing;
    typing.layout = std::make_shared<const LayoutTextTranslator>(
        KeyboardLayoutNames{"evdev", "pc105", "de,us", "", "", "a test", "", 0});
    typing.currentLayout = [&current] { return current; };
    // Read in memory: given time to answer on a busy machine.
    UinputEventSink deUs(ProbeEventEncoder{}, displays, std::move(writers), nullptr,
                         std::move(typing), std::chrono::seconds(10));
    // The first event is the key press. An empty drain gives 0, which fails the comparison, where
    // front() on an empty vector would be undefined.
    const auto keyOf = [&](uint16_t unit) {
        EXPECT_EQ(deUs.type(TypingStroke::text({unit})), SinkResult::posted);
        const auto events = drain(VirtualDevice::keyboard);
        return events.empty() ? uint16_t{0} : events.front().code;
    };
    // Y and Z trade places between the German and US layouts, so the key pressed for y tells which
    // layout was used.
    EXPECT_EQ(keyOf(u'y'), KEY_Z);  // de
    current = 1;
    EXPECT_EQ(keyOf(u'y'), KEY_Y);  // us
    current = std::nullopt;
    // The us layout could type this y, so the refusal shows that the last index read, 1, is not
    // used again.
    EXPECT_THROW(deUs.type(TypingStroke::text({u'y'})), LayoutTypingError);
    EXPECT_TRUE(drain(VirtualDevice::keyboard).empty());
}

// An X server that stands still holds the sink's reader, never its caller: the pointer, the
// modifiers and the layout in use read nothing within the bound (the modifiers may be held, a
// text is refused), nothing read before stands in for them, and once the server answers again
// they are read again.
TEST_F(UinputEventSinkTest, ReadsOfAServerThatStandsStillAnswerNothingAtOnce) {
    std::string why;
    const auto server = vellox::testsupport::XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    const std::string name = server->displayName();
    const std::shared_ptr<XkbKeyboardReader> keyboard = XkbKeyboardReader::open(name);
    ASSERT_TRUE(keyboard);
    const auto names = keyboard->keymap();
    ASSERT_TRUE(names);
    UinputEventSink::TextTyping typing;
    typing.layout = std::make_shared<const LayoutTextTranslator>(*names);
    // Captured by value: the callback shares ownership, so the reader lives as long as the sink
    // can call it.
    typing.currentLayout = [keyboard] { return keyboard->currentLayout(); };
    const MacDisplay displays[] = {{1, MapRect{0, 0, 1920, 1080}, true}};
    UinputEventSink::Writers writers{std::make_unique<FdInputEventWriter>(pipes[0][1]),
                                     std::make_unique<FdInputEventWriter>(pipes[1][1]),
                                     std::make_unique<FdInputEventWriter>(pipes[2][1])};
    // A bound a server that answers keeps on a busy machine, and well within the grab.
    UinputEventSink reading(ProbeEventEncoder{}, displays, std::move(writers),
                            SystemInputState::open(name), std::move(typing),
                            std::chrono::seconds(1));
    const TypingStroke letter = TypingStroke::text({u'a'});
    // These reads have to succeed first: they give the sink answers that it must not repeat during
    // the grab, and they show that the later nullopt comes from the grab.
    ASSERT_TRUE(reading.pointerLocation());
    EXPECT_EQ(reading.heldModifiers(), vellox::protocol::KeyModifiers{});
    EXPECT_EQ(reading.type(letter), SinkResult::posted);
    // Throws away the first letter's keys, so the empty pipe checked below speaks for the refused
    // letter alone.
    drain(VirtualDevice::keyboard);

    // Held well within the bound past which a silent server is given up.
    ServerGrab grab(name);
    ASSERT_TRUE(grab.held());
    // Even if the three calls below each use up their bound of 1 second, that makes 3 seconds, so
    // the grab is still held when it is checked. A longer bound or more calls eat into the second
    // left over.
    grab.letGoAfter(std::chrono::seconds(4));
    EXPECT_EQ(reading.pointerLocation(), std::nullopt);
    EXPECT_EQ(reading.heldModifiers(), std::nullopt);
    EXPECT_THROW(reading.type(letter), LayoutTypingError);
    EXPECT_TRUE(drain(VirtualDevice::keyboard).empty());
    EXPECT_TRUE(grab.held()) << "the caller waited on the grabbed server";
    grab.waitLetGo();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The first reads after the release may still give nothing, so this asks again for up to 10
    // seconds. The loop can also end at the deadline, hence the check after it.
    while (!reading.pointerLocation() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(reading.pointerLocation());
    EXPECT_EQ(reading.heldModifiers(), vellox::protocol::KeyModifiers{});
    EXPECT_EQ(reading.type(letter), SinkResult::posted);
}

// On uinput a killed receiver's devices went with it; the releases the next one posts after the
// crash go to its own new devices, which must start with nothing held: no key, button or tool is
// ever set.
TEST_F(UinputEventSinkTest, ReleasingAfterACrashLeavesTheNewDevicesHoldingNothing) {
    // The count has to be above zero, or the loops below would pass just by finding nothing to
    // look at.
    EXPECT_GT(releaseLeftHeld(*sink, ScreenPoint{960, 540}), 0);
    for (VirtualDevice device :
         {VirtualDevice::pen, VirtualDevice::pointer, VirtualDevice::keyboard}) {
        for (const RawInputEvent& event : drain(device)) {
            // Positions and reports may come along with the releases; a key event with a value
            // other than 0 is what would leave something held.
            if (event.type == EV_KEY) {
                EXPECT_EQ(event.value, 0) << event.code;
            }
        }
    }
}
