/*
 * Runs an ExtendController against an in-memory display shim and a hand-driven queue, so waits of
 * seconds cost no real time and the moment of an answer can be checked exactly. A request passes
 * through prepare(), which picks a size and gets a display from the manager, then
 * waitUntilActive(), which checks step by step until the display is online and its mode is in
 * force, and ends with settle() or shutdown(). The queue's clock drives both the controller's
 * waits and the manager's spacing between makings, so one advance moves both. Tests steer the
 * outcome through the shim's flags and activeFrom.
 */
#include <gtest/gtest.h>

#include <set>

#include "DisplayCore/MemoryVirtualDisplayShim.h"
#include "DisplayStream/ExtendController.h"
#include "Platform/ManualQueue.h"
#include "Platform/MemoryDefaultsStore.h"

using namespace vellox::display;
using vellox::platform::ManualQueue;
using vellox::platform::MemoryDefaultsStore;
using Ready = ExtendController::Ready;
using End = ExtendController::End;

namespace {

// The queue counts in nanoseconds. The 64-bit type matters: 3'000 * millisecond is 3,000,000,000,
// too much for a 32-bit int.
constexpr uint64_t millisecond = 1'000'000;

struct ExtendTest : testing::Test {
    ManualQueue queue{"main"};
    MemoryVirtualDisplayShim shim;
    MemoryDefaultsStore defaults;
    // The manager reads its time from the queue, so advancing the queue also ages the last making.
    VirtualDisplayManager manager{shim, defaults, VirtualDisplayIdentity::own(),
                                  [this] { return queue.now(); }};
    // Displays become active once the clock reaches their time; by default at once.
    std::optional<uint64_t> activeFrom;
    // Counts the controller's questions about the display, which shows how often it polled.
    int activeChecks = 0;
    // Declared last because make() hands out references to the members above, which must be
    // constructed first. Destruction runs the other way, so the controller goes before what it
    // refers to.
    std::unique_ptr<ExtendController> extend = make(&shim);

    // Null modes give a controller that cannot read or select a display mode.
    std::unique_ptr<ExtendController> make(VirtualDisplayModes* modes) {
        return std::make_unique<ExtendController>(
            manager,
            [this](uint32_t id) {
                ++activeChecks;
                // The server shows a display once it is made.
                const bool held = manager.displayID() == id &&
                                  shim.making(id) == VirtualDisplayShim::Making::made;
                return held && (!activeFrom || queue.now() >= *activeFrom);
            },
            modes, queue);
    }

    // Uses EXPECT because gtest's ASSERT cannot return from a function with a result. A failed
    // prepare is reported and gives 0.
    uint32_t ready(PixelSize pixels = {2732, 2048}, bool hiDPI = false) {
        const auto prepared = extend->prepare(DisplaySource::virtualDisplay(), pixels, hiDPI);
        EXPECT_TRUE(std::holds_alternative<Ready>(prepared));
        return std::holds_alternative<Ready>(prepared) ? std::get<Ready>(prepared).displayID : 0;
    }

    // Runs the wait to its end; the answer, and when it came.
    std::pair<std::optional<bool>, uint64_t> wait(uint32_t id) {
        std::optional<bool> answer;
        uint64_t at = 0;
        const uint64_t start = queue.now();
        extend->waitUntilActive(id, [&](bool active) {
            answer = active;
            at = queue.now() - start;
        });
        // Lets an answer that needs no time arrive at 0. The loop then moves one 50 ms step at a
        // time, up to 200 steps or 10 s, so a wait that never answers ends with an empty optional
        // instead of hanging the test.
        queue.runReady();
        for (int i = 0; i < 200 && !answer; ++i)
            queue.advance(ExtendController::appearStepNanos);
        return {answer, at};
    }
};

TEST_F(ExtendTest, sizesTheDisplayForTheIPad) {
    struct Case {
        PixelSize pixels;
        std::optional<PixelSize> points;  // nothing: extendUnavailable
    };
    // With hiDPI the points are half the pixels, longer side first: 2048 x 2732 gives 1366 x 1024.
    // An odd pixel is dropped, so 4097 still gives 2048, while 4098 would need 2049 and is
    // refused.
    const Case cases[] = {
        {{2732, 2048}, PixelSize{1366, 1024}}, {{2048, 2732}, PixelSize{1366, 1024}},
        {{2224, 1668}, PixelSize{1112, 834}},  {{4097, 2048}, PixelSize{2048, 1024}},
        {{1279, 2048}, std::nullopt},          {{4098, 2048}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels.description());
        // Each case needs a fresh display. Without the 3 s step the making would fall within 2 s
        // of the previous one and end as too soon.
        manager.remove();
        queue.advance(3'000 * millisecond);
        const auto prepared = extend->prepare(DisplaySource::virtualDisplay(), c.pixels, true);
        if (!c.points) {
            EXPECT_EQ(prepared,
                      ExtendController::Preparation(End{DisplayStopReason::extendUnavailable}));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Ready>(prepared));
        EXPECT_EQ(manager.current()->spec, (VirtualDisplaySpec{*c.points, true}));
    }
}

TEST_F(ExtendTest, otherSourcesAreNotExtendAndFailuresEndTheRequest) {
    for (const auto& source :
         {DisplaySource::display(5), DisplaySource::window(9), DisplaySource::mainDisplay()})
        EXPECT_EQ(extend->prepare(source, {2732, 2048}, false),
                  ExtendController::Preparation(ExtendController::NotExtend{}));
    // The other sources are turned down before the shim is asked to make anything.
    EXPECT_EQ(shim.makes, 0u);

    // A second size within 2 s of the first making, with the first display gone, is too soon.
    ready();
    // The display vanishes without the manager's doing, so the next prepare has to make a new one.
    shim.displays.clear();
    EXPECT_EQ(extend->prepare(DisplaySource::virtualDisplay(), {2224, 1668}, false),
              ExtendController::Preparation(End{DisplayStopReason::displayChanged}));
    queue.advance(3'000 * millisecond);
    shim.refuseMake = true;
    EXPECT_EQ(extend->prepare(DisplaySource::virtualDisplay(), {2224, 1668}, false),
              ExtendController::Preparation(End{DisplayStopReason::extendUnavailable}));
    shim.supported = false;
    EXPECT_EQ(extend->prepare(DisplaySource::virtualDisplay(), {2224, 1668}, false),
              ExtendController::Preparation(End{DisplayStopReason::extendUnavailable}));
}

TEST_F(ExtendTest, waitsForTheDisplayToComeOnline) {
    const uint32_t id = ready();
    activeFrom = queue.now() + 100 * millisecond;
    const auto [answer, after] = wait(id);
    EXPECT_EQ(answer, true);
    EXPECT_EQ(after, 100 * millisecond);
    // The checks fall at 0, 50 and 100 ms.
    EXPECT_EQ(activeChecks, 3);
    EXPECT_TRUE(extend->modeInForce());
    EXPECT_EQ(shim.selects, 0u);  // the mode was in force already
}

TEST_F(ExtendTest, givesUpWhenTheDisplayNeverComesOnline) {
    const uint32_t id = ready();
    activeFrom = UINT64_MAX;
    const auto [answer, after] = wait(id);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(after, ExtendController::appearTimeoutNanos);
    // One check at 0 and one after each of the thirty 50 ms steps that make up 1.5 s.
    EXPECT_EQ(activeChecks, 31);
}

// A display behind the desktop's dialog is waited for as long as the user takes; the 1.5 s for it
// to come online count from the answer, and a refused dialog answers false at once.
TEST_F(ExtendTest, waitsForTheUsersAnswerBeforeTheDisplayMustComeOnline) {
    shim.asksFirst = true;
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        manager.remove();
        queue.advance(3'000 * millisecond);
        const uint32_t id = ready();
        std::optional<bool> answer;
        uint64_t after = 0;
        const uint64_t start = queue.now();
        extend->waitUntilActive(id, [&](bool active) {
            answer = active;
            after = queue.now() - start;
        });
        queue.advance(12'000 * millisecond);
        // This asks whether the optional is empty, not whether the answer is false. The later
        // EXPECT_EQ needs a value to be there.
        EXPECT_FALSE(answer) << "answered while the dialog was open";
        activeFrom = queue.now() + 100 * millisecond;
        shim.finishMaking(id, allowed);
        queue.advance(2'000 * millisecond);
        EXPECT_EQ(answer, allowed);
        // The check at 12,000 ms has already run when the making ends, so the next one, at 12,050,
        // is the first to see it. A refusal answers there; an allowed display is online only from
        // 12,100 and answers one step later.
        EXPECT_EQ(after, (allowed ? 12'100 : 12'050) * millisecond);
    }
}

// A server that never ends its making does not hold the request for ever.
TEST_F(ExtendTest, aDisplayThatStaysUnderWayIsGivenUpAtTheControllersOwnBound) {
    shim.asksFirst = true;
    const uint32_t id = ready();
    std::optional<bool> answer;
    uint64_t after = 0;
    const uint64_t start = queue.now();
    extend->waitUntilActive(id, [&](bool active) {
        answer = active;
        after = queue.now() - start;
    });
    // Stops one step short of the bound to show that the wait is still open, then takes the last
    // step to land exactly on it.
    queue.advance(ExtendController::makingTimeoutNanos - ExtendController::appearStepNanos);
    EXPECT_FALSE(answer);
    queue.advance(ExtendController::appearStepNanos);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(after, ExtendController::makingTimeoutNanos);
}

TEST_F(ExtendTest, retriesARefusedModeEveryStep) {
    const uint32_t id = ready();
    // The display starts in a mode other than the one prepared, so the controller has to select.
    // It goes by the mode it reads back: select still returns false on the attempt that finally
    // works.
    shim.displays[0].mode = DisplayModeInfo{1024, 768, 1024, 768};
    shim.selectSucceeds = false;
    shim.selectChangesMode = false;
    // Posted before the wait starts, so it takes effect ahead of the attempt due at the same 200
    // ms. Attempts at 0, 50, 100, 150 and 200 ms make the five selects.
    queue.postAfter(200 * millisecond, [this] { shim.selectChangesMode = true; });
    const auto [answer, after] = wait(id);
    EXPECT_EQ(answer, true);
    EXPECT_TRUE(extend->modeInForce());
    EXPECT_EQ(after, 250 * millisecond);  // the selection after 200 ms shows one step later
    EXPECT_EQ(shim.selects, 5u);
}

TEST_F(ExtendTest, usesTheDisplayAsItIsWhenTheModeNeverComes) {
    const uint32_t id = ready({2732, 2048}, true);
    // The points match the request but the pixels do not: HiDPI would have 2732 x 2048. Equal
    // points alone do not put the mode in force.
    shim.displays[0].mode = DisplayModeInfo{1366, 1024, 1366, 1024};  // not HiDPI
    shim.selectChangesMode = false;
    const auto [answer, after] = wait(id);
    EXPECT_EQ(answer, true);
    EXPECT_FALSE(extend->modeInForce());
    EXPECT_EQ(after, ExtendController::modeTimeoutNanos);
    EXPECT_EQ(shim.selects, 1u);  // a selection that answered true is not asked again

    // Without modes the answer comes as soon as the display is active.
    extend = make(nullptr);
    const auto [plain, soon] = wait(id);
    EXPECT_EQ(plain, true);
    EXPECT_EQ(soon, 0u);
    EXPECT_TRUE(extend->modeInForce());
}

TEST_F(ExtendTest, settleRemovesTheDisplayOnlyWhenTheExtendSessionEnds) {
    ready();
    // False leaves the display up for a session that goes on; true takes it from both the manager
    // and the shim. shutdown() removes it without being told that the session ended.
    extend->settle(false);
    EXPECT_TRUE(manager.displayID());
    extend->settle(true);
    EXPECT_FALSE(manager.displayID());
    EXPECT_TRUE(shim.displays.empty());

    queue.advance(3'000 * millisecond);
    ready();
    extend->shutdown();
    EXPECT_FALSE(manager.displayID());
    EXPECT_TRUE(shim.displays.empty());
}

TEST_F(ExtendTest, aControllerThatIsGoneAnswersNothing) {
    const uint32_t id = ready();
    activeFrom = UINT64_MAX;
    bool answered = false;
    extend->waitUntilActive(id, [&](bool) { answered = true; });
    // Runs the first check, so a further step is waiting in the queue when the controller is
    // destroyed. The 5 s that follow pass the 1.5 s limit, at which a live controller would have
    // answered false.
    queue.runReady();
    extend.reset();
    queue.advance(5'000 * millisecond);
    EXPECT_FALSE(answered);
}

}  // namespace
