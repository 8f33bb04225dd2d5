#include "PenInputLinux/XConnection.h"

#include "PenInputLinux/LocalXServer.h"
#include "PenInputLinux/SocketWatchdog.h"
#include "PenInputLinux/XConnectionReplies.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace vellox::probe {

namespace {

using localX::addressOf;
using localX::connectLocal;
using localX::givenName;
using localX::peerUser;
using localX::setUp;
using localX::setupFits;
using Duration = std::chrono::steady_clock::duration;

// How long one wait may last before the server is taken as one that does not answer. A server
// answers at once, or once another client lets go of its grab (a screenshot being taken), a
// driver is done or the desktop has stopped swapping: seconds, every wait the same.
constexpr Duration stallBound = std::chrono::seconds(8);
// How long a server asked again under the name of one that went away or did not answer has to
// answer the setup and the first requests: one that is back answers at once, and the owner asks
// again later, so a silent listener holds none of its posts long.
constexpr Duration returnBound = std::chrono::seconds(1);
// Displays whose server did not answer in time, until one answers there again: each later
// question has a second, as a server that is back answers at once, so a program that asks one
// display a few things waits the whole bound once. Never destroyed: a thread may still ask as the
// process exits.
struct SilentDisplays {
    std::mutex lock;
    std::set<std::string> names;
};

SilentDisplays& silentDisplays() {
    static auto* all = new SilentDisplays;
    return *all;
}

void markSilent(const std::string& name, bool silent) {
    SilentDisplays& all = silentDisplays();
    std::lock_guard held(all.lock);
    if (silent)
        all.names.insert(name);
    else
        all.names.erase(name);
}

bool foundSilent(const std::string& name) {
    SilentDisplays& all = silentDisplays();
    std::lock_guard held(all.lock);
    return all.names.contains(name);
}

}  // namespace

namespace {

using xreplies::reply;
using xreplies::replySize;

// A server that went away leaves its socket hung up or at its end; one that still talks leaves
// it quiet or with bytes to read.
bool hungUp(int fd) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 0) <= 0) return false;
    if (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte = 0;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

XConnection::Opening XConnection::connect(const std::string& displayName) {
    const auto address = addressOf(displayName);
    if (address && address->local) return openLocal(displayName, stallBound);
    Opening opening;
    opening.name = givenName(displayName);
    if (!address) return opening;
    if (stopping()) {
        opening.failure = Failure::stopping;
        return opening;
    }
    xcb_connection_t* c = xcb_connect(address->name.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return opening;
    }
    const int watched = fcntl(xcb_get_file_descriptor(c), F_DUPFD_CLOEXEC, 0);
    if (watched < 0) {
        xcb_disconnect(c);
        return opening;
    }
    return takeUp(c, std::make_unique<SocketWatchdog>(watched), address->screen, address->name,
                  stallBound);
}

std::unique_ptr<XConnection> XConnection::open(const std::string& displayName) {
    return connect(displayName).connection;
}

XConnection::Opening XConnection::reopen(const std::string& displayName, bool forReleases) {
    const auto address = addressOf(displayName);
    if (address && address->local) return openLocal(displayName, returnBound, forReleases);
    Opening opening;
    opening.name = givenName(displayName);
    return opening;
}

XConnection::Opening XConnection::openLocal(const std::string& displayName, Duration bound,
                                            bool forReleases) {
    Opening opening;
    opening.name = givenName(displayName);
    const auto address = addressOf(displayName);
    if (!address) return opening;
    if (stopping() && !(forReleases && releasesMayWait())) {
        opening.failure = Failure::stopping;
        return opening;
    }
    const int fd = connectLocal(address->display);
    if (fd < 0) return opening;
    const std::optional<uint32_t> user = peerUser(fd);
    if (!user || !postsToServerOf(*user)) {
        // Nothing was written to it: not the connection setup, not this user's cookie.
        if (user) {
            opening.failure = Failure::anotherUser;
            opening.refusedUser = *user;
        }
        close(fd);
        return opening;
    }
    if (foundSilent(address->name)) bound = std::min(bound, returnBound);
    // It keeps this descriptor, the X library a copy: one watch from the setup to the end.
    auto watchdog = std::make_unique<SocketWatchdog>(fd);
    if (forReleases) watchdog->carriesReleases();
    const localX::SetupOutcome setup = setUp(fd, address->display, *watchdog, bound);
    if (!setup.connection) {
        // A refusal of the server's own (a wrong cookie) is an answer; silence is not, and a
        // connection closed unanswered is a server that went (killed, or ended with its session).
        opening.failure = setup.refused        ? Failure::refused
                          : !watchdog->fired() ? Failure::noServer
                          : stopping()         ? Failure::stopping
                                               : Failure::unanswered;
        if (opening.failure == Failure::unanswered) markSilent(address->name, true);
        return opening;
    }
    return takeUp(setup.connection, std::move(watchdog), address->screen, address->name, bound);
}

XConnection::Opening XConnection::takeUp(xcb_connection_t* c,
                                         std::unique_ptr<SocketWatchdog> watchdog, int screen,
                                         std::string displayName, Duration bound) {
    Opening opening;
    opening.name = displayName;
    if (!setupFits(xcb_get_setup(c), screen)) {
        watchdog.reset();
        xcb_disconnect(c);
        opening.failure = Failure::unusableSetup;
        return opening;
    }
    auto connection = std::unique_ptr<XConnection>(
        new XConnection(c, std::move(watchdog), screen, std::move(displayName)));
    connection->waitBound = bound;
    connection->readModifierRoles();
    connection->waitBound = stallBound;
    // A server that does not answer its first requests is no server to post to; one that closed
    // the connection it had just set up went away.
    if (!connection->usable()) {
        opening.failure = stopping()                 ? Failure::stopping
                          : connection->unanswered() ? Failure::unanswered
                                                     : Failure::noServer;
        return opening;
    }
    markSilent(opening.name, false);
    opening.failure = Failure::none;
    opening.connection = std::move(connection);
    return opening;
}

void XConnection::stopWaiting() {
    SocketWatchdog::stopAll();
}

void XConnection::stopWaitingBut(Duration grace) {
    SocketWatchdog::stopAllBut(grace);
}

void XConnection::stopWaitingWhenReadable(int fd, std::optional<Duration> grace) {
    if (fd < 0) return;
    // Its own thread, for the process's life: a signal handler may only write to the descriptor.
    std::thread([fd, grace] {
        pollfd watch{fd, POLLIN, 0};
        while (poll(&watch, 1, -1) < 0 && errno == EINTR) {
        }
        if (grace)
            stopWaitingBut(*grace);
        else
            stopWaiting();
    }).detach();
}

bool XConnection::stopping() {
    return SocketWatchdog::stopping();
}

bool XConnection::releasesMayWait() {
    return SocketWatchdog::releasesMayWait();
}

void XConnection::carriesReleases() {
    watchdog->carriesReleases();
}

XConnection::XConnection(xcb_connection_t* c, std::unique_ptr<SocketWatchdog> watchdog, int screen,
                         std::string displayName)
    : c(c), watchdog(std::move(watchdog)), waitBound(stallBound),
      displayName(std::move(displayName)) {
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen; ++i)
        xcb_screen_next(&roots);
    root = roots.data->root;
    screenWidth = roots.data->width_in_pixels;
    screenHeight = roots.data->height_in_pixels;
}

XConnection::~XConnection() {
    if (!lost() && !borrowedKeycodes.empty()) {
        const Bounded bounded(*this);
        // Give the borrowed keycodes back their empty mappings.
        for (int keycode : borrowedKeycodes) {
            const xcb_keysym_t none = 0;
            xcb_change_keyboard_mapping(c, 1, static_cast<xcb_keycode_t>(keycode), 1, &none);
        }
        sync();
    }
    if (usable()) {
        const Bounded bounded(*this);
        xcb_flush(c);
    }
    // Its watch ends before the X library's descriptor closes.
    watchdog.reset();
    // Closes the socket whatever became of the server; nothing is written on a lost one.
    xcb_disconnect(c);
}

bool XConnection::usable() const {
    if (gone) return false;
    // A socket the watchdog shut down is lost before the X library has tried it.
    const bool given = watchdog->fired();
    gone = xcb_connection_has_error(c) != 0 || given;
    if (given && !stopping()) markSilent(displayName, true);
    return !gone;
}

bool XConnection::speakThrough(const std::function<void(xcb_connection_t*)>& requests) {
    if (!usable()) return false;
    {
        const Bounded bounded(*this);
        requests(c);
    }
    return usable();
}

bool XConnection::unanswered() const {
    return !usable() && watchdog->fired();
}

bool XConnection::lost() const {
    if (!usable()) return true;
    gone = hungUp(xcb_get_file_descriptor(c));
    return gone;
}

bool XConnection::takeErrors() {
    bool refused = false;
    // Only errors and the notices every client gets (mapping changes) come: no event is selected.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if (event->response_type == 0) refused = true;
        std::free(event);
    }
    return refused;
}

bool postsToServerOf(uint32_t user) {
    return user == geteuid() || user == 0;
}

std::string noServerClause(const XConnection::Opening& opening) {
    const std::string on = "on display " + opening.name;
    switch (opening.failure) {
    case XConnection::Failure::none:
    case XConnection::Failure::stopping: return {};
    case XConnection::Failure::noServer:
        if (opening.name.empty()) return "no X display is named (DISPLAY is not set)";
        return "no X server answers " + on;
    case XConnection::Failure::anotherUser:
        return "the X server " + on + " runs as another user (uid " +
               std::to_string(opening.refusedUser.value_or(0)) + "), not as you";
    case XConnection::Failure::unanswered: return "the X server " + on + " does not answer";
    case XConnection::Failure::refused: return "the X server " + on + " refused the connection";
    case XConnection::Failure::unusableSetup:
        return "the X server " + on + " answered with a connection setup that cannot be used";
    }
    return {};
}

std::optional<std::string> serverRefusal(const std::string& name, uint32_t user) {
    if (postsToServerOf(user)) return std::nullopt;
    return "The X server now on " + name + " runs as another user (uid " + std::to_string(user) +
           "), not as you; nothing is posted to it. Input is posted again once your own X server "
           "answers on " +
           name + ".";
}

bool XConnection::hasXTest() const {
    if (!usable()) return false;
    const Bounded bounded(*this);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
    return xtest && xtest->present;
}

std::optional<XPointerState> XConnection::queryPointer() const {
    if (!usable()) return std::nullopt;
    const Bounded bounded(*this);
    const auto pointer =
        reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr), nullptr);
    if (!pointer) return std::nullopt;
    return pointerState(pointer.value);
}

XPointerState XConnection::pointerState(const void* answer) const {
    const auto* pointer = static_cast<const xcb_query_pointer_reply_t*>(answer);
    const unsigned mask = pointer->mask;
    XPointerState state;
    state.rootX = pointer->root_x;
    state.rootY = pointer->root_y;
    state.leftButton = (mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0;
    state.rightButton = (mask & XCB_KEY_BUT_MASK_BUTTON_3) != 0;
    state.shift = (mask & XCB_KEY_BUT_MASK_SHIFT) != 0;
    state.ctrl = (mask & XCB_KEY_BUT_MASK_CONTROL) != 0;
    state.alt = (mask & altMask) != 0;
    state.super = (mask & superMask) != 0;
    return state;
}

std::vector<XMonitor> XConnection::monitors() const {
    std::vector<XMonitor> result;
    if (!usable()) return result;
    const Bounded bounded(*this);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        const auto version = reply(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr), nullptr);
        const bool monitorsKnown =
            version && (version->major_version > 1 ||
                        (version->major_version == 1 && version->minor_version >= 5));
        if (monitorsKnown) {
            const auto list =
                reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr),
                      nullptr);
            if (list) {
                const auto* end =
                    reinterpret_cast<const uint8_t*>(list.value) + replySize(list.value);
                for (auto it = xcb_randr_get_monitors_monitors_iterator(list.value); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    // Each monitor, with its outputs, within the reply, or none is taken.
                    const auto* at = reinterpret_cast<const uint8_t*>(it.data);
                    if (at > end || static_cast<std::size_t>(end - at) < sizeof *it.data ||
                        static_cast<std::size_t>(end - at) <
                            sizeof *it.data + std::size_t{4} * it.data->nOutput) {
                        result.clear();
                        break;
                    }
                    const xcb_randr_monitor_info_t& info = *it.data;
                    result.push_back(XMonitor{info.x, info.y, info.width, info.height,
                                              info.primary != 0, info.name});
                }
            }
        }
    }
    // A server lost on the way leaves the layout unknown, not one of its own making.
    if (result.empty() && usable())
        result.push_back(XMonitor{0, 0, screenWidth, screenHeight, true, 0});
    return result;
}

int XConnection::minKeycode() const {
    return xcb_get_setup(c)->min_keycode;
}

int XConnection::maxKeycode() const {
    return xcb_get_setup(c)->max_keycode;
}

void XConnection::fakeMotion(int rootX, int rootY) {
    if (!usable()) return;
    // A full output buffer is written out here, which waits on the server.
    const Bounded bounded(*this);
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root,
                        static_cast<int16_t>(rootX), static_cast<int16_t>(rootY), 0);
}

void XConnection::fakeButton(unsigned button, bool press) {
    if (!usable()) return;
    const Bounded bounded(*this);
    xcb_test_fake_input(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                        static_cast<uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XConnection::fakeKey(unsigned keycode, bool press) {
    if (!usable()) return;
    const Bounded bounded(*this);
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<uint8_t>(keycode),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

bool XConnection::flush() {
    if (!usable()) return false;
    send();
    // Reads what has arrived without blocking, errors among it.
    const bool refused = takeErrors();
    return !refused && usable();
}

void XConnection::send() {
    if (!usable()) return;
    const Bounded bounded(*this);
    xcb_flush(c);
}

bool XConnection::sync() {
    if (!usable()) return false;
    // One round trip: every error of the requests before it has arrived with its answer. The
    // check in flight, if any, answers first: one at a time.
    if (inFlight && awaitCheck() != Check::answered) return false;
    sendCheck();
    const bool answers = awaitCheck() == Check::answered;
    const bool refused = takeErrors();
    return answers && !refused && usable();
}

void XConnection::sendCheck() {
    if (inFlight || !usable()) return;
    const Bounded bounded(*this);
    const Clock::time_point now = Clock::now();
    inFlight = InFlight{xcb_query_pointer(c, root).sequence, now, now};
    xcb_flush(c);
}

XConnection::Clock::duration XConnection::silentFor() const {
    return inFlight ? inFlight->silentUntil - inFlight->sent : Clock::duration::zero();
}

std::optional<XConnection::Clock::time_point> XConnection::checkBound() const {
    if (!inFlight) return std::nullopt;
    return watchdog->limitFrom(inFlight->sent, waitBound);
}

int XConnection::descriptor() const {
    return xcb_get_file_descriptor(c);
}

void XConnection::giveUp() {
    watchdog->shutDownNow();
    (void)usable();  // marks it lost, and the display silent
}

void XConnection::noteAnswered(const InFlight& check, Clock::time_point read,
                               const std::optional<XPointerState>& pointer) {
    const Answer answer{check.sent, check.silentUntil, read, pointer};
    if (!answered || answer.silence() >= answered->silence()) {
        answered = answer;
    } else {
        answered->read = read;
        answered->pointer = pointer;
    }
}

std::optional<XConnection::Answer> XConnection::takeAnswers() {
    return std::exchange(answered, std::nullopt);
}

XConnection::Check XConnection::pollCheck() {
    if (!inFlight) return Check::none;
    if (!usable()) {
        inFlight.reset();
        return Check::lost;
    }
    // Looked for now: not there now, if not there.
    const Clock::time_point looked = Clock::now();
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Reads what has arrived, without waiting.
    const int there = xcb_poll_for_reply(c, inFlight->sequence, &reply, &error);
    std::free(error);
    if (there != 0) {
        // A reply of its whole fixed length, or an error in its place: the server took the
        // check either way, and only a whole reply is read.
        std::optional<XPointerState> pointer;
        const auto* answer = static_cast<const xcb_query_pointer_reply_t*>(reply);
        if (answer && replySize(answer) >= sizeof *answer) pointer = pointerState(answer);
        std::free(reply);
        noteAnswered(*inFlight, looked, pointer);
        inFlight.reset();
        return usable() ? Check::answered : Check::lost;
    }
    std::free(reply);
    // A server that went away has closed the socket, which the read found.
    if (!usable()) {
        inFlight.reset();
        return Check::lost;
    }
    inFlight->silentUntil = std::max(inFlight->silentUntil, looked);
    if (looked >= watchdog->limitFrom(inFlight->sent, waitBound)) {
        giveUp();
        inFlight.reset();
        return Check::lost;
    }
    return Check::waiting;
}

XConnection::Check XConnection::awaitCheck(std::optional<Clock::time_point> until) {
    // Looked at in slices, so that a stop of the program is heeded within one.
    constexpr Clock::duration slice = std::chrono::milliseconds(50);
    while (true) {
        const Check state = pollCheck();
        if (state != Check::waiting) return state;
        const Clock::time_point now = Clock::now();
        if (until && now >= *until) return Check::waiting;
        Clock::time_point wake =
            std::min(watchdog->limitFrom(inFlight->sent, waitBound), now + slice);
        if (until) wake = std::min(wake, *until);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        pollfd watch{xcb_get_file_descriptor(c), POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(std::max<Clock::rep>(left.count(), 0)));
        // Nothing came until the wait's end: the server was silent at least that long. Counted
        // from before the wait, as a wait that ends late is this program's own.
        if (ready == 0) inFlight->silentUntil = std::max(inFlight->silentUntil, now + left);
        if (whileWaiting) whileWaiting();
    }
}

}  // namespace vellox::probe
