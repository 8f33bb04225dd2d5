/*
 * Drives the core that decides when to ask a Mac for its picture, by handing it events with
 * hand-picked times and checking what it returns. Nothing here waits or sends: calls such as tick
 * and handleReply answer with a list of effects, which the tests inspect along with the phase,
 * scene and counters. Each new attempt raises the session number, and replies must name the
 * current one. State builds up within a test, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include "DisplayCore/DisplayModeCore.h"

namespace vellox::display {
namespace {

using Core = DisplayModeCore;
using Case = DisplayScene::Case;
using Reason = DisplayStopReason;
// Times are in nanoseconds, so a bare 1 or + 1 in the tests is the smallest possible step past a
// limit.
constexpr uint64_t s = 1'000'000'000;

Core makeCore() {
    return Core(PixelSize{2732, 2048}, VideoCodecKind::h264, [] { return VideoProofs::zero(); });
}

DisplayReply accepted(uint32_t session) {
    return *DisplayReply::make(DisplayReply::State::streaming, Reason::none, session,
                               PointSize{1512, 982}, PixelSize{2732, 2048},
                               DisplaySource::mainDisplay(), PixelSize{3024, 1964});
}

// The display and native sizes stay empty because make refuses a stopped reply that carries
// either, and its result is dereferenced unchecked.
DisplayReply stopped(uint32_t session, Reason reason) {
    return *DisplayReply::make(DisplayReply::State::stopped, reason, session, PointSize{},
                               PixelSize{}, DisplaySource::mainDisplay(), PixelSize{});
}

// Gives the session of the first Send, whether start or stop. Zero can mean none because no
// request is built with session 0.
uint32_t sentSession(const Core::Effects& effects) {
    for (const auto& e : effects)
        if (const auto* send = std::get_if<Core::Send>(&e)) return send->request.session();
    return 0;
}

bool has(const Core::Effects& effects, auto kind) {
    for (const auto& e : effects)
        if (std::holds_alternative<decltype(kind)>(e)) return true;
    return false;
}

TEST(DisplayModeCoreTest, RequestsOnWifiAndWaitsForTheCableListener) {
    Core wifi = makeCore();
    wifi.setRoute(DisplayRoute::wifi, false, 0);
    const auto effects = wifi.setWantsDisplay(true, 1);
    // The order matters: the expected session, proofs and route come before the request, so a
    // caller that runs the effects in order is prepared before the Mac can answer.
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(std::get<Core::Expect>(effects[0]),
              (Core::Expect{1, VideoProofs::zero(), DisplayRoute::wifi}));
    const DisplayRequest& request = std::get<Core::Send>(effects[1]).request;
    EXPECT_EQ(request.op(), DisplayRequest::Op::start);
    EXPECT_EQ(request.session(), 1u);
    EXPECT_EQ(request.maxSize(), (PixelSize{2732, 2048}));
    EXPECT_EQ(wifi.scene().which, Case::syncing);

    Core usb = makeCore();
    usb.setRoute(DisplayRoute::usb, false, 0);
    // Without its listener the cable route holds the request back. Waiting uses up no session
    // number, so the request is still number 1 once the listener is ready.
    EXPECT_TRUE(usb.setWantsDisplay(true, 1).empty());
    EXPECT_EQ(usb.scene().which, Case::syncing);
    EXPECT_EQ(sentSession(usb.setRoute(DisplayRoute::usb, true, 2)), 1u);

    // Replies for an older session are ignored; the current one is accepted.
    usb.handleReply(accepted(1), 4);
    EXPECT_EQ(usb.phase().which, Core::Phase::Case::accepted);
    EXPECT_EQ(usb.native(), (PixelSize{3024, 1964}));
    // Changing only the crop restarts with a new session; the same crop again does nothing.
    const auto crop = *DisplayCrop::make(0, 0, 40000, 40000);
    const auto restart =
        usb.setSource(DisplaySource::mainDisplay(), crop, DisplayQuality::drawing, true, 5);
    EXPECT_TRUE(std::holds_alternative<Core::StopVideo>(restart.front()));
    EXPECT_EQ(sentSession(restart), 2u);
    // hiDPI was asked for, but the source is the main display, so it stays off. That is why
    // passing false next changes nothing and restarts nothing.
    EXPECT_FALSE(usb.hiDPI());
    EXPECT_TRUE(usb.setSource(DisplaySource::mainDisplay(), crop, DisplayQuality::drawing, false, 6)
                    .empty());
    usb.handleReply(accepted(1), 7);
    EXPECT_EQ(usb.phase().which, Core::Phase::Case::requested);
}

TEST(DisplayModeCoreTest, UnansweredRequestsEndInMacTooOld) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, 0);
    core.setWantsDisplay(true, 0);
    EXPECT_TRUE(core.tick(3 * s).empty());  // exactly 3 s: not yet
    // Each wait runs from the last request: sent at 3 s + 1, the second times out only after 6 s +
    // 1, so 6 s + 2 sends the third.
    EXPECT_EQ(sentSession(core.tick(3 * s + 1)), 2u);
    EXPECT_EQ(sentSession(core.tick(6 * s + 2)), 3u);
    // The third silence shows macTooOld instead of asking at once. The next try is due 3 s later
    // and, unlike the reply timeout, runs at exactly that time.
    const auto third = core.tick(9 * s + 3);
    EXPECT_EQ(sentSession(third), 0u);
    EXPECT_EQ(core.scene().which, Case::macTooOld);
    EXPECT_EQ(sentSession(core.tick(12 * s + 3)), 4u);
}

TEST(DisplayModeCoreTest, StopsRetryAndGiveUp) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, 0);
    core.setWantsDisplay(true, 0);
    core.handleReply(stopped(1, Reason::busy), 1);
    EXPECT_EQ(core.scene(), DisplayScene::refused(Reason::busy));
    EXPECT_TRUE(core.tick(3 * s).empty());
    EXPECT_EQ(sentSession(core.tick(3 * s + 1)), 2u);

    // A shown window that is gone: reset to the main display and ask again at the next tick.
    core.setSource(DisplaySource::window(42), DisplayCrop::full(), DisplayQuality::drawing, false,
                   4 * s);
    const auto gone = core.handleReply(stopped(3, Reason::sourceGone), 5 * s);
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(std::get<Core::SourceGone>(gone[1]),
              (Core::SourceGone{DisplaySource::window(42), Reason::sourceGone}));
    EXPECT_EQ(core.source(), DisplaySource::mainDisplay());
    EXPECT_EQ(sentSession(core.tick(5 * s)), 4u);

    // Three encoder failures in a row give up, with a stop to the Mac.
    uint64_t now = 10 * s;
    for (int i = 0; i < 2; ++i) {
        // An accepted reply does not clear the count, or three failures in a row could not be
        // reached here. session() is read afresh because each retry raises it.
        core.handleReply(accepted(core.session()), now);
        core.handleReply(stopped(core.session(), Reason::encoderFailed), now + 1);
        EXPECT_EQ(core.failures(), i + 1);
        now += 2 * s;
        EXPECT_NE(sentSession(core.tick(now)), 0u);
    }
    core.handleReply(accepted(core.session()), now);
    const auto last = core.handleReply(stopped(core.session(), Reason::encoderFailed), now + 1);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(std::get<Core::Send>(last[1]).request.op(), DisplayRequest::Op::stop);
    EXPECT_EQ(std::get<Core::FallBack>(last[2]).reason, Reason::encoderFailed);
    EXPECT_FALSE(core.wantsDisplay());
    EXPECT_EQ(core.lastFallback(), Reason::encoderFailed);
    EXPECT_EQ(core.scene().which, Case::off);
}

TEST(DisplayModeCoreTest, FailuresRightAfterARouteChangeAreForgivenUnlessFlapping) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::usb, true, 0);
    core.setWantsDisplay(true, 0);
    core.setRoute(DisplayRoute::wifi, false, 10 * s);
    core.handleReply(accepted(core.session()), 10 * s);
    core.handleReply(stopped(core.session(), Reason::videoStreamFailed), 12 * s);
    EXPECT_EQ(core.failures(), 0);

    // Two more changes make three within a minute: now it counts.
    core.setRoute(DisplayRoute::usb, true, 20 * s);
    core.setRoute(DisplayRoute::wifi, true, 30 * s);
    core.handleReply(accepted(core.session()), 30 * s);
    // Again 2 s after a route change, like the forgiven failure above, but the changes at 10, 20
    // and 30 s lie within one minute.
    EXPECT_TRUE(has(core.videoFailed(core.session(), 32 * s), Core::StopVideo{}));
    EXPECT_EQ(core.failures(), 1);
    EXPECT_EQ(core.phase().at, 33 * s);  // video failures retry after 1 s
}

TEST(DisplayModeCoreTest, SilentPictureAndMissingListenerCountAsFailures) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, 0);
    core.setWantsDisplay(true, 0);
    core.handleReply(accepted(1), 1 * s);
    core.updatePicture(true, 2 * s);
    EXPECT_EQ(core.scene().which, Case::live);
    core.updatePicture(false, 3 * s);
    // The picture went away at 3 s and may stay away for 10 s: 13 s is still allowed, one
    // nanosecond more is a failure.
    EXPECT_TRUE(core.tick(13 * s).empty());
    const auto silent = core.tick(13 * s + 1);
    EXPECT_EQ(core.failures(), 1);
    ASSERT_EQ(silent.size(), 2u);
    EXPECT_EQ(std::get<Core::Send>(silent[1]).request, *DisplayRequest::stop(1));

    Core cable = makeCore();
    cable.setWantsDisplay(true, 0);
    cable.setRoute(DisplayRoute::usb, false, 0);  // waits for the cable's video listener
    // Each 5 s without the listener is one failure, counted at exactly 5 s, and the third at 15 s
    // gives up.
    cable.tick(5 * s);
    cable.tick(10 * s);
    EXPECT_EQ(cable.failures(), 2);
    const auto quit = cable.tick(15 * s);
    EXPECT_EQ(std::get<Core::FallBack>(quit.back()).reason, Reason::videoStreamFailed);
}

TEST(DisplayModeCoreTest, MacAwayAndMaxSize) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, 0);
    core.setWantsDisplay(true, 0);
    core.setMacAway(Reason::asleep);
    EXPECT_EQ(core.scene(), DisplayScene::macUnavailable(Reason::asleep));
    core.setMacAway(Reason::asleep);
    EXPECT_EQ(core.macAway(), Reason::asleep);
    core.setMacAway(std::nullopt);
    EXPECT_EQ(core.scene().which, Case::syncing);

    // Too large a size is shrunk with its shape kept: 8192 / 10,000 = 0.8192, and 5,000 x 0.8192 =
    // 4096.
    core.setMaxSize({10'000, 5'000});
    EXPECT_EQ(core.maxSize(), (PixelSize{8192, 4096}));
    // Sides are made even: 2733 goes down to 2732, while 1 goes up to 2 so that the side does not
    // become 0.
    core.setMaxSize({2'733, 1});
    EXPECT_EQ(core.maxSize(), (PixelSize{2732, 2}));
    // A size the Mac would refuse gives up at once.
    core.setMaxSize({32, 32});
    // Turning the wish off and on forces a new start request, and 32 is below the 64 pixels that
    // DisplayRequest::start needs.
    core.setWantsDisplay(false, 1);
    const auto effects = core.setWantsDisplay(true, 2);
    EXPECT_EQ(std::get<Core::FallBack>(effects.back()).reason, Reason::notAllowed);
}

}  // namespace
}  // namespace vellox::display
