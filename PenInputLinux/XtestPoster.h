#pragma once

#include "PenInputCore/EncodedEvent.h"
#include "PenInputCore/HeldInput.h"
#include "PenInputCore/ScreenPoint.h"
#include "PenInputCore/TabletEventSink.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/InheritingMutex.h"
#include "PenInputLinux/PostingThread.h"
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

// What the XTest sink does on its road to the X server: turns encoded events into XTest requests
// and makes them on the server, and reads the pointer and what is held back, all on one
// connection, in order. Lives on the posting thread's road (XtestEventSink hands it every call,
// or makes one that never waits itself while the road is free: postHere); what the sink reads of
// it without the road is in `seen`.
//
// One road: a reading is a check of the server (XConnection's checks ask for the pointer), sent
// after every post before it and waited for as a post's answer is, so a server that stands still
// while it is read is seen standing still, and what was handed over behind it waited behind the
// stall. A reading is the server's, taken as it ran the check: never a remembered place.
//
// No sample waits for a round trip of its own. Pen samples and releases are written as they come,
// with one check of the server in flight (XConnection's checks), sent with a press or release and
// every few motions, whose answer is read when the next post comes by: they run at most
// `aheadPosts` posts, and `aheadFor`, ahead of the server's last answer (what a server that stands
// still holds to be run once it moves again). Further ones wait for the answer on this thread. A
// post that presses (a stroke's first sample, a click, a scroll step) asks the server first and is
// made only once it answered at once.
//
// What waited on the server is never posted late. A post handed over before the server moved
// again after standing still (a check unanswered for longer than `waitedAfter`, as seen, so a
// pause of this program's own is never taken for one) waited behind that stall: its motions and
// presses are left out; of its releases only those of what this sink holds pressed on the server
// are made; a pen sample that waited lets the pen go where it was (its button, held before the
// stall, is released), and the first sample after the stall that finds the stroke still down
// presses it again where the pen is then. The pen samples, clicks and scroll steps left out are
// said in one line, as the X server's stall, once the server answers again and posting is on
// time: one line a stall, however long. What was written before the stall was seen (within the
// bounds above) is the server's to run as it moves again. Keys and typed text are not the pen's:
// they are made in order, late when the server stood still for a moment, each waited for, so a
// text is never typed with a hole.
//
// What it pressed (buttons and keys) is held until the server has confirmed its release: a
// release that went out on a connection given up for its silence (the server drops the requests
// of a client it never heard) is made again, and confirmed, as soon as a server answers under the
// display's name, whether or not anything else is posted meanwhile (the thread wakes for it).
//
// A server that goes away, or stays silent past the connection's bound, is said once (its
// notices); until one answers under the same name again (asked at most every `askAgainEvery`),
// pen events and scroll steps are skipped, releases are kept owed, and presses and typed text
// throw, so no key or text is taken as done. Only a local server that runs as this user, or as
// root, is taken up.
class XtestPoster {
public:
    using Clock = std::chrono::steady_clock;

    // A check unanswered for longer than this is the server standing still: every post handed
    // over before it moved again waited behind it.
    static constexpr Clock::duration waitedAfter = std::chrono::milliseconds(250);
    // How far pen samples and releases run ahead of the server's last answer.
    static constexpr int aheadPosts = 8;
    static constexpr Clock::duration aheadFor = std::chrono::milliseconds(30);
    // A check goes out with a press or release, and otherwise once this many motions, or this
    // long, are unchecked: the server answers a pen at 240 Hz about every fourth sample.
    static constexpr int checkEvery = 4;
    static constexpr Clock::duration checkAfter = std::chrono::milliseconds(12);
    // How often a server that does not answer is asked again while something needs it (one that
    // went away, or another user's, every tenth of that).
    static constexpr Clock::duration askAgainEvery = std::chrono::seconds(1);

    // X keycodes of an evdev keymap are the kernel's codes plus 8; every X server on Linux uses it.
    static constexpr unsigned evdevToX = 8;
    static constexpr unsigned leftButton = 1;
    static constexpr unsigned rightButton = 3;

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

    // What one post is for, in the line on what a stall left out.
    enum class Item : uint8_t { penSample, scrollStep, click, key, text };

    // What one post is.
    struct Post {
        Flow flow = Flow::stream;
        Item item = Item::penSample;
        // After this sample the stroke is down, as the pen's samples tell (pen samples only).
        bool penDown = false;
        // Made on time or not at all (the pen, scroll steps, clicks); otherwise made in order,
        // late when the server stood still for a moment (keys, typed text).
        bool onTime = true;
        // A press no one waits for any longer is left out: the sink gave it up (`giveUp`), or
        // this post takes it (`take`) just before it is made, whichever comes first.
        std::shared_ptr<std::atomic<uint8_t>> claim;

        static constexpr uint8_t pending = 0;
        static constexpr uint8_t taken = 1;
        static constexpr uint8_t givenUp = 2;
        // Whether the post may still be made: it took the claim, or has none.
        bool take() const;
        // Whether the sink gave the post up before it was taken.
        static bool giveUp(const std::shared_ptr<std::atomic<uint8_t>>& claim);
        bool penSample() const { return item == Item::penSample; }
    };

    // What the sink reads without waiting on the posting thread. Any thread.
    struct Seen {
        // A check has gone unanswered for longer than waitedAfter: what is handed over now
        // waits behind the stall.
        std::atomic<bool> standingStill{false};
        // No server takes posts (went away, silent past the bound, or another user's).
        std::atomic<bool> lost{false};
        // It was lost because it stayed silent past the bound: it may still run, standing still.
        std::atomic<bool> silent{false};
        // The loss is said and no press has failed for it yet.
        std::atomic<bool> lossUnthrown{false};
        // Pen samples, scroll steps and clicks the sink or the poster left out while the server
        // stood still, for the held-up line.
        std::atomic<int64_t> heldUp{0};
        std::atomic<int64_t> heldUpScrolls{0};
        std::atomic<int64_t> heldUpClicks{0};
        std::atomic<int64_t> heldUpKeys{0};
        // Posts made, less posts the sink answered `posted` for before they were made: what the
        // counts of posts are off by (the sink keeps it).
        std::atomic<int64_t> postedCorrection{0};

        std::runtime_error lossError() const;
        void setLossError(std::string why);
        // Counts one item a stall left out.
        void leftOut(Item item);

    private:
        mutable InheritingMutex lock;
        std::string why;
    };

    explicit XtestPoster(std::unique_ptr<XConnection> connection);
    ~XtestPoster();
    XtestPoster(const XtestPoster&) = delete;
    XtestPoster& operator=(const XtestPoster&) = delete;

    // Makes the requests of `events` (all translated before any is made), handed over at
    // `handedAt`. Throws as a post through the sink does.
    SinkResult post(std::span<const EncodedEvent> events, Post kind, Clock::time_point handedAt);
    // Makes a pen motion or release of the stream now, when it need not wait for anything: the
    // server answers, what runs ahead of its last answer is within bounds, and it presses
    // nothing. Nothing when it must be handed over instead (nothing of it was made). Never
    // waits and never throws.
    std::optional<SinkResult> postHere(const EncodedEvent& event, Post kind);
    // Whether an event may be made by postHere at all (what it does to the server's buttons
    // decides that, before it is translated).
    static bool mayPostHere(const EncodedEvent& event);
    // Reads of the server once everything posted before has reached it: nothing when the server
    // does not answer (it is then seen standing still, as for a post).
    std::optional<ScreenPoint> pointerLocation();
    std::optional<protocol::KeyModifiers> heldModifiers();
    // What the server reads as held less what this poster has pressed there and not released:
    // what a release of the program's left behind, judged once the server took it.
    std::optional<HeldInput> heldInputBesidesOwn();
    void displaysChanged();
    // Makes again the releases the server has not confirmed, once one answers; takes the
    // answers in. Run when nothing else is posted.
    void retryOwed();
    // Waits, at most until `until`, for the server to answer everything posted so far; whether
    // it did.
    bool settle(Clock::time_point until);
    // What the thread waits for while nothing is handed over, and what it does when it comes.
    PostingThread::Idle idle();
    void woken();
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
    // The same into `out`, whose room is used again.
    void translate(const EncodedEvent& event, std::vector<Action>& out);
    // Whether an event has nothing to say to XTest whatever the server (proximity).
    static bool saysNothing(const EncodedEvent& event);

    void setNotices(DesktopEventSink::Notices notices) { this->notices = std::move(notices); }
    void setLossSaid(DesktopEventSink::LossSaid said) { lossSaidElsewhere = std::move(said); }
    // Whether a new server was taken up since the last call (the owner reads the displays again).
    bool takeReplaced() { return replaced.exchange(false); }
    // How many servers were taken up in place of a lost one. Any thread.
    uint64_t servers() const { return takenUp.load(); }
    // Whether the replaced owner is told, so the pen waits for the displays it reads.
    void setOwnerReadsDisplays(bool reads) { ownerReadsDisplays = reads; }
    // The owner read the new server's displays: pen events and scroll steps go out again.
    void displaysRead() { awaitingDisplays = false; }
    // Says a post no one waited for, which failed, in a line of its own ("Posting keyDown
    // failed: …").
    void sayFailed(const std::string& name, const std::string& why);

    Seen seen;

private:
    using Held = std::pair<Action::Kind, unsigned>;

    // Whether a server takes posts now: the one connected to, or a new one under the same name
    // in place of one that went away (asked at most every askAgainEvery). Says the loss, and the
    // new server, once; never throws.
    bool serverTakesPosts();
    // What a post with these actions does while no server takes posts.
    SinkResult whileLost(const std::vector<Action>& actions, Flow flow);
    void sayLost();
    std::runtime_error lostError() const;
    // Takes in, without waiting, what the server answered by now.
    void takeAnswersIn();
    void noteAnswer(const XConnection::Answer& answer);
    // Notes that the check in flight has gone unanswered so long that the server stands still.
    void noteSilence();
    // Waits for the check in flight: whether it was answered (not lost).
    bool waitForAnswer(std::optional<Clock::time_point> until = std::nullopt);
    // Before a press: the server answers now (a fresh check), or it stood still meanwhile.
    void askFirst();
    // Before a sample or release: what runs ahead of the server's last answer stays within bounds.
    // Whether it waited for an answer.
    bool keepWithinAhead();
    // Sends a check of what was written, if none is in flight and it is due (or `now`); whether
    // it sent one.
    bool checkWritten(bool now);
    // Writes the requests and sends a check after them unless one is in flight.
    void write(const std::vector<Action>& actions);
    // Writes the requests and waits for the server to take them: keys and typed text.
    SinkResult makeInOrder(const std::vector<Action>& actions);
    // Queues the request of a motion, button or key (text is typed by makeInOrder).
    void fake(const Action& action);
    // What of a post that waited behind a stall is still made: releases of what is held.
    std::vector<Action> whatWaitedStillDoes(const std::vector<Action>& actions, Item item);
    // Whether something a stall left out is not said yet.
    bool heldUpUnsaid() const;
    // Whether a motion goes where the pointer was last read, with nothing moved since.
    bool atReading(const Action& motion) const {
        return readAt && readAt->first == motion.x && readAt->second == motion.y;
    }
    // The server read now, after everything posted before: nothing when it does not answer.
    std::optional<XPointerState> readNow();
    // Whether a server that does not take posts is owed something once it answers: releases, or
    // the line on a stall's held-up samples.
    bool owesTheServer() const;
    // Makes the releases the server has not confirmed; whether it confirmed them all.
    bool releaseOwed();
    // The line on the pen samples a stall left out, once the server answers and posting is on
    // time again.
    void sayHeldUp();
    void holdPressed(const Action& action);

    std::unique_ptr<XConnection> connection;
    std::pair<int, int> origin{0, 0};
    std::vector<XMonitor> monitors;
    int minKeycode = 8;
    int maxKeycode = 255;
    WheelDetents verticalDetents;
    WheelDetents horizontalDetents;
    DesktopEventSink::Notices notices;
    // The server's loss was said.
    bool lossSaid = false;
    DesktopEventSink::LossSaid lossSaidElsewhere;
    std::atomic<bool> replaced{false};
    std::atomic<uint64_t> takenUp{0};
    bool ownerReadsDisplays = false;
    // A server answers under the name but is not taken up: the user it runs as, once said.
    std::optional<uint32_t> refused;
    // A server with other monitors was taken up; the owner has not read its displays yet.
    bool awaitingDisplays = false;
    // When a lost server may be asked again.
    Clock::time_point askAgainAt;
    // Buttons and keys pressed here that the server has not confirmed released. Written on the
    // posting thread under heldLock, so stillHeldNow may read it from another.
    std::set<Held> held;
    mutable std::mutex heldLock;
    // Releases written that no answered check has covered yet: those the check in flight
    // covers, and those written after it was sent.
    std::vector<Held> releasesCovered;
    std::vector<Held> releasesAfter;
    // Posts written that no answered check has covered yet, and when the first of them was.
    int ahead = 0;
    int aheadAfter = 0;  // of them, written after the check in flight was sent
    Clock::time_point aheadSince;
    Clock::time_point aheadAfterSince;
    // The stroke is down as the pen samples tell, whether or not its press was made.
    bool penDown = false;
    // The requests of a sample made on the caller's thread; their room is kept for the next.
    std::vector<Action> madeHere;
    // The stall the held-up samples waited behind: when it began and when the server was last
    // seen standing still.
    std::optional<Clock::time_point> stallBegan;
    Clock::time_point stallEnded;
    // When the server last moved again after standing still (or a server was taken up in place of
    // a silent one): what was handed over before then waited on it.
    Clock::time_point movedAgain;
    bool letGo = false;
    // The last reading of the answers taken in.
    std::optional<XPointerState> reading;
    // Where the last pointer read handed out found it, in root-window pixels, until a motion is
    // made: a scroll step or click placed there is made where the pointer is when the server
    // runs it, with no motion to a place the pointer may have left since.
    std::optional<std::pair<int, int>> readAt;
};

}  // namespace vellox::probe
