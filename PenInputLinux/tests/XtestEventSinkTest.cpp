#include "PenInputLinux/XtestEventSink.h"
#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputCore/LeftHeldRelease.h"
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/X11Headers.h"
#include "PenInputLinux/XkbKeyboardReader.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace vellox::probe;
using vellox::protocol::KeyModifiers;
using vellox::testsupport::XvfbServer;

namespace {

PenSample at(double x, double y) {
    return PenSample({x, y}, {0, 0}, 0.5, Tilt(0.3, 0.3), 0);
}

// A client with a full-screen window that has the focus: it sees what the sink posts the way an
// application would.
class Reader {
public:
    explicit Reader(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {
        window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, 0, 0, 0);
        XSelectInput(dpy, window, KeyPressMask | ButtonPressMask | StructureNotifyMask);
        XMapWindow(dpy, window);
        XEvent event;
        do {
            XNextEvent(dpy, &event);
        } while (event.type != MapNotify);
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
        XSync(dpy, x11::False);
    }
    ~Reader() { XCloseDisplay(dpy); }

    // The next key press (its keysym and modifier state) or button press (its number).
    std::optional<XEvent> next(int type) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!XPending(dpy)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (event.type == type) return event;
        }
        return std::nullopt;
    }

    // What the server maps the pressed key to now. Xlib's own cache follows mapping changes
    // only loosely; toolkits reload their keymap on every change, as this does.
    KeySym keysymNow(const XEvent& press) {
        int perKeycode = 0;
        KeySym* syms =
            XGetKeyboardMapping(dpy, static_cast<KeyCode>(press.xkey.keycode), 1, &perKeycode);
        KeySym first = syms && perKeycode > 0 ? syms[0] : NoSymbol;
        if (syms) XFree(syms);
        return first;
    }

    Display* dpy;
    Window window;
};

class XtestEventSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server = XvfbServer::start(why);
        if (!server) GTEST_SKIP() << why;
        // Answers are waited for long enough that a loaded machine never reads one as missing.
        sink = XtestEventSink::open(ProbeEventEncoder{}, server->displayName(),
                                    std::chrono::seconds(2));
        ASSERT_NE(sink, nullptr);
        state = SystemInputState::open(server->displayName());
    }

    // What the server holds, and where the pointer is, once everything handed over has reached
    // it: posts are not waited for.
    HeldInput heldNow() {
        EXPECT_TRUE(sink->settled(std::chrono::seconds(5)));
        return state->heldInput();
    }
    std::optional<ScreenPoint> pointerNow() {
        EXPECT_TRUE(sink->settled(std::chrono::seconds(5)));
        return sink->pointerLocation();
    }

    // What the sink says, from its posting thread, kept for as long as the sink lives.
    void listen() {
        sink->setNotices([this](bool problem, const std::string& line) {
            std::lock_guard held(saidLock);
            saidLines.emplace_back(problem, line);
        });
    }
    std::vector<std::pair<bool, std::string>> said() {
        std::lock_guard held(saidLock);
        return saidLines;
    }

    std::mutex saidLock;
    std::vector<std::pair<bool, std::string>> saidLines;
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XtestEventSink> sink;
    std::unique_ptr<SystemInputState> state;
};

}  // namespace

TEST_F(XtestEventSinkTest, PenEventsMoveAndPressThePointer) {
    // Proximity has no meaning without a pen.
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::proximityEnter, at(10, 10), PenPointer::pen)),
              SinkResult::skipped);
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::hover, at(300.7, 200.2), PenPointer::pen)),
              SinkResult::posted);
    EXPECT_EQ(pointerNow(), (ScreenPoint{300, 200}));
    EXPECT_TRUE(state->heldInput().isEmpty());

    sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
    sink->post(ProbeEvent(ProbeAction::drag, at(400, 250), PenPointer::pen));
    EXPECT_EQ(pointerNow(), (ScreenPoint{400, 250}));
    EXPECT_EQ(heldNow(), (HeldInput{true, false, {}}));
    sink->post(ProbeEvent(ProbeAction::up, at(400, 250), PenPointer::pen));
    EXPECT_TRUE(heldNow().isEmpty());

    sink->post(SyntheticInput::secondaryButton(true, at(50, 60)));
    EXPECT_EQ(heldNow(), (HeldInput{false, true, {}}));
    EXPECT_EQ(pointerNow(), (ScreenPoint{50, 60}));
    sink->post(SyntheticInput::secondaryButton(false, at(50, 60)));
    EXPECT_TRUE(heldNow().isEmpty());
    EXPECT_EQ(sink->postedCorrection(), 0);
}

// No sample waits for a round trip of its own: a stroke's samples run ahead of the server's
// answers, at most `aheadPosts` of them. What a server that stops holds is those; the rest waited
// behind it and are not posted late.
TEST_F(XtestEventSinkTest, MotionsNeverWaitAndThoseThatWaitedOnAStoppedServerAreLeftOut) {
    // A stopped server answers nothing: the samples of a stroke are still handed over at once.
    ASSERT_EQ(kill(server->processID(), SIGSTOP), 0);
    auto posted = std::async(std::launch::async, [&] {
        for (int i = 0; i < 50; ++i)
            sink->post(ProbeEvent(ProbeAction::hover, at(100 + i, 120), PenPointer::pen));
    });
    const bool returned = posted.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(kill(server->processID(), SIGCONT), 0);
    posted.get();
    EXPECT_TRUE(returned);
    // The first few went out before the server was known to stand still (how many, up to the
    // bound, is how the checks fell); the rest waited, and are not posted late. The next sample
    // is on time.
    const std::optional<ScreenPoint> stoppedAt = pointerNow();
    ASSERT_TRUE(stoppedAt);
    EXPECT_EQ(stoppedAt->y, 120);
    EXPECT_GE(stoppedAt->x, 100);
    EXPECT_LE(stoppedAt->x, 100 + XtestPoster::aheadPosts - 1);
    sink->post(ProbeEvent(ProbeAction::hover, at(200, 120), PenPointer::pen));
    EXPECT_EQ(pointerNow(), (ScreenPoint{200, 120}));
}

TEST_F(XtestEventSinkTest, AChordReachesTheFocusedWindowWithItsModifiers) {
    Reader reader(server->displayName());
    sink->post(SyntheticInput::modifier(ModifierKey::command, true, 0x100008));
    sink->post(SyntheticInput::modifier(ModifierKey::shift, true, 0x12000A));
    EXPECT_EQ(sink->heldModifiers(), (KeyModifiers{KeyModifiers::command, KeyModifiers::shift}));
    sink->post(SyntheticInput::key(6, true, 0x12000A));
    sink->post(SyntheticInput::key(6, false, 0x12000A));
    sink->post(SyntheticInput::modifier(ModifierKey::shift, false, 0x100008));
    sink->post(SyntheticInput::modifier(ModifierKey::command, false, 0));
    EXPECT_EQ(sink->heldModifiers(), KeyModifiers{});

    // Skip the two modifier presses; the Z arrives with Ctrl and Shift held.
    std::optional<XEvent> z;
    for (int i = 0; i < 3; ++i)
        z = reader.next(x11::KeyPress);
    ASSERT_TRUE(z);
    EXPECT_EQ(XLookupKeysym(&z->xkey, 0), static_cast<KeySym>(XK_z));
    EXPECT_EQ(z->xkey.state & (ControlMask | ShiftMask),
              static_cast<unsigned>(ControlMask | ShiftMask));

    // Option and control arrive as Alt and Super.
    sink->post(SyntheticInput::modifier(ModifierKey::option, true, 0x80020));
    sink->post(SyntheticInput::modifier(ModifierKey::control, true, 0xC0021));
    EXPECT_EQ(sink->heldModifiers(), (KeyModifiers{KeyModifiers::option, KeyModifiers::control}));
    sink->post(SyntheticInput::modifier(ModifierKey::control, false, 0x80020));
    sink->post(SyntheticInput::modifier(ModifierKey::option, false, 0));
    EXPECT_EQ(sink->heldModifiers(), KeyModifiers{});
}

TEST_F(XtestEventSinkTest, TypedTextArrivesCharacterByCharacter) {
    Reader reader(server->displayName());
    const std::pair<std::vector<uint16_t>, KeySym> strokes[] = {
        {{0x00E9}, XK_eacute},           // é
        {{0x0436}, 0x01000436},          // ж
        {{0xD83D, 0xDE00}, 0x0101F600},  // 😀, a surrogate pair
    };
    for (const auto& [units, keysym] : strokes) {
        EXPECT_EQ(sink->type(TypingStroke::text(units)), SinkResult::posted);
        auto pressed = reader.next(x11::KeyPress);
        ASSERT_TRUE(pressed);
        EXPECT_EQ(reader.keysymNow(*pressed), keysym);
    }
    EXPECT_EQ(sink->type(TypingStroke::returnKey()), SinkResult::posted);
    auto enter = reader.next(x11::KeyPress);
    ASSERT_TRUE(enter);
    EXPECT_EQ(reader.keysymNow(*enter), static_cast<KeySym>(XK_Return));

    // A lone surrogate is no text: nothing of the stroke is typed.
    try {
        sink->type(TypingStroke::text({0xD83D, 0x0041}));
        FAIL() << "typed a broken stroke";
    } catch (const CoreGraphicsAdapterError& error) {
        EXPECT_EQ(error, CoreGraphicsAdapterError::eventCreationFailed(EncodedEventKind::keyDown));
    }
    EXPECT_THROW(sink->type(TypingStroke::text(std::vector<uint16_t>(21, 0x61))),
                 CoreGraphicsAdapterError);
    sink->type(TypingStroke::tab());
    auto tab = reader.next(x11::KeyPress);
    ASSERT_TRUE(tab);
    EXPECT_EQ(reader.keysymNow(*tab), static_cast<KeySym>(XK_Tab));
}

TEST_F(XtestEventSinkTest, ScrollStepsAreWheelButtons) {
    Reader reader(server->displayName());
    auto step = [&](int32_t vertical, int32_t horizontal) {
        return sink->scroll(
            {{500, 500}, vertical, horizontal, ScrollPhase::changed, MomentumPhase::none});
    };
    // Handed over without waiting: each answered posted, and the counts made right for the half
    // detent that posted nothing.
    EXPECT_EQ(step(40, 0), SinkResult::posted);   // up
    EXPECT_EQ(step(-20, 0), SinkResult::posted);  // half a detent down: kept
    EXPECT_EQ(step(-20, 0), SinkResult::posted);  // the other half
    EXPECT_EQ(step(0, 40), SinkResult::posted);   // left
    EXPECT_EQ(step(0, -80), SinkResult::posted);  // right, twice
    std::vector<unsigned> buttons;
    for (int i = 0; i < 5; ++i) {
        auto press = reader.next(ButtonPress);
        ASSERT_TRUE(press);
        buttons.push_back(press->xbutton.button);
    }
    EXPECT_EQ(buttons, (std::vector<unsigned>{4, 5, 6, 7, 7}));
    EXPECT_EQ(pointerNow(), (ScreenPoint{500, 500}));
    EXPECT_EQ(sink->postedCorrection(), -1);
}

TEST_F(XtestEventSinkTest, GlobalPointsStartAtTheMainDisplay) {
    // The primary monitor is the right half of the screen.
    Display* dpy = XOpenDisplay(server->displayName().c_str());
    Window root = DefaultRootWindow(dpy);
    int count = 0;
    XRRMonitorInfo* existing = XRRGetMonitors(dpy, root, x11::False, &count);
    RROutput output = existing[0].outputs[0];
    XRRFreeMonitors(existing);
    for (int i = 0; i < 2; ++i) {
        XRRMonitorInfo* info = XRRAllocateMonitor(dpy, i == 0 ? 1 : 0);
        info->name = XInternAtom(dpy, i == 0 ? "LEFT" : "RIGHT", x11::False);
        info->x = i * 960;
        info->width = 960;
        info->height = 1080;
        info->mwidth = 240;
        info->mheight = 270;
        info->primary = i == 1;
        if (i == 0) info->outputs[0] = output;
        XRRSetMonitor(dpy, root, info);
        XRRFreeMonitors(info);
    }
    XSync(dpy, x11::False);
    sink->displaysChanged({});

    // A motion is sent without waiting for the server; reading the pointer waits for it.
    sink->post(ProbeEvent(ProbeAction::hover, at(-960, 100), PenPointer::pen));
    EXPECT_EQ(pointerNow(), (ScreenPoint{-960, 100}));
    Window rootReturn, child;
    int rootX, rootY, winX, winY;
    unsigned mask;
    XQueryPointer(dpy, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask);
    EXPECT_EQ(rootX, 0);
    EXPECT_EQ(rootY, 100);
    XCloseDisplay(dpy);
}

// The X server keeps what an XTest client pressed after the client is gone: a receiver killed
// with the pen down and keys held leaves them pressed, and the next one lets every one of them go.
TEST_F(XtestEventSinkTest, TheNextReceiverReleasesWhatAKilledOneLeftPressed) {
    {
        auto killed = XtestEventSink::open(ProbeEventEncoder{}, server->displayName());
        ASSERT_NE(killed, nullptr);
        killed->post(SyntheticInput::modifier(ModifierKey::shift, true, 0x20002));
        killed->post(SyntheticInput::modifier(ModifierKey::control, true, 0x60003));
        killed->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
        killed->post(ProbeEvent(ProbeAction::drag, at(400, 250), PenPointer::pen));
    }
    EXPECT_EQ(state->heldInput(),
              (HeldInput{true, false, {KeyModifiers::shift, KeyModifiers::control}}));

    EXPECT_GT(releaseLeftHeld(*sink, sink->pointerLocation()), 0);
    EXPECT_TRUE(heldNow().isEmpty());
    EXPECT_EQ(pointerNow(), (ScreenPoint{400, 250}));
}

namespace {

// Another client of this user's holds the server grabbed, as a screenshot tool does, from its
// making until it lets go.
class Grab {
public:
    explicit Grab(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {
        XGrabServer(dpy);
        XSync(dpy, x11::False);
    }
    ~Grab() { letGo(); }
    void letGo() {
        if (!dpy) return;
        XUngrabServer(dpy);
        XCloseDisplay(std::exchange(dpy, nullptr));
    }

private:
    Display* dpy;
};

}  // namespace

// A grab of seconds while the pen goes down and the keyboard reader asks for the layout in use:
// the reader waits it out and reads the layout; the post is handed over at once and the press,
// which would come seconds late, is not made, however soon after the server's last answer the
// grab began. The held-up sample is said as the X server's stall.
TEST_F(XtestEventSinkTest, APressThatWaitedOnAGrabIsNotMadeLate) {
    const std::string name = server->displayName();
    listen();
    auto keyboard = XkbKeyboardReader::open(name);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(sink->post(ProbeEvent(ProbeAction::hover, at(300, 200), PenPointer::pen)),
              SinkResult::posted);
    ASSERT_TRUE(sink->settled(std::chrono::seconds(5)));

    Grab grab(name);
    const auto handed = std::chrono::steady_clock::now();
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen)),
              SinkResult::posted);
    EXPECT_LT(std::chrono::steady_clock::now() - handed, std::chrono::seconds(1));
    auto layout = std::async(std::launch::async, [&] { return keyboard->currentLayout(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    grab.letGo();

    EXPECT_EQ(layout.get(), 0u);
    EXPECT_EQ(pointerNow(), (ScreenPoint{300, 200}));
    EXPECT_EQ(heldNow(), HeldInput{});
    // The stroke goes on: pressed where the pen is now.
    sink->post(ProbeEvent(ProbeAction::drag, at(320, 220), PenPointer::pen));
    EXPECT_EQ(pointerNow(), (ScreenPoint{320, 220}));
    EXPECT_EQ(heldNow(), (HeldInput{true, false, {}}));
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::up, at(320, 220), PenPointer::pen)),
              SinkResult::posted);
    EXPECT_EQ(heldNow(), HeldInput{});
    ASSERT_EQ(said().size(), 1u);
    EXPECT_TRUE(said()[0].second.starts_with("1 pen sample held up while the X server " + name +
                                             " stood still for 3."))
        << said()[0].second;
}

// A key pressed while a grab holds the server for seconds is not made once the grab is over: it
// would act seconds after it was meant (a lone Super opens a desktop's overview). A key held
// before the grab is still let go by the release handed during it, and the key left out is said
// with the stall.
TEST_F(XtestEventSinkTest, AKeyPressThatWaitedOnAGrabIsNotMadeLate) {
    const std::string name = server->displayName();
    listen();
    sink->post(SyntheticInput::modifier(ModifierKey::shift, true, 0x20002));
    ASSERT_FALSE(heldNow().isEmpty());

    Grab grab(name);
    sink->post(SyntheticInput::modifier(ModifierKey::control, true, 0x60003));
    sink->post(SyntheticInput::modifier(ModifierKey::shift, false, 0x40001));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    grab.letGo();

    EXPECT_EQ(heldNow(), HeldInput{}) << "the control key was pressed late";
    // Its release, when it comes, lets go of nothing.
    sink->post(SyntheticInput::modifier(ModifierKey::control, false, 0));
    EXPECT_EQ(heldNow(), HeldInput{});
    // Said once the server has moved again for a moment.
    for (int wait = 0; wait < 40 && said().empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(said().size(), 1u);
    EXPECT_TRUE(said()[0].second.starts_with("1 key press held up while the X server " + name +
                                             " stood still for ") &&
                said()[0].second.ends_with(" s was not made."))
        << said()[0].second;
}

// A grab mid-stroke: the samples that waited on it are left out, the pen is let go where it was
// when the grab began, and the stroke goes on from the first sample on time, pressed again there.
// Nothing that waited is posted late; the stall is said as the X server's.
TEST_F(XtestEventSinkTest, AStrokeThatWaitedOnAGrabIsLetGoAndGoesOnOnTime) {
    const std::string name = server->displayName();
    listen();
    sink->post(ProbeEvent(ProbeAction::hover, at(300, 200), PenPointer::pen));
    sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
    sink->post(ProbeEvent(ProbeAction::drag, at(400, 250), PenPointer::pen));
    ASSERT_EQ(heldNow(), (HeldInput{true, false, {}}));

    Grab grab(name);
    for (int i = 0; i < 100; ++i)
        sink->post(ProbeEvent(ProbeAction::drag, at(410 + i, 250), PenPointer::pen));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    grab.letGo();

    // Only the first few went out before the grab was known, up to the bound; then the pen was
    // let go there.
    const std::optional<ScreenPoint> grabbedAt = pointerNow();
    ASSERT_TRUE(grabbedAt);
    EXPECT_EQ(grabbedAt->y, 250);
    EXPECT_GE(grabbedAt->x, 410);
    EXPECT_LE(grabbedAt->x, 410 + XtestPoster::aheadPosts - 1);
    const int ahead = static_cast<int>(grabbedAt->x) - 410 + 1;
    EXPECT_EQ(heldNow(), HeldInput{});
    sink->post(ProbeEvent(ProbeAction::drag, at(600, 300), PenPointer::pen));
    EXPECT_EQ(pointerNow(), (ScreenPoint{600, 300}));
    EXPECT_EQ(heldNow(), (HeldInput{true, false, {}}));
    sink->post(ProbeEvent(ProbeAction::up, at(600, 300), PenPointer::pen));
    EXPECT_EQ(heldNow(), HeldInput{});
    ASSERT_EQ(said().size(), 1u);
    EXPECT_TRUE(said()[0].second.starts_with(std::to_string(100 - ahead) +
                                             " pen samples held up while the X server " + name +
                                             " stood still for 1."))
        << said()[0].second;
    EXPECT_TRUE(said()[0].second.ends_with("; the pen was let go before them."))
        << said()[0].second;
}

// A server that stays silent past the bound (here grabbed for longer) is said not to answer, not
// to have gone. The releases made meanwhile went out on the connection given up for its silence,
// which the server drops unrun: once it answers, they are made again without anything else being
// posted, and confirmed, and the keyboard reader reads the layout again.
TEST_F(XtestEventSinkTest, ReleasesASilentServerDroppedAreMadeAgainOnceItAnswers) {
    const std::string name = server->displayName();
    listen();
    auto keyboard = XkbKeyboardReader::open(name);
    ASSERT_NE(keyboard, nullptr);
    sink->post(SyntheticInput::modifier(ModifierKey::shift, true, 0x20002));
    sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
    ASSERT_EQ(heldNow(), (HeldInput{true, false, {KeyModifiers::shift}}));

    const auto grabbed = std::chrono::steady_clock::now();
    Grab grab(name);
    auto layout = std::async(std::launch::async, [&] { return keyboard->currentLayout(); });
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::up, at(310, 210), PenPointer::pen)),
              SinkResult::posted);
    EXPECT_EQ(sink->post(SyntheticInput::modifier(ModifierKey::shift, false, 0x100)),
              SinkResult::posted);
    // A text's last stroke, handed over behind the release no one waited for, and its text ends:
    // its failure is said for it, and fails no later text.
    EXPECT_EQ(sink->type(TypingStroke::text({0x63})), SinkResult::skipped);
    EXPECT_TRUE(sink->typingInFlight());
    sink->textEnded();
    EXPECT_EQ(sink->finish(std::chrono::milliseconds(300)),
              (std::vector<std::string>{"the left mouse button", "Shift"}));
    EXPECT_EQ(layout.get(), std::nullopt);
    ASSERT_LT(std::chrono::steady_clock::now() - grabbed, std::chrono::milliseconds(12500))
        << "the bound is longer than this grab";
    std::this_thread::sleep_until(grabbed + std::chrono::milliseconds(12500));
    grab.letGo();

    // Nothing more is posted: the sink asks again on its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (state->heldInput() != HeldInput{} && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state->heldInput(), HeldInput{});
    EXPECT_EQ(sink->finish(std::chrono::seconds(1)), std::vector<std::string>{});
    EXPECT_EQ(keyboard->currentLayout(), 0u);
    EXPECT_EQ(said(),
              (std::vector<std::pair<bool, std::string>>{
                  {true, "The X server " + name +
                             " does not answer; input is posted again once it answers."},
                  {true, "Posting typing text failed: the X server " + name + " does not answer."},
                  {false, "The X server " + name + " answers again; input is posted to it."},
                  {false, "Released on " + name +
                              " what was still pressed there when it stopped answering: "
                              "the left mouse button and Shift."},
              }));
    EXPECT_FALSE(sink->typingInFlight());
    EXPECT_EQ(sink->type(TypingStroke::text({0x64})), SinkResult::posted);

    // A stroke draws there again.
    sink->post(ProbeEvent(ProbeAction::down, at(330, 230), PenPointer::pen));
    EXPECT_EQ(pointerNow(), (ScreenPoint{330, 230}));
    EXPECT_EQ(heldNow(), (HeldInput{true, false, {}}));
    sink->post(ProbeEvent(ProbeAction::up, at(330, 230), PenPointer::pen));
}

// The program's end waits for its releases within a bound: a grab shorter than it lets them be
// taken, a longer one leaves them named; either way they are taken once the server moves again.
TEST_F(XtestEventSinkTest, TheEndWaitsForTheReleasesWithinItsBoundAndNamesWhatItCouldNot) {
    const std::string name = server->displayName();
    for (const auto grabFor : {std::chrono::milliseconds(1500), std::chrono::milliseconds(4000)}) {
        sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
        ASSERT_EQ(heldNow(), (HeldInput{true, false, {}}));
        Grab grab(name);
        sink->post(ProbeEvent(ProbeAction::up, at(310, 210), PenPointer::pen));
        auto letGo = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(grabFor);
            grab.letGo();
        });
        const auto held = sink->finish(std::chrono::milliseconds(2500));
        letGo.get();
        if (grabFor < std::chrono::milliseconds(2500))
            EXPECT_EQ(held, std::vector<std::string>{});
        else
            EXPECT_EQ(held, std::vector<std::string>{"the left mouse button"});
        EXPECT_EQ(sink->finish(std::chrono::seconds(2)), std::vector<std::string>{});
        EXPECT_EQ(state->heldInput(), HeldInput{});
    }
}

// An X server that goes away mid-stroke is said once, and the post that finds it fails saying
// what happened. Xlib is never called on the lost connection again, however many posts follow
// (it would overrun its buffer with them): the stroke goes nowhere, its releases are done
// (nothing is held on a server that went away) and a click is refused. The first post after a new
// server came up on the same display number takes it up, says so, and the pen draws there.
TEST_F(XtestEventSinkTest, ALostServerIsSaidOnceAndANewOneOnItsNumberIsTakenUp) {
    const std::string name = server->displayName();
    listen();
    sink->post(ProbeEvent(ProbeAction::hover, at(300, 200), PenPointer::pen));
    sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
    ASSERT_TRUE(server->stopKeepingItsNumber());

    // The stroke's samples are handed over without waiting and go nowhere: the loss is said,
    // once, and fails the next post that presses.
    const auto done = [&] {  // everything handed over has been posted
        sink->translate(
            *sink->encoder.encode(ProbeEvent(ProbeAction::hover, at(1, 1), PenPointer::pen)));
    };
    for (int i = 0; i < 3000; ++i) {
        ASSERT_NO_THROW(
            sink->post(ProbeEvent(ProbeAction::drag, at(330 + i % 500, 230), PenPointer::pen)));
    }
    done();
    try {
        sink->scroll(ScrollWheelInput{{400, 250}, -120});
        ADD_FAILURE() << "the first post that clicks after the loss did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "the X server " + name + " went away");
    }
    EXPECT_EQ(sink->scroll(ScrollWheelInput{{400, 250}, -120}), SinkResult::skipped);
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::up, at(400, 250), PenPointer::pen)),
              SinkResult::skipped);
    try {
        sink->post(SyntheticInput::secondaryButton(true, at(50, 60)));
        ADD_FAILURE() << "a click on the lost server did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "the X server " + name + " went away");
    }
    EXPECT_EQ(sink->post(SyntheticInput::secondaryButton(false, at(50, 60))), SinkResult::skipped);
    EXPECT_EQ(sink->pointerLocation(), std::nullopt);
    ASSERT_EQ(said().size(), 1u);
    EXPECT_EQ(said()[0], std::pair(true, "The X server " + name +
                                             " went away; input is posted again once an X server "
                                             "answers on " +
                                             name + "."));

    std::string why;
    if (!server->startAgain(why)) GTEST_SKIP() << why;
    // The samples that come ask for a server there again, and the one there now is taken up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sink->post(ProbeEvent(ProbeAction::hover, at(500, 300), PenPointer::pen)) !=
               SinkResult::posted &&
           std::chrono::steady_clock::now() < deadline) {
        sink->settled(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::down, at(510, 310), PenPointer::pen)),
              SinkResult::posted);
    EXPECT_EQ(pointerNow(), (ScreenPoint{510, 310}));
    EXPECT_EQ(SystemInputState::open(name)->heldInput(), (HeldInput{true, false, {}}));
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::up, at(510, 310), PenPointer::pen)),
              SinkResult::posted);
    EXPECT_EQ(heldNow(), HeldInput{}) << "the state read before the loss reads the new one";
    ASSERT_EQ(said().size(), 2u);
    EXPECT_EQ(said()[1], std::pair(false, "An X server answers on " + name +
                                              " again; input is posted to it."));
}

// Another local user can start an X server on a lost display's number: it receives nothing. The
// loss and the refusal are said once each, the next press after the post that found the server
// fails saying whose it is not, the stroke goes nowhere and a click and typed text are refused;
// its pointer never moves.
// The next server of this user's is taken up: the owner is told to read the displays again, and
// as this one has another size, the pen waits for them (it is mapped on the old server's).
TEST_F(XtestEventSinkTest, OnlyAServerOfThisUserIsTakenUpAndItsDisplaysAreReadAgain) {
    const std::string name = server->displayName();
    listen();
    int replaced = 0;
    sink->setReplaced([&replaced] { ++replaced; });
    sink->post(ProbeEvent(ProbeAction::hover, at(300, 200), PenPointer::pen));
    ASSERT_TRUE(server->stopKeepingItsNumber());
    std::string why;
    if (!server->startAgain(why, {.width = 0, .height = 0, .asNobody = true})) GTEST_SKIP() << why;
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    Display* other = XOpenDisplay(name.c_str());
    ASSERT_NE(other, nullptr);
    const auto pointerOf = [other] {
        Window rootReturn, child;
        int rootX, rootY, winX, winY;
        unsigned mask;
        XQueryPointer(other, DefaultRootWindow(other), &rootReturn, &child, &rootX, &rootY, &winX,
                      &winY, &mask);
        return std::tuple(rootX, rootY, mask);
    };
    const auto before = pointerOf();
    sink->post(ProbeEvent(ProbeAction::hover, at(305, 205), PenPointer::pen));
    ASSERT_FALSE(sink->settled(std::chrono::seconds(2)));
    try {
        sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
        ADD_FAILURE() << "the press that found another user's server did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "the X server now on " + name + " is not yours");
    }
    for (int i = 0; i < 20; ++i)
        sink->post(ProbeEvent(ProbeAction::drag, at(320 + i, 220), PenPointer::pen));
    EXPECT_THROW(sink->post(SyntheticInput::secondaryButton(true, at(50, 60))), std::runtime_error);
    const std::vector<uint16_t> hello{'h', 'e', 'l', 'l', 'o'};
    EXPECT_THROW(sink->type(TypingStroke::text(hello)), std::runtime_error);
    EXPECT_EQ(pointerOf(), before);
    XCloseDisplay(other);
    EXPECT_EQ(replaced, 0);
    ASSERT_EQ(said().size(), 2u);
    EXPECT_TRUE(said()[0].second.starts_with("The X server " + name + " went away"))
        << said()[0].second;
    EXPECT_EQ(said()[1],
              std::pair(true, "The X server now on " + name + " runs as another user (uid " +
                                  std::to_string(nobody->pw_uid) +
                                  "), not as you; nothing is posted to it. Input is posted again "
                                  "once your own X server answers on " +
                                  name + "."));

    ASSERT_TRUE(server->stopKeepingItsNumber());
    if (!server->startAgain(why, {.width = 1280, .height = 800})) GTEST_SKIP() << why;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (replaced == 0 && std::chrono::steady_clock::now() < deadline) {
        sink->post(ProbeEvent(ProbeAction::hover, at(1000, 700), PenPointer::pen));
        sink->settled(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(pointerNow(), (ScreenPoint{1000, 700})) << "mapped on the old server's displays";
    EXPECT_EQ(replaced, 1);
    sink->displaysChanged({});
    EXPECT_EQ(sink->post(ProbeEvent(ProbeAction::hover, at(1000, 700), PenPointer::pen)),
              SinkResult::posted);
    EXPECT_EQ(pointerNow(), (ScreenPoint{1000, 700}));
    ASSERT_EQ(said().size(), 3u);
    EXPECT_EQ(said()[2], std::pair(false, "An X server answers on " + name +
                                              " again; input is posted to it."));
}

// A text typed while the server stands still for a moment arrives whole and in order, late: a
// stroke is answered `posted` only once it was typed, and none is handed over while one is in
// flight (the typer asks typingInFlight, as the receiver's core does before each step).
TEST_F(XtestEventSinkTest, ATextTypedThroughAShortStallArrivesWholeAndInOrder) {
    const std::string name = server->displayName();
    // The programs' own sink, which waits for an answer no longer than it takes.
    sink = XtestEventSink::open(ProbeEventEncoder{}, name);
    ASSERT_NE(sink, nullptr);
    Reader reader(name);
    const std::string text = "Pack my box with five dozen jugs";
    for (const auto grabFor : {std::chrono::milliseconds(400), std::chrono::milliseconds(1200)}) {
        // Read as they come: the spare keycodes each character is typed on are pointed at later
        // characters once every one was used.
        auto typed = std::async(std::launch::async, [&reader, &text] {
            std::string arrived;
            for (std::size_t i = 0; i < text.size(); ++i) {
                auto pressed = reader.next(x11::KeyPress);
                if (!pressed) break;
                const KeySym keysym = reader.keysymNow(*pressed);
                arrived += keysym == XK_space ? ' ' : static_cast<char>(keysym);
            }
            return arrived;
        });
        const int64_t correctedBefore = sink->postedCorrection();
        std::optional<Grab> grab;
        std::future<void> letGo;
        int posted = 0;
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < text.size();) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(16);
            if (i == 12 && !grab) {
                grab.emplace(name);
                letGo = std::async(std::launch::async, [&grab, grabFor] {
                    std::this_thread::sleep_for(grabFor);
                    grab->letGo();
                });
            }
            if (sink->typingInFlight()) continue;
            const std::vector<uint16_t> character{static_cast<uint16_t>(text[i])};
            if (sink->type(TypingStroke::text(character)) == SinkResult::posted) ++posted;
            ++i;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sink->typingInFlight() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        letGo.get();
        grab.reset();

        EXPECT_EQ(typed.get(), text) << "a grab of " << grabFor.count() << " ms";
        // What was answered `skipped` while it waited was typed after all: the counts say so.
        EXPECT_LT(posted, static_cast<int>(text.size()));
        EXPECT_EQ(posted + (sink->postedCorrection() - correctedBefore),
                  static_cast<int64_t>(text.size()));
    }
}

// The receiver's queue never waits on a posting thread that runs below it, where a busy desktop
// would starve that thread and the queue would wait with it: a key is handed over, answered
// `posted`, and made once the server answers; reads read what the sink knows without asking.
TEST_F(XtestEventSinkTest, NoCallWaitsOnAPostingThreadBelowTheCaller) {
    const auto thread = static_cast<id_t>(sink->postingThreadId());
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (nice >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
    ASSERT_EQ(setpriority(PRIO_PROCESS, thread, nice + 1), 0);
    Grab grab(server->displayName());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sink->post(SyntheticInput::modifier(ModifierKey::shift, true, 0x20002)),
              SinkResult::posted);
    EXPECT_EQ(sink->heldModifiers(), std::nullopt);
    EXPECT_EQ(sink->pointerLocation(), std::nullopt);
    // This sink would wait two seconds for each.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    grab.letGo();
    EXPECT_EQ(heldNow(), (HeldInput{false, false, {KeyModifiers::shift}}));
    sink->post(SyntheticInput::modifier(ModifierKey::shift, false, 0x100));
    EXPECT_EQ(heldNow(), HeldInput{});
}

// Every exchange with the server goes on one road: a read of the modifiers or of the pointer
// that the server does not answer is seen as its standing still, reads nothing (never a
// remembered place), and the stroke handed over behind it is left out and said, not drawn late.
// A click no one waits for is left out with it.
TEST_F(XtestEventSinkTest, AReadThatWaitsOnAGrabIsTheServersStallAndNothingBehindItIsLate) {
    const std::string name = server->displayName();
    sink = XtestEventSink::open(ProbeEventEncoder{}, name);  // the program's own wait
    listen();
    sink->post(ProbeEvent(ProbeAction::hover, at(300, 200), PenPointer::pen));
    ASSERT_TRUE(sink->settled(std::chrono::seconds(5)));
    Reader reader(name);

    Grab grab(name);
    const auto grabbed = std::chrono::steady_clock::now();
    EXPECT_EQ(sink->heldModifiers(), std::nullopt);
    EXPECT_EQ(sink->pointerLocation(), std::nullopt) << "one read waits on the server at a time";
    EXPECT_EQ(sink->post(SyntheticInput::secondaryButton(true, at(300, 200))), SinkResult::skipped);
    EXPECT_EQ(sink->post(SyntheticInput::secondaryButton(false, at(300, 200))),
              SinkResult::skipped);
    sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
    for (int i = 0; i < 100; ++i) {
        sink->post(ProbeEvent(ProbeAction::drag, at(320 + i, 220), PenPointer::pen));
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    sink->post(ProbeEvent(ProbeAction::up, at(420, 220), PenPointer::pen));
    EXPECT_LT(std::chrono::steady_clock::now() - grabbed, std::chrono::seconds(2))
        << "nothing waited on the server";
    std::this_thread::sleep_until(grabbed + std::chrono::seconds(2));
    grab.letGo();

    // Nothing of the stroke or the click was made: the pointer stays, nothing is pressed.
    EXPECT_EQ(pointerNow(), (ScreenPoint{300, 200}));
    EXPECT_EQ(heldNow(), HeldInput{});
    EXPECT_EQ(reader.next(ButtonPress), std::nullopt);
    ASSERT_EQ(said().size(), 1u);
    EXPECT_TRUE(said()[0].second.starts_with("102 pen samples and 1 click held up while the X "
                                             "server " +
                                             name + " stood still for "))
        << said()[0].second;
    EXPECT_TRUE(said()[0].second.ends_with(" were not made.")) << said()[0].second;
    // Those handed over before the stall was seen were answered posted: taken back.
    EXPECT_LT(sink->postedCorrection(), 0);
}

// A scroll step or a click placed where the pointer was read turns the wheel, or clicks, where
// the pointer is when the server runs it: another client that moved the pointer since keeps it
// where it put it. What holds the pen, or the other client, is told apart: a press of the
// sink's own is not what a release left behind.
TEST_F(XtestEventSinkTest, WhatWasPlacedWhereThePointerWasReadIsMadeWhereItIsNow) {
    const std::string name = server->displayName();
    Reader reader(name);
    sink->post(ProbeEvent(ProbeAction::hover, at(300, 200), PenPointer::pen));
    const std::optional<ScreenPoint> read = pointerNow();
    ASSERT_EQ(read, (ScreenPoint{300, 200}));
    Display* other = XOpenDisplay(name.c_str());
    XWarpPointer(other, x11::None, DefaultRootWindow(other), 0, 0, 0, 0, 700, 500);
    XSync(other, x11::False);

    sink->scroll({*read, -40, 0, ScrollPhase::changed, MomentumPhase::none});
    sink->post(SyntheticInput::secondaryButton(true, PenSample(*read, {0, 0}, 0, Tilt(), 0)));
    sink->post(SyntheticInput::secondaryButton(false, PenSample(*read, {0, 0}, 0, Tilt(), 0)));
    EXPECT_EQ(state->pointerLocation(), (ScreenPoint{700, 500}));
    const std::optional<XEvent> wheel = reader.next(ButtonPress);
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->xbutton.button, 5u);
    EXPECT_EQ(wheel->xbutton.x_root, 700);
    std::optional<XEvent> click;
    while ((click = reader.next(ButtonPress)) && click->xbutton.button != 3) {
    }
    ASSERT_TRUE(click);
    EXPECT_EQ(click->xbutton.x_root, 700);
    EXPECT_EQ(click->xbutton.y_root, 500);

    // The pen's own press is no leftover; another client's held button is.
    sink->post(ProbeEvent(ProbeAction::down, at(310, 210), PenPointer::pen));
    EXPECT_EQ(sink->heldInputBesidesOwn(), HeldInput{});
    sink->post(ProbeEvent(ProbeAction::up, at(310, 210), PenPointer::pen));
    XCloseDisplay(other);
    auto another = XtestEventSink::open(ProbeEventEncoder{}, name);
    another->post(ProbeEvent(ProbeAction::down, at(700, 500), PenPointer::pen));
    ASSERT_TRUE(another->settled(std::chrono::seconds(5)));
    EXPECT_EQ(sink->heldInputBesidesOwn(), (HeldInput{true, false, {}}));
    another->post(ProbeEvent(ProbeAction::up, at(700, 500), PenPointer::pen));
}
