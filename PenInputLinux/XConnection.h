#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace vellox::probe {

// One monitor of the X screen, in root-window pixels.
struct XMonitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    uint32_t id = 0;  // the monitor's name atom, stable while the monitor exists

    bool operator==(const XMonitor&) const = default;
};

// The pointer and what the X server reports held, with the modifier mask bits already resolved
// to the keys they stand for on this server (Alt and Super live on whichever ModN the keymap
// puts them).
struct XPointerState {
    int rootX = 0;
    int rootY = 0;
    bool leftButton = false;
    bool rightButton = false;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;

    bool operator==(const XPointerState&) const = default;
};

// Shuts an X connection's socket down when a wait on its server outlasts its bound
// (XConnection.cpp).
class SocketWatchdog;

// A connection to an X server and the few requests the event layer makes of it: pointer and
// modifier state, the monitor layout, and XTest's fake input, over xcb. Not thread-safe: one owner
// uses it from one queue.
//
// A local server's socket is connected here, never by the X libraries: what listens there is
// known (its user, from the socket's peer credentials) before anything is sent to it, and only a
// server of this user's or root's is set up and posted on. What the server sends is read within
// the lengths it arrived with: a setup shorter than its fixed part, one whose own counts run past
// its end, and one that allows requests shorter than every server must take are refused before
// the first request.
//
// Every wait on the server is bounded in time (connecting, the connection setup, each request and
// its answer). A server answers at once, or once another client lets go of a grab (a screenshot
// being taken) or the desktop has stopped swapping: such a stall of seconds is waited out. One
// that stays silent past the bound is given up: its connection is ended here and it is said not
// to answer (unanswered()), which is not a server that went away; the owner asks it again under
// the same name (reopen), briefly, until it answers. A listener that takes the connection and
// never answers, or answers the setup and then nothing, holds its caller no longer than that.
//
// A server that goes away never ends the process: every request on the lost connection does
// nothing and every query answers nothing. The owner opens a new one under the same name when it
// wants the next server there. Every connection is closed when it goes, lost or not.
//
// Once the program stops (stopWaiting), no wait lasts longer than a server that answers needs,
// the one under way included, and no new connection is made.
class XConnection {
public:
    // Why no connection was made under a display's name.
    enum class Failure : uint8_t {
        none,           // connected
        noServer,       // nothing listens there, the name is no display's, or the server closed
                        // the connection unasked (it went away)
        anotherUser,    // a server of another user (refusedUser); nothing was sent to it
        unanswered,     // it took the connection and did not answer in time
        refused,        // the server answered the setup with a refusal (not authorized)
        unusableSetup,  // it answered with a connection setup that cannot be read or used
        stopping,       // the program stops: nothing was asked
    };

    // What answers under a display's name.
    struct Opening {
        // The display's name as resolved ($DISPLAY for an empty one); empty when there is none.
        std::string name;
        // Set when a server of this user's, or root's, answers: it is connected.
        std::unique_ptr<XConnection> connection;
        Failure failure = Failure::noServer;
        // With anotherUser: its uid. The connection is closed.
        std::optional<uint32_t> refusedUser;
    };

    // The server the owner named ($DISPLAY when empty), with why none is connected, as a
    // program asks at its start: every wait as long as a stall of the server's may last, unless
    // the display was found silent before and nothing has answered there since (it is then asked
    // as reopen() asks). A local one is taken up only when it runs as this user or root, as
    // reopen() takes one; a name of another host is connected to by the X libraries (the
    // connection and its setup unbounded; its user is not known), and its requests are then
    // bounded as a local one's.
    static Opening connect(const std::string& displayName = {});
    // connect()'s connection: nothing when no server of this user's or root's answers in time.
    static std::unique_ptr<XConnection> open(const std::string& displayName = {});

    // Asks again under a name whose server went away or did not answer: only a local server (its
    // socket under /tmp/.X11-unix, or the abstract one of that name) that runs as this user or
    // root is taken up, never one of another host or over TCP, and only one that answers the
    // setup and the first requests at once (within a second): until then the owner asks again
    // later.
    // With `forReleases`, it asks even while the program stops, as long as its ordered end waits
    // for the releases it owes (stopWaitingBut), and the connection carries them.
    static Opening reopen(const std::string& displayName, bool forReleases = false);

    // Every wait from now on, and the one under way, lasts no longer than a server that answers
    // needs, and no new connection is made: a program asked to stop is not held by a server that
    // does not answer. Any thread (not a signal handler).
    static void stopWaiting();
    // The program begins its ordered end: as stopWaiting, but a connection that carries releases
    // (carriesReleases) waits on, and may be made again, until `grace` from now, so what the
    // program let go reaches a server that stands still for a moment. stopWaiting ends it.
    static void stopWaitingBut(std::chrono::steady_clock::duration grace);
    // stopWaiting() once `fd` turns readable: an eventfd a signal handler writes to, or the
    // signalfd the program reads its stop signals from. With a grace, stopWaitingBut instead. The
    // descriptor must stay open for as long as the process runs.
    static void stopWaitingWhenReadable(
        int fd, std::optional<std::chrono::steady_clock::duration> grace = std::nullopt);
    static bool stopping();
    // Whether the grace of stopWaitingBut still runs.
    static bool releasesMayWait();
    // This connection posts what the program must let go as it ends: its waits last through the
    // grace of stopWaitingBut.
    void carriesReleases();

    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // The connection is gone: the server went away (a request failed for it, or the socket is
    // hung up), or it did not answer in time and was given up (unanswered). Once true, true for
    // ever.
    bool lost() const;
    // Lost as far as the requests so far found, without looking at the socket again.
    bool lostAsFound() const { return !usable(); }
    // Lost because a wait on the server outlasted its bound: the server may still run, stalled.
    bool unanswered() const;
    // The display's name as resolved (":1" for an empty name and DISPLAY=:1).
    const std::string& name() const { return displayName; }

    bool hasXTest() const;

    // Nothing when the server does not answer the query.
    std::optional<XPointerState> queryPointer() const;

    // Active monitors in the server's order; the whole screen as one primary monitor when the
    // server has no RandR 1.5.
    std::vector<XMonitor> monitors() const;

    // The range of keycodes the server accepts.
    int minKeycode() const;
    int maxKeycode() const;

    // XTest's fake input. Each call queues a request; flush() sends them and takes in what the
    // server has answered by now without waiting for more, sync() also waits for the server; both
    // report whether a request failed that neither had reported yet, and false for ever once the
    // connection is lost.
    void fakeMotion(int rootX, int rootY);
    void fakeButton(unsigned button, bool press);
    void fakeKey(unsigned keycode, bool press);
    bool flush();
    // Sends what is queued, and takes in nothing: what the server answered is read at the next
    // flush(), sync() or check.
    void send();
    bool sync();

    // A check of the server: a request whose answer says that the server has taken every request
    // made before it. One is in flight at a time. An owner that posts sends one after its
    // requests and reads the answer when it next comes by, without waiting; it waits only where
    // it must know that the server took what came before (sync() is a check waited for). The
    // check asks for the pointer: its answer is a reading of the pointer and of what is held,
    // taken as the server ran it, so a reading waits on the same road as the posts before it.
    //
    // A check answers at once, or the server stands still. Only what was seen counts: the server
    // stood still from the check's sending to the last moment its answer was looked for and not
    // there. A pause of this program's own (it was stopped, or not given a processor) is never
    // taken for the server's: an answer that came meanwhile is there when it looks again. A check
    // unanswered past the connection's bound gives the server up, as any wait does (unanswered).
    using Clock = std::chrono::steady_clock;
    struct Answer {
        Clock::time_point sent;
        // The last moment it was looked for and not there; `sent` when it was there at once.
        Clock::time_point silentUntil;
        // When it was read.
        Clock::time_point read;
        // The pointer and what was held as the server ran the last check answered; nothing when
        // it answered with an error.
        std::optional<XPointerState> pointer;

        Clock::duration silence() const { return silentUntil - sent; }
        bool operator==(const Answer&) const = default;
    };
    enum class Check : uint8_t { none, waiting, answered, lost };
    // Sends a check, unless one is in flight, with every request made before it.
    void sendCheck();
    bool checkInFlight() const { return inFlight.has_value(); }
    // When the check in flight was sent; none when none is.
    std::optional<Clock::time_point> checkSent() const {
        return inFlight ? std::optional(inFlight->sent) : std::nullopt;
    }
    // How long the check in flight has been seen unanswered; zero when none is.
    Clock::duration silentFor() const;
    // Takes the check's answer in if it has come, without waiting: none when no check was in
    // flight, answered (and it is no longer in flight), waiting, or lost.
    Check pollCheck();
    // Waits for the check in flight until `until`, or the connection's bound from its sending,
    // whichever comes first (the server is given up at the bound); once the program stops, no
    // longer than its stop allows. Waiting when `until` came first.
    Check awaitCheck(std::optional<Clock::time_point> until = std::nullopt);
    // When the check in flight outlasts the connection's bound (looked at then, it gives the
    // server up); none when no check is in flight.
    std::optional<Clock::time_point> checkBound() const;
    // The checks answered since the last call, as one: the longest silence seen among them, and
    // the last reading. Nothing when none was answered.
    std::optional<Answer> takeAnswers();
    // The descriptor that turns readable when the server sends something.
    int descriptor() const;
    // Run on every slice of a wait for a check (sync() included), at least every 50 ms while the
    // server is silent: the owner sees it standing still while it waits.
    void setWhileWaiting(std::function<void()> watcher) { whileWaiting = std::move(watcher); }

    // Runs `requests` on this connection with their waits bounded as every request's, for a
    // library that speaks to the server itself (xkbcommon reading the keymap): whether the
    // connection was usable before and still is after. Nothing runs on a lost connection.
    bool speakThrough(const std::function<void(xcb_connection_t*)>& requests);
    // Types the keysyms in order on keycodes that have no symbols of their own, each pointed at
    // its keysym first, so any character can be typed whatever the keyboard layout. Clients look
    // a key up when they read the event, possibly after later mapping changes: every distinct
    // keysym of one call gets its own keycode, and successive calls rotate through the spare
    // keycodes. False when the server has no spare keycode or refused a request.
    bool typeKeysyms(std::span<const unsigned long> keysyms);

private:
    // Connects to a local server, its setup and first requests bounded by `bound`.
    static Opening openLocal(const std::string& displayName,
                             std::chrono::steady_clock::duration bound, bool forReleases = false);
    // Takes up a connection just set up: the connection, or, with it closed, why not (its setup
    // is not one to read or use, or the server does not answer the first requests within
    // `bound`). Later waits are bounded as every request's.
    static Opening takeUp(xcb_connection_t* connection, std::unique_ptr<SocketWatchdog> watchdog,
                          int screen, std::string displayName,
                          std::chrono::steady_clock::duration bound);
    XConnection(xcb_connection_t* connection, std::unique_ptr<SocketWatchdog> watchdog, int screen,
                std::string displayName);
    // Bounds the waits of one call on the server, for as long as it lives.
    class Bounded;
    void readModifierRoles();
    // Whether requests may be made: not once the connection is known lost. Looks at no socket.
    bool usable() const;
    // Takes in the errors the server has sent by now; whether there was one.
    bool takeErrors();

    xcb_connection_t* c;
    std::unique_ptr<SocketWatchdog> watchdog;
    // How long each wait may last: brief for a server asked again, until it has answered.
    std::chrono::steady_clock::duration waitBound;
    uint32_t root = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    std::string displayName;
    mutable bool gone = false;
    unsigned altMask = 0;
    unsigned superMask = 0;
    struct InFlight {
        unsigned sequence = 0;
        Clock::time_point sent;
        Clock::time_point silentUntil;
    };
    std::optional<InFlight> inFlight;
    std::optional<Answer> answered;  // since takeAnswers
    std::function<void()> whileWaiting;
    // Gives the server up for its silence, as the watchdog does a wait past its bound.
    void giveUp();
    void noteAnswered(const InFlight& check, Clock::time_point read,
                      const std::optional<XPointerState>& pointer);
    // What a pointer query's answer says.
    XPointerState pointerState(const void* reply) const;
    std::optional<std::vector<int>> spareKeycodes;  // found on first use
    std::vector<int> borrowedKeycodes;              // mapped by us, given back on close
    std::size_t nextSpare = 0;
};

// Whether a server running as this user may be given this process's input: one of this user's
// own, or root's (as a display manager starts them); never one whose user is unknown.
bool postsToServerOf(uint32_t user);
// Why a new server on the display `name`, running as `user`, is not taken up, in the words said
// to the user; nothing when it is one posts go to.
std::optional<std::string> serverRefusal(const std::string& name, uint32_t user);
// Why an opening connected nothing, as a clause said to the user ("the X server on display :1
// does not answer"); empty for one that connected, or that the program's stop cut short.
std::string noServerClause(const XConnection::Opening& opening);

// The keysym that types a Unicode scalar: Latin-1 characters have their own, every other scalar
// has one in the Unicode keysym range.
unsigned long keysymForScalar(char32_t scalar);

}  // namespace vellox::probe
