/*
 * Drives the host's decision core, which turns requests and system events into a list of effects
 * without performing them. An effect starts a session, stops one, or sends a reply to a named
 * link. The core holds at most one session, along with pause and suspend reasons and a bounded
 * record of recent starts, and it takes the time as an argument. A table runs one input against a
 * prepared host and compares the full effect list, while later tests look at the state left
 * behind. Helpers build both the requests and the expected effects from the same values.
 */
#include "DisplayCore/DisplayHostCore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vellox::display;

namespace {

using Host = DisplayHostCore<std::string>;
using Effects = Host::Effects;
using R = DisplayStopReason;
using State = DisplayReply::State;

constexpr uint64_t ms = 1'000'000;
// Far enough from zero that a test can step the clock back without wrapping the unsigned time.
constexpr uint64_t t0 = 10'000 * ms;

// Every request carries these same proofs, so using a session number twice repeats both number and
// proofs. The replay cases in the table depend on that.
VideoProofs proofs() {
    VideoProofs p;
    p.mac.bytes.fill(1);
    p.iPad.bytes.fill(2);
    return p;
}

// `DisplayRequest::start` returns an optional, and the dereference relies on these arguments being
// valid.
DisplayRequest startRequest(uint32_t session, DisplaySource source = DisplaySource::display(4)) {
    return *DisplayRequest::start(session, {1920, 1080}, proofs(), VideoCodecKind::hevc, source);
}

// 1512x982 points at scale 2, which is where the native size of 3024x1964 pixels in the expected
// effects comes from.
const DisplaySourceState screen = DisplaySourceState::available(1512, 982, 2);

// The session the core is expected to build from `startRequest(id)`. All fields but the endpoint
// and the native size are read from an equal request, so a change to the request carries over to
// the expectation.
Host::Session session(const std::string& endpoint, uint32_t id) {
    auto r = startRequest(id);
    return {endpoint,   id,       r.proofs(),  r.maxSize(), r.codec(),
            r.source(), r.crop(), r.quality(), r.hiDPI(),   {3024, 1964}};
}

// A stop reply carries no sizes and names the main display, whatever source had been asked for.
Host::Effect stopped(const std::string& to, uint32_t id, R reason, State state = State::stopped) {
    return Host::Reply{*DisplayReply::make(state, reason, id, {0, 0}, {0, 0},
                                           DisplaySource::mainDisplay(), {0, 0}),
                       to};
}

// The first size is in points and the last in native pixels. The one between is the size of the
// stream, which stays zero until the first picture is there.
Host::Effect starting(const std::string& to, uint32_t id) {
    return Host::Reply{*DisplayReply::make(State::starting, R::none, id, {1512, 982}, {0, 0},
                                           DisplaySource::display(4), {3024, 1964}),
                       to};
}

Host::Effect start(const std::string& endpoint, uint32_t id) {
    return Host::Start{session(endpoint, id)};
}

Host::Effect stop(const std::string& endpoint, uint32_t id, R reason) {
    return Host::Stop{session(endpoint, id), reason};
}

// The defaults describe a request that nothing stands in the way of, so a case names only the
// condition it wants to fail.
Effects request(Host& host, const std::string& from, uint32_t id, uint64_t now,
                DisplaySourceState source = screen, bool allowed = true,
                DisplayPermission permission = DisplayPermission::granted) {
    return host.handleRequest(startRequest(id), from, allowed, permission, source, now);
}

// A host showing session 1 to iPad "A" since t0.
Host running() {
    Host host;
    request(host, "A", 1, t0);
    return host;
}

// `state` is a function so that each case gets a fresh host; a shared one would carry its session
// and start times into the next case.
struct Case {
    std::string name;
    std::function<Host()> state;
    std::function<Effects(Host&)> input;
    Effects expected;
};

}  // namespace

TEST(DisplayHostCore, Decisions) {
    const auto idle = [] { return Host(); };
    // Past the 500 ms during which a second start from the same link is refused.
    constexpr uint64_t later = t0 + 600 * ms;
    // The order inside each expected list counts: the old session is stopped first, then its owner
    // is told if it is a different link or no request is being answered, and only then does a new
    // one start. A link that closed gets no reply, since nobody is left to read it.
    const std::vector<Case> cases = {
        {"start from idle",
         idle,
         [](Host& h) { return request(h, "A", 1, t0); },
         {start("A", 1), starting("A", 1)}},
        {"stop of own session",
         running,
         [](Host& h) {
             // A stop is honoured although the iPad is not allowed, permission is denied and the
             // source is gone. None of the checks for a start may keep a running session alive.
             return h.handleRequest(*DisplayRequest::stop(1), "A", false, DisplayPermission::denied,
                                    DisplaySourceState::gone(), t0);
         },
         {stop("A", 1, R::iPadStopped), stopped("A", 1, R::iPadStopped)}},
        {"stop from another iPad",
         running,
         [](Host& h) {
             // The number matches but the link does not, so one iPad cannot end another's session.
             return h.handleRequest(*DisplayRequest::stop(1), "B", true, DisplayPermission::granted,
                                    screen, t0);
         },
         {}},
        {"stop with another session id",
         running,
         [](Host& h) {
             // A stop for a session that is not running gets no reply at all, and session 1 goes
             // on.
             return h.handleRequest(*DisplayRequest::stop(2), "A", true, DisplayPermission::granted,
                                    screen, t0);
         },
         {}},
        {"not allowed",
         idle,
         [](Host& h) { return request(h, "A", 5, t0, screen, false); },
         {stopped("A", 5, R::notAllowed)}},
        {"asleep wins over screen locked",
         [] {
             // Both reasons are in force at once, and the reply can name only one of them.
             Host h;
             h.suspend(R::screenLocked);
             h.suspend(R::asleep);
             return h;
         },
         [](Host& h) { return request(h, "A", 5, t0); },
         {stopped("A", 5, R::asleep)}},
        {"screen locked after waking",
         [] {
             // Reasons are kept separately: lifting the sleep leaves the lock in place, and starts
             // are still refused.
             Host h;
             h.suspend(R::screenLocked);
             h.suspend(R::asleep);
             h.resume(R::asleep);
             return h;
         },
         [](Host& h) { return request(h, "A", 5, t0); },
         {stopped("A", 5, R::screenLocked)}},
        {"paused on the Mac",
         [] {
             Host h;
             h.pauseByOwner();
             return h;
         },
         [](Host& h) { return request(h, "A", 5, t0); },
         {stopped("A", 5, R::pausedOnMac)}},
        {"input paused",
         [] {
             Host h;
             h.setInputPaused(true);
             return h;
         },
         [](Host& h) { return request(h, "A", 5, t0); },
         {stopped("A", 5, R::inputPaused)}},
        {"permission never asked",
         idle,
         [](Host& h) { return request(h, "A", 5, t0, screen, true, DisplayPermission::notAsked); },
         {stopped("A", 5, R::permissionNotAsked, State::permissionNeeded)}},
        {"permission denied",
         idle,
         [](Host& h) { return request(h, "A", 5, t0, screen, true, DisplayPermission::denied); },
         {stopped("A", 5, R::permissionDenied, State::permissionNeeded)}},
        {"hidden source",
         idle,
         [](Host& h) { return request(h, "A", 5, t0, DisplaySourceState::hidden()); },
         {stopped("A", 5, R::sourceHidden)}},
        {"gone source",
         idle,
         [](Host& h) { return request(h, "A", 5, t0, DisplaySourceState::gone()); },
         {stopped("A", 5, R::sourceGone)}},
        {"no virtual display",
         idle,
         [](Host& h) { return request(h, "A", 5, t0, DisplaySourceState::unsupported()); },
         {stopped("A", 5, R::extendUnavailable)}},
        // The showing iPad asks for a screen that cannot be made: its old session ends as well,
        // so that it is not streamed on unseen (and the iPad's stop of the new one is not lost).
        {"refused start from the showing iPad",
         running,
         [](Host& h) { return request(h, "A", 2, later, DisplaySourceState::unsupported()); },
         {stop("A", 1, R::iPadStopped), stopped("A", 2, R::extendUnavailable)}},
        {"refused start from another iPad",
         running,
         [](Host& h) { return request(h, "B", 2, later, screen, false); },
         {stopped("B", 2, R::notAllowed)}},
        {"second start within 500 ms",
         running,
         [](Host& h) { return request(h, "A", 2, t0 + 100 * ms); },
         {stop("A", 1, R::iPadStopped), stopped("A", 2, R::none)}},
        {"own restart after 500 ms",
         running,
         [](Host& h) { return request(h, "A", 2, later); },
         {stop("A", 1, R::iPadStopped), start("A", 2), starting("A", 2)}},
        {"the same session number and proofs again after 500 ms",
         running,
         [](Host& h) { return request(h, "A", 1, t0 + 600 * ms); },
         {stop("A", 1, R::iPadStopped), stopped("A", 1, R::none)}},
        {"an earlier session number and proofs again",
         [] {
             // The second start succeeds, so session 2 is running when number 1 comes back another
             // 600 ms later. The 500 ms limit has passed, which means the refusal comes from
             // remembering used numbers beyond the latest one. The memory belongs to a link, as
             // the next case shows: "B" may use number 1.
             Host h = running();
             request(h, "A", 2, t0 + 600 * ms);
             return h;
         },
         [](Host& h) { return request(h, "A", 1, t0 + 1200 * ms); },
         {stop("A", 2, R::iPadStopped), stopped("A", 1, R::none)}},
        {"the same session number and proofs on another link",
         running,
         [](Host& h) { return request(h, "B", 1, t0 + 10 * ms); },
         {stop("A", 1, R::busy), stopped("A", 1, R::busy), start("B", 1), starting("B", 1)}},
        {"another iPad takes over",
         running,
         [](Host& h) { return request(h, "B", 7, t0 + 10 * ms); },
         {stop("A", 1, R::busy), stopped("A", 1, R::busy), start("B", 7), starting("B", 7)}},
        {"empty source",
         running,
         [](Host& h) {
             // A width of 0 cannot be captured. The request still comes from the showing iPad, so
             // session 1 ends before the refusal is sent.
             return request(h, "A", 2, later, DisplaySourceState::available(0, 900, 2));
         },
         {stop("A", 1, R::iPadStopped), stopped("A", 2, R::captureFailed)}},
        {"oversized source",
         idle,
         [](Host& h) { return request(h, "A", 2, t0, DisplaySourceState::available(70000, 9, 1)); },
         {stopped("A", 2, R::captureFailed)}},
        {"encoder failed",
         running,
         [](Host& h) { return h.sessionFailed(1, R::encoderFailed); },
         {stop("A", 1, R::encoderFailed), stopped("A", 1, R::encoderFailed)}},
        {"late failure of another session",
         running,
         [](Host& h) { return h.sessionFailed(9, R::encoderFailed); },
         {}},
        {"link closed",
         running,
         [](Host& h) { return h.endpointClosed("A"); },
         {stop("A", 1, R::disconnected)}},
        {"other link closed", running, [](Host& h) { return h.endpointClosed("B"); }, {}},
        {"sleep",
         running,
         [](Host& h) { return h.suspend(R::asleep); },
         {stop("A", 1, R::asleep), stopped("A", 1, R::asleep)}},
        {"permission revoked",
         running,
         [](Host& h) { return h.permissionRevoked(); },
         {stop("A", 1, R::permissionRevoked), stopped("A", 1, R::permissionRevoked)}},
        {"displays changed",
         running,
         [](Host& h) { return h.displaysChanged(); },
         {stop("A", 1, R::displayChanged), stopped("A", 1, R::displayChanged)}},
        {"quit",
         running,
         [](Host& h) { return h.macStopped(); },
         {stop("A", 1, R::macStopped), stopped("A", 1, R::macStopped)}},
        {"quit while idle", idle, [](Host& h) { return h.macStopped(); }, {}},
        {"window resized",
         running,
         [](Host& h) { return h.sourceEvent(1, DisplaySourceEvent::resized); },
         {stop("A", 1, R::displayChanged), stopped("A", 1, R::displayChanged)}},
        {"window hidden",
         running,
         [](Host& h) { return h.sourceEvent(1, DisplaySourceEvent::hidden); },
         {stop("A", 1, R::sourceHidden), stopped("A", 1, R::sourceHidden)}},
        {"window gone",
         running,
         [](Host& h) { return h.sourceEvent(1, DisplaySourceEvent::gone); },
         {stop("A", 1, R::sourceGone), stopped("A", 1, R::sourceGone)}},
        {"window not in front",
         running,
         [](Host& h) { return h.sourceEvent(1, DisplaySourceEvent::notFront); },
         {stop("A", 1, R::windowNotFront), stopped("A", 1, R::windowNotFront)}},
        {"event of another session",
         running,
         [](Host& h) { return h.sourceEvent(2, DisplaySourceEvent::gone); },
         {}},
        {"owner stopped",
         running,
         [](Host& h) { return h.ownerStopped(1); },
         {stop("A", 1, R::pausedOnMac), stopped("A", 1, R::pausedOnMac)}},
        {"input paused while showing",
         running,
         [](Host& h) { return h.setInputPaused(true); },
         {stop("A", 1, R::inputPaused), stopped("A", 1, R::inputPaused)}},
        {"first picture",
         running,
         [](Host& h) {
             // The first argument is the stream size and the second the size in points. The reply
             // lists them the other way round.
             return h.streamStarted(1, {1920, 1246}, {1512, 982});
         },
         {Host::Reply{*DisplayReply::make(State::streaming, R::none, 1, {1512, 982}, {1920, 1246},
                                          DisplaySource::display(4), {3024, 1964}),
                      "A"}}},
        {"first picture with no display width",
         running,
         [](Host& h) { return h.streamStarted(1, {1920, 1246}, {0, 982}); },
         {}},
        {"first picture of another session",
         running,
         [](Host& h) { return h.streamStarted(2, {1920, 1246}, {1512, 982}); },
         {}},
    };
    for (const auto& c : cases) {
        // Built before the input runs, so effects produced while preparing the state are not part
        // of the comparison.
        Host host = c.state();
        EXPECT_EQ(c.input(host), c.expected) << c.name;
    }
}

TEST(DisplayHostCore, StateAfterDecisions) {
    Host host = running();
    EXPECT_TRUE(host.hasSession());
    EXPECT_FALSE(host.lastStop());
    // The single effect is the streaming reply. Starting the session did not set `streaming()`;
    // only this call does.
    EXPECT_EQ(host.streamStarted(1, {1920, 1246}, {1512, 982}).size(), 1u);
    EXPECT_TRUE(host.streaming());
    EXPECT_TRUE(host.streamStarted(1, {1920, 1246}, {1512, 982}).empty());  // announced once

    // Had the wrong id been accepted, the host would now be paused and would refuse later starts.
    EXPECT_TRUE(host.ownerStopped(9).empty());
    EXPECT_FALSE(host.pausedByOwner());  // a stale id changes nothing
    // The effects are ignored here, since the table covers them. What matters is that session,
    // streaming flag and stop reason all change together.
    host.endpointClosed("A");
    EXPECT_FALSE(host.hasSession());
    EXPECT_FALSE(host.streaming());
    EXPECT_EQ(host.lastStop(), R::disconnected);

    // A third start 600 ms after the first starts normally, and a start clears lastStop.
    Host again = running();
    // Refused for coming too early, but it still ends session 1. That is why the next start yields
    // two effects and no stop.
    request(again, "A", 2, t0 + 100 * ms);
    EXPECT_EQ(request(again, "A", 3, t0 + 600 * ms), (Effects{start("A", 3), starting("A", 3)}));
    EXPECT_FALSE(again.lastStop());

    // Each pause is lifted by its own call, and both have to be lifted before a start can succeed.
    Host paused;
    paused.pauseByOwner();
    paused.resumeByOwner();
    paused.setInputPaused(true);
    // Lifting the pause produces no effects: the host does not bring a session back by itself, and
    // the iPad has to ask again.
    EXPECT_TRUE(paused.setInputPaused(false).empty());
    EXPECT_EQ(request(paused, "A", 1, t0).size(), 2u);
}

TEST(DisplayHostCore, RecentStartsAreBounded) {
    Host host;
    // Each start comes from a new link and takes over from the one before, so none is refused as a
    // repeat. All of them lie within 31 ms, too close together for any entry to have expired.
    for (int i = 0; i < 32; ++i)
        request(host, "iPad" + std::to_string(i), static_cast<uint32_t>(i + 1), t0 + i * ms);
    EXPECT_EQ(host.lastStart().size(), 32u);
    // The 33rd link arrives only 40 ms after the first, so "iPad0" is dropped for lack of room and
    // not for its age.
    request(host, "iPad32", 99, t0 + 40 * ms);
    EXPECT_EQ(host.lastStart().size(), 32u);
    EXPECT_FALSE(host.lastStart().contains("iPad0"));  // the oldest made room
    EXPECT_TRUE(host.lastStart().contains("iPad32"));
    // Entries from the future count as stale.
    Host clockWentBack;
    request(clockWentBack, "A", 1, t0);
    // Three effects mean stop, start and reply, so the start was accepted. A refusal for coming
    // too early would have given two.
    EXPECT_EQ(request(clockWentBack, "A", 2, t0 - 10 * ms).size(), 3u);
}

TEST(DisplayHostCore, Pixels) {
    struct Case {
        double points, scale;
        int64_t pixels;
    };
    // A scale that is zero, negative or not finite counts as 1, while points that are negative or
    // not a number give 0. The product is rounded, so 1.25 x 2 = 2.5 becomes 3, and it is capped
    // at 65535, as 2000 x 40 = 80000 shows. A product that overflows to infinity gives 0 and not
    // the cap.
    const Case cases[] = {{1512, 2, 3024},  {2000, 40, 65535},    {100, 0, 100}, {100, -2, 100},
                          {100, NAN, 100},  {100, INFINITY, 100}, {0.5, 1, 1},   {-3, 1, 0},
                          {1e308, 1e10, 0}, {NAN, 2, 0},          {1.25, 2, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(displayPixels(c.points, c.scale), c.pixels) << c.points << " " << c.scale;
    Host host;
    // Each side is capped on its own: the width of 80000 becomes 65535 while the height of 40000
    // is kept. Too many pixels are therefore tolerated, unlike the 70000 points in the table
    // above, which are refused.
    auto effects = request(host, "A", 1, t0, DisplaySourceState::available(2000, 1000, 40));
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(std::get<Host::Start>(effects[0]).session.native, (PixelSize{65535, 40000}));
}

TEST(DisplayHostCore, CaptureLossReason) {
    // Hidden is a state of its own only for a window. For a whole display the same state is
    // reported as the source being gone.
    EXPECT_EQ(captureLossReason(DisplaySource::display(1), DisplaySourceState::hidden()),
              R::sourceGone);
    EXPECT_EQ(captureLossReason(DisplaySource::window(1), DisplaySourceState::hidden()),
              R::sourceHidden);
    EXPECT_EQ(captureLossReason(DisplaySource::window(1), DisplaySourceState::gone()),
              R::sourceGone);
    // The window is still available, so the source cannot explain the loss and the capture itself
    // is named.
    EXPECT_EQ(captureLossReason(DisplaySource::window(1), screen), R::captureFailed);
}
