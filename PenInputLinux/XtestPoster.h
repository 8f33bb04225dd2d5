#pragma once

#include "PenInputCore/EncodedEvent.h"
#include "PenInputCore/HeldInput.h"
#include "PenInputCore/ScreenPoint.h"
#include "PenInputCore/TabletEventSink.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/WheelDetents.h"
#include "PenInputLinux/XConnection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vellox::probe {

// What the XTest sink does on its posting thread: turns encoded events into XTest requests and
// makes them on the X server, and reads the pointer and modifiers back. Lives on the posting
// thread (XtestEventSink hands it every call).
//
// Every request is waited for: the server has taken one post before the next goes out, so input
// never piles up in a server that stands still, to be run all at once when it moves again. A post
// handed over while the server stood still (a wait on it outlasted `waitedAfter`) waited behind
// that stall: nothing of it is posted late. Its motions, presses and typed text are left out; of
// its releases only those of what this sink holds pressed on the server are made; a pen sample that
// waited lets the pen go where it was (its button, held before the stall, is released), and the
// first sample after the stall that finds the stroke still down presses it again where the pen is
// then. The pen samples left out are said in one line, as the X server's stall, once posting is on
// time again.
//
// What it pressed (buttons and keys) is held until the server has confirmed its release: a
// release that went out on a connection given up for its silence (the server drops the requests
// of a client it never heard) is made again, and confirmed, as soon as a server answers under the
// display's name, whether or not anything else is posted meanwhile (retryOwed).
//
// A server that goes away, or stays silent past the connection's bound, is said once (its
// notices); until one answers under the same name again, pen events and scroll steps are
// skipped, releases are kept owed, and presses and typed text throw, so no key or text is taken
// as done. Only a local server that runs as this user, or as root, is taken up.
class XtestPoster {
public:
    using Clock = std::chrono::steady_clock;

    // A wait on the server longer than this is the server standing still: every post handed over
    // before it moved again waited behind it.
    static constexpr Clock::duration waitedAfter = std::chrono::milliseconds(250);
    // A server that answered this recently is taken to answer still.
    static constexpr Clock::duration answeredLately = std::chrono::milliseconds(20);

    // One request to the X server, in root-window pixels and X keycodes.
    struct Action {
        enum class Kind : uint8_t { motion, button, key, text };
        Kind kind = Kind::motion;
        int x = 0;
        int y = 0;
        unsigned code = 0;  // button number or keycode
        bool press = false;
        std::vector<unsigned long> keysyms;  // for text

        bool operator==(const Action&) const = default;
    };

    // Pen events and scroll steps stream; keys and typed text come one by one.
    enum class Flow : uint8_t { stream, single };

    // What one post is: its flow, and whether it is one pen sample.
    struct Post {
        Flow flow = Flow::stream;
        bool penSample = false;
    };

    // The connection posts; the state reads the pointer and modifiers (its own connection).
    XtestPoster(std::unique_ptr<XConnection> connection, std::unique_ptr<SystemInputState> state);

    // Makes the requests of `events` (all translated before any is made), handed over at
    // `handedAt`. Throws as a post through the sink does.
    SinkResult post(std::span<const EncodedEvent> events, Post kind, Clock::time_point handedAt);
    std::optional<ScreenPoint> pointerLocation();
    protocol::KeyModifiers heldModifiers();
    void displaysChanged();
    // Makes again the releases the server has not confirmed, once one answers; says a held-up
    // line still owed. Run when nothing else is posted.
    void retryOwed();
    // What it pressed that the server has not confirmed released, in words ("the left mouse
    // button", "Shift"); empty when nothing.
    std::vector<std::string> stillHeld() const;
    // stillHeld, from any thread.
    std::vector<std::string> stillHeldNow() const;
    const std::string& displayName() const { return connection->name(); }

    // The requests for one encoded event; none when it has nothing to say to XTest (proximity,
    // the function key, a key up that closes typed text, a scroll short of a whole detent).
    // Throws CoreGraphicsAdapterError::eventCreationFailed for what cannot be built.
    std::vector<Action> translate(const EncodedEvent& event);
    // Whether an event has nothing to say to XTest whatever the server (proximity).
    static bool saysNothing(const EncodedEvent& event);

    void setNotices(DesktopEventSink::Notices notices) { this->notices = std::move(notices); }
    void setLossSaid(DesktopEventSink::LossSaid said) { lossSaidElsewhere = std::move(said); }
    // Whether a new server was taken up since the last call (the owner reads the displays again).
    bool takeReplaced() { return replaced.exchange(false); }
    // How many servers were taken up in place of a lost one: a failure met before the last of
    // them is no failure of the server there now. Any thread.
    uint64_t servers() const { return takenUp.load(); }
    // Whether the replaced owner is told, so the pen waits for the displays it reads.
    void setOwnerReadsDisplays(bool reads) { ownerReadsDisplays = reads; }
    // The owner read the new server's displays: pen events and scroll steps go out again.
    void displaysRead() { awaitingDisplays = false; }

private:
    using Held = std::pair<Action::Kind, unsigned>;

    // Whether a server takes posts now: the one connected to, or a new one under the same name
    // in place of one that went away. Says the loss, and the new server, once; never throws.
    bool serverTakesPosts();
    // What a post with these actions does while no server takes posts.
    SinkResult whileLost(const std::vector<Action>& actions, Flow flow);
    void sayLost();
    std::runtime_error lostError() const;
    SinkResult perform(const std::vector<Action>& actions);
    // Before a press or typed text after a quiet while: whether the server answers at once (one
    // that stood still meanwhile gets no press to run late), or was found lost.
    enum class Answer : uint8_t { atOnce, late, lost };
    Answer answersAtOnce();
    // What of a post that waited behind a stall is still made: releases of what is held.
    std::vector<Action> whatWaitedStillDoes(const std::vector<Action>& actions, bool penSample);
    // Makes the releases the server has not confirmed; whether it confirmed them all.
    bool releaseOwed();
    // The line on the pen samples a stall left out, once posting is on time again.
    void sayHeldUp();
    void notePen(const std::vector<Action>& actions);

    std::unique_ptr<XConnection> connection;
    std::unique_ptr<SystemInputState> state;
    std::pair<int, int> origin{0, 0};
    std::vector<XMonitor> monitors;
    int minKeycode = 8;
    int maxKeycode = 255;
    WheelDetents verticalDetents;
    WheelDetents horizontalDetents;
    DesktopEventSink::Notices notices;
    // The server's loss was said; no post has thrown for it yet.
    bool lossSaid = false;
    bool lossUnthrown = false;
    DesktopEventSink::LossSaid lossSaidElsewhere;
    std::atomic<bool> replaced{false};
    std::atomic<uint64_t> takenUp{0};
    bool ownerReadsDisplays = false;
    // A server answers under the name but is not taken up: the user it runs as, once said.
    std::optional<uint32_t> refused;
    // A server with other monitors was taken up; the owner has not read its displays yet.
    bool awaitingDisplays = false;
    // Buttons and keys pressed here that the server has not confirmed released. Written on the
    // posting thread under heldLock, so stillHeldNow may read it from another.
    std::set<Held> held;
    mutable std::mutex heldLock;
    // The stroke is down as the pen samples tell, whether or not its press was made.
    bool penDown = false;
    // The stall the held-up samples waited behind: when it began and when the server moved again.
    std::optional<Clock::time_point> stallBegan;
    Clock::time_point stallEnded;
    // When the server last answered: a press soon after needs no asking first.
    Clock::time_point lastAnswered;
    // When the server last moved again after standing still (or a server was taken up): what
    // was handed over before then waited on it.
    Clock::time_point movedAgain;
    int64_t heldUpSamples = 0;
    int64_t heldUpOthers = 0;
    bool letGo = false;
};

}  // namespace vellox::probe
