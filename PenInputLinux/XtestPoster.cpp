#include "PenInputLinux/XtestPoster.h"

#include "PenInputLinux/MainDisplay.h"
#include "PenInputLinux/ReleaseAtStop.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace vellox::probe {

namespace {

using Action = XtestPoster::Action;

bool pressesOrTypes(const Action& action) {
    return action.kind == Action::Kind::text ||
           (action.kind != Action::Kind::motion && action.press);
}

bool releases(const Action& action) {
    return action.kind != Action::Kind::motion && action.kind != Action::Kind::text &&
           !action.press;
}

// What a held button or key is called where the user can let it go.
std::string heldName(Action::Kind kind, unsigned code) {
    if (kind == Action::Kind::button) {
        if (code == XtestPoster::leftButton) return "the left mouse button";
        if (code == XtestPoster::rightButton) return "the right mouse button";
        return "mouse button " + std::to_string(code);
    }
    switch (code - XtestPoster::evdevToX) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT: return "Shift";
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL: return "Ctrl";
    case KEY_LEFTALT:
    case KEY_RIGHTALT: return "Alt";
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA: return "Super";
    case KEY_CAPSLOCK: return "Caps Lock";
    case KEY_SPACE: return "Space";
    default: return "the key of X keycode " + std::to_string(code);
    }
}

std::string seconds(XtestPoster::Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(duration).count());
    return text;
}

}  // namespace

XtestPoster::XtestPoster(std::unique_ptr<XConnection> connection)
    : connection(std::move(connection)) {
    this->connection->carriesReleases();
    this->connection->setWhileWaiting([this] { noteSilence(); });
    minKeycode = this->connection->minKeycode();
    maxKeycode = this->connection->maxKeycode();
    displaysChanged();
}

XtestPoster::~XtestPoster() {
    // A connection that waits as it closes tells nothing to a poster that is going.
    connection->setWhileWaiting({});
}

void XtestPoster::displaysChanged() {
    monitors = connection->monitors();
    origin = MainDisplay::mainOrigin(monitors);
    awaitingDisplays = false;
}

std::runtime_error XtestPoster::Seen::lossError() const {
    std::lock_guard guard(lock);
    return std::runtime_error(why);
}

void XtestPoster::Seen::setLossError(std::string text) {
    std::lock_guard guard(lock);
    why = std::move(text);
}

void XtestPoster::Seen::leftOut(Item item) {
    switch (item) {
    case Item::penSample: ++heldUp; break;
    case Item::scrollStep: ++heldUpScrolls; break;
    case Item::click: ++heldUpClicks; break;
    case Item::key: ++heldUpKeys; break;
    case Item::text: break;  // made in order, or failed and said
    }
}

bool XtestPoster::Post::take() const {
    uint8_t expected = pending;
    return !claim || claim->compare_exchange_strong(expected, taken) || expected == taken;
}

bool XtestPoster::Post::giveUp(const std::shared_ptr<std::atomic<uint8_t>>& claim) {
    uint8_t expected = pending;
    return claim->compare_exchange_strong(expected, givenUp) || expected == givenUp;
}

bool XtestPoster::serverTakesPosts() {
    if (!connection->lost()) return true;
    // A program that stops asks no server again, and says nothing of it, but for the releases
    // it still owes while its ordered end waits for them.
    const bool forReleases = XConnection::stopping();
    if (forReleases && (held.empty() || !XConnection::releasesMayWait())) return false;
    // A server given up for its silence is said so before it is asked again, even when it
    // answers at once now; one that went away is said unless one answers there now.
    if (connection->unanswered()) sayLost();
    if (Clock::now() < askAgainAt) {
        sayLost();
        return false;
    }
    XConnection::Opening reopening = XConnection::reopen(connection->name(), forReleases);
    // A server that does not answer held this thread for the reopening's bound: asked again a
    // while later, as one that is gone or another user's is, more briefly; soon while the
    // ordered end waits for the releases.
    askAgainAt = Clock::now() + (forReleases ? std::chrono::milliseconds(100)
                                 : reopening.failure == XConnection::Failure::unanswered
                                     ? askAgainEvery
                                     : std::chrono::milliseconds(100));
    if (reopening.refusedUser) {
        sayLost();
        // Once until a server of this user's is taken up, however many of the other's come.
        if (!refused && notices)
            notices(true, *serverRefusal(connection->name(), *reopening.refusedUser));
        refused = reopening.refusedUser;
        seen.setLossError(lostError().what());
        return false;
    }
    std::unique_ptr<XConnection>& next = reopening.connection;
    if (!next || !next->hasXTest()) {
        sayLost();
        return false;
    }
    // Asked at every server taken up, so that what it tells is about this loss.
    const bool saidElsewhere = lossSaidElsewhere && lossSaidElsewhere();
    const bool wasSilent = connection->unanswered();
    if (notices) {
        const std::string& name = connection->name();
        if (wasSilent)
            notices(false, "The X server " + name + " answers again; input is posted to it.");
        else if (lossSaid || saidElsewhere)
            notices(false, "An X server answers on " + name + " again; input is posted to it.");
        else
            notices(true, "The X server " + name +
                              " went away; input is posted to the one that answers there now.");
    }
    connection->setWhileWaiting({});
    connection = std::move(next);
    connection->carriesReleases();
    connection->setWhileWaiting([this] { noteSilence(); });
    minKeycode = connection->minKeycode();
    maxKeycode = connection->maxKeycode();
    const std::vector<XMonitor> before = std::move(monitors);
    displaysChanged();
    awaitingDisplays = ownerReadsDisplays && monitors != before;
    verticalDetents = {};
    horizontalDetents = {};
    lossSaid = false;
    refused.reset();
    // What the old connection had written is gone with it.
    releasesCovered.clear();
    releasesAfter.clear();
    ahead = aheadAfter = 0;
    // What it pressed on the server that stood silent is still pressed there: the releases
    // that server dropped unrun are made again. One that went away held nothing, and a
    // release of what is not pressed changes nothing on a new one.
    std::vector<std::string> owed = stillHeld();
    if (releaseOwed() && wasSilent && !owed.empty() && notices) {
        notices(false, "Released on " + connection->name() + " what was still pressed there when " +
                           "it stopped answering: " + joinedInWords(owed) + ".");
    }
    // What was handed over while a silent server was asked again waited on it: the stall lasted
    // until now.
    if (wasSilent) {
        movedAgain = Clock::now();
        if (stallBegan) stallEnded = movedAgain;
    }
    seen.standingStill = false;
    seen.lost = false;
    seen.lossUnthrown = false;
    ++takenUp;
    replaced = true;
    return true;
}

bool XtestPoster::releaseOwed() {
    if (held.empty()) return true;
    for (const auto& [kind, code] : held) {
        if (kind == Action::Kind::button)
            connection->fakeButton(code, false);
        else
            connection->fakeKey(code, false);
    }
    if (!connection->sync()) return false;
    takeAnswersIn();
    std::lock_guard guard(heldLock);
    held.clear();
    return true;
}

bool XtestPoster::owesTheServer() const {
    return !held.empty() || heldUpUnsaid();
}

void XtestPoster::retryOwed() {
    takeAnswersIn();
    checkWritten(false);
    if (owesTheServer() && connection->lost()) serverTakesPosts();
    // What was handed over before the server moved again has run a moment later (it was queued,
    // or counted as it was handed): the stall is said then, once, with all it left out. A post
    // on time says it at once, as everything handed over before it has run.
    if (!connection->lost() && !seen.standingStill && Clock::now() >= movedAgain + waitedAfter)
        sayHeldUp();
}

bool XtestPoster::settle(Clock::time_point until) {
    takeAnswersIn();
    if (connection->lost()) return false;
    // Everything written is covered by a check answered, or by one sent now.
    if (ahead > 0 && !connection->checkInFlight()) connection->sendCheck();
    while (connection->checkInFlight()) {
        if (!waitForAnswer(until)) return false;
        if (Clock::now() >= until && connection->checkInFlight()) return false;
    }
    return !connection->lost();
}

PostingThread::Idle XtestPoster::idle() {
    PostingThread::Idle idle;
    const auto sooner = [&idle](Clock::time_point at) {
        if (!idle.until || at < *idle.until) idle.until = at;
    };
    if (connection->lostAsFound()) {
        // Owed releases are made again, and the stall's held-up line said, once a server
        // answers: asked again until then.
        if (owesTheServer() && !(XConnection::stopping() && !XConnection::releasesMayWait()))
            sooner(askAgainAt);
        return idle;
    }
    if (connection->checkInFlight()) {
        if (seen.standingStill) {
            // Woken as soon as it answers, and at the bound, where it is given up.
            idle.fd = connection->descriptor();
            if (auto bound = connection->checkBound()) sooner(*bound);
        } else {
            // Looked at again where an answer this late makes it a server that stands still.
            sooner(*connection->checkSent() + waitedAfter + std::chrono::milliseconds(1));
        }
    } else if (heldUpUnsaid()) {
        sooner(std::max(Clock::now(), movedAgain + waitedAfter));  // the stall is over: said
    } else if (ahead > 0) {
        sooner(aheadSince + checkAfter);  // what was written last is checked
    }
    return idle;
}

void XtestPoster::woken() {
    retryOwed();
}

std::vector<std::string> XtestPoster::stillHeldNow() const {
    std::lock_guard guard(heldLock);
    return stillHeld();
}

std::vector<std::string> XtestPoster::stillHeld() const {
    std::vector<std::string> names;
    for (const auto& [kind, code] : held)
        names.push_back(heldName(kind, code));
    return names;
}

void XtestPoster::sayLost() {
    if (std::exchange(lossSaid, true)) return;
    seen.setLossError(lostError().what());
    seen.lossUnthrown = true;
    seen.silent = connection->unanswered();
    seen.lost = true;
    if (!notices || XConnection::stopping()) return;
    const std::string& name = connection->name();
    // A server that stood silent past the bound may still run: it did not go away.
    if (connection->unanswered())
        notices(true, "The X server " + name +
                          " does not answer; input is posted again once it answers.");
    else
        notices(true, "The X server " + name +
                          " went away; input is posted again once an X server answers on " + name +
                          ".");
}

std::runtime_error XtestPoster::lostError() const {
    if (refused)
        return std::runtime_error("the X server now on " + connection->name() + " is not yours");
    if (connection->unanswered())
        return std::runtime_error("the X server " + connection->name() + " does not answer");
    return std::runtime_error("the X server " + connection->name() + " went away");
}

void XtestPoster::sayFailed(const std::string& name, const std::string& why) {
    if (!notices || XConnection::stopping()) return;
    std::string line = "Posting ";
    line += name;
    line += " failed: ";
    line += why;
    line += '.';
    notices(true, line);
}

SinkResult XtestPoster::whileLost(const std::vector<Action>& actions, Flow flow) {
    // A release is kept owed (what it lets go is released once a server answers), and a motion
    // goes nowhere: the loss is said, and fails the next press the sink is handed.
    if (std::ranges::none_of(actions, pressesOrTypes)) return SinkResult::skipped;
    if (flow == Flow::single) throw lostError();
    return SinkResult::skipped;
}

void XtestPoster::takeAnswersIn() {
    if (connection->pollCheck() == XConnection::Check::waiting) noteSilence();
    // Answered here, or while a wait took them in.
    const std::optional<XConnection::Answer> answer = connection->takeAnswers();
    if (!answer) return;
    noteAnswer(*answer);
    // Everything the answered check covered was taken.
    {
        std::lock_guard guard(heldLock);
        for (const Held& released : releasesCovered)
            held.erase(released);
    }
    releasesCovered = std::exchange(releasesAfter, {});
    ahead = std::exchange(aheadAfter, 0);
    aheadSince = aheadAfterSince;
    // What was written since is covered by the next, once due.
    checkWritten(!releasesCovered.empty());
}

bool XtestPoster::checkWritten(bool now) {
    if (ahead == 0 || connection->checkInFlight()) return false;
    if (!now && ahead < checkEvery && Clock::now() - aheadSince < checkAfter) return false;
    connection->sendCheck();
    return true;
}

void XtestPoster::noteAnswer(const XConnection::Answer& answer) {
    reading = answer.pointer;
    if (answer.silence() > waitedAfter) {
        if (!stallBegan) stallBegan = answer.sent;
        stallEnded = answer.silentUntil;
        movedAgain = std::max(movedAgain, answer.silentUntil);
    }
    seen.standingStill = false;
}

void XtestPoster::noteSilence() {
    if (connection->silentFor() <= waitedAfter || seen.standingStill) return;
    seen.standingStill = true;
    const Clock::time_point since = connection->checkSent().value_or(Clock::now());
    if (!stallBegan || since < *stallBegan) stallBegan = since;
}

bool XtestPoster::waitForAnswer(std::optional<Clock::time_point> until) {
    while (connection->checkInFlight()) {
        // The server standing still is seen while it waits (noteSilence).
        if (connection->awaitCheck(until) == XConnection::Check::waiting) return false;
        takeAnswersIn();
    }
    return !connection->lost();
}

void XtestPoster::askFirst() {
    // What was written before is covered first; then a check of its own says the server
    // answers now.
    if (connection->checkInFlight() && !waitForAnswer()) return;
    if (ahead > 0 && !waitForAnswer()) return;
    connection->sendCheck();
    waitForAnswer();
}

bool XtestPoster::keepWithinAhead() {
    bool waited = false;
    while (ahead > 0 && (ahead >= aheadPosts || Clock::now() - aheadSince >= aheadFor) &&
           !connection->lost()) {
        if (!connection->checkInFlight()) connection->sendCheck();
        waited = true;
        if (!waitForAnswer()) break;
    }
    return waited;
}

void XtestPoster::holdPressed(const Action& action) {
    if (action.kind != Action::Kind::button && action.kind != Action::Kind::key) return;
    const Held what{action.kind, action.code};
    if (action.press) {
        // Pressed again: a release written before it no longer lets it go once confirmed.
        std::erase(releasesCovered, what);
        std::erase(releasesAfter, what);
        std::lock_guard guard(heldLock);
        held.insert(what);
    } else if (held.contains(what)) {
        (connection->checkInFlight() ? releasesAfter : releasesCovered).push_back(what);
    }
}

void XtestPoster::fake(const Action& action) {
    switch (action.kind) {
    case Action::Kind::motion: connection->fakeMotion(action.x, action.y); break;
    case Action::Kind::button: connection->fakeButton(action.code, action.press); break;
    case Action::Kind::key: connection->fakeKey(action.code, action.press); break;
    case Action::Kind::text: break;  // typed by makeInOrder alone
    }
}

void XtestPoster::write(const std::vector<Action>& actions) {
    for (const Action& action : actions) {
        fake(action);
        // A press the server may run is held from now on; a release is confirmed by the check
        // that covers it.
        holdPressed(action);
    }
    // A motion made moves the pointer from where it was last read.
    if (std::ranges::any_of(actions,
                            [](const Action& a) { return a.kind == Action::Kind::motion; }))
        readAt.reset();
    const Clock::time_point now = Clock::now();
    if (connection->checkInFlight()) {
        if (aheadAfter++ == 0) aheadAfterSince = now;
    }
    if (ahead++ == 0) aheadSince = now;
    // Written out at once, with a check when one is due. Motions alone are not waited for, nor
    // refused one by one: what the server said of them is taken in with the next press, release
    // or check.
    const bool motionsOnly = std::ranges::all_of(
        actions, [](const Action& a) { return a.kind == Action::Kind::motion; });
    if (checkWritten(!motionsOnly)) return;
    if (motionsOnly)
        connection->send();
    else
        connection->flush();
}

SinkResult XtestPoster::makeInOrder(const std::vector<Action>& actions) {
    for (const Action& action : actions) {
        if (action.kind != Action::Kind::text) {
            fake(action);
        } else if (!connection->typeKeysyms(action.keysyms) && !connection->lost()) {
            // A lost server is said below.
            throw std::runtime_error("the X server could not type the text");
        }
    }
    // Each is waited for before the next goes out: what a server that stands still has not
    // taken is not queued up in it, and one it refuses fails its own post.
    const bool accepted = connection->sync();
    takeAnswersIn();
    {
        std::lock_guard guard(heldLock);
        for (const Action& action : actions) {
            if (action.kind != Action::Kind::button && action.kind != Action::Kind::key) continue;
            const Held what{action.kind, action.code};
            // A press the server may have run before it fell silent is held; a release it did not
            // confirm is owed.
            if (action.press && (accepted || connection->lost()))
                held.insert(what);
            else if (!action.press && (accepted || !connection->lost()))
                held.erase(what);
        }
    }
    if (!accepted && connection->lost()) {
        sayLost();
        throw lostError();
    }
    if (!accepted) throw std::runtime_error("the X server refused the input");
    return SinkResult::posted;
}

std::vector<Action> XtestPoster::whatWaitedStillDoes(const std::vector<Action>& actions,
                                                     Item item) {
    std::vector<Action> still;
    for (const Action& action : actions)
        if (releases(action) && held.contains({action.kind, action.code})) still.push_back(action);
    const Held pen{Action::Kind::button, leftButton};
    // The pen is let go where it was when the stall began.
    if (item == Item::penSample && still.empty() && held.contains(pen)) {
        still.push_back(Action{Action::Kind::button, 0, 0, leftButton, false, {}});
        letGo = true;
    }
    // A click or scroll step is left out with its press; its release alone changes nothing.
    if (item == Item::penSample || std::ranges::any_of(actions, pressesOrTypes)) seen.leftOut(item);
    return still;
}

void XtestPoster::sayHeldUp() {
    const int64_t samples = seen.heldUp.exchange(0);
    const int64_t scrolls = seen.heldUpScrolls.exchange(0);
    const int64_t clicks = seen.heldUpClicks.exchange(0);
    const int64_t keys = seen.heldUpKeys.exchange(0);
    if (samples + scrolls + clicks + keys == 0) {
        stallBegan.reset();
        return;
    }
    if (notices && !XConnection::stopping()) {
        // "481 pen samples, 1 click and 12 scroll steps": each kind left out, in words.
        std::vector<std::string> parts;
        const auto count = [&parts](int64_t n, const char* one, const char* many) {
            if (n > 0) parts.push_back(std::to_string(n) + (n == 1 ? one : many));
        };
        count(samples, " pen sample", " pen samples");
        count(clicks, " click", " clicks");
        count(keys, " key press", " key presses");
        count(scrolls, " scroll step", " scroll steps");
        std::string line;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) line += i + 1 == parts.size() ? " and " : ", ";
            line += parts[i];
        }
        line += " held up while the X server ";
        line += connection->name();
        line += " stood still";
        if (stallBegan) {
            line += " for ";
            line += seconds(std::max(stallEnded - *stallBegan, Clock::duration::zero()));
            line += " s";
        }
        const bool one = samples + scrolls + clicks + keys == 1;
        if (scrolls + clicks + keys == 0)
            line += one ? " was not drawn" : " were not drawn";
        else
            line += one ? " was not made" : " were not made";
        line += letGo ? "; the pen was let go before them." : ".";
        notices(true, line);
    }
    letGo = false;
    stallBegan.reset();
}

bool XtestPoster::heldUpUnsaid() const {
    return seen.heldUp > 0 || seen.heldUpScrolls > 0 || seen.heldUpClicks > 0 ||
           seen.heldUpKeys > 0;
}

SinkResult XtestPoster::post(std::span<const EncodedEvent> events, Post kind,
                             Clock::time_point handedAt) {
    // Given up by the sink before it came to run: it is left out, and counted there.
    if (kind.claim && kind.claim->load() == Post::givenUp) return SinkResult::skipped;
    takeAnswersIn();
    const bool answers = serverTakesPosts();
    std::vector<Action> actions;
    for (const EncodedEvent& event : events) {
        auto more = translate(event);
        actions.insert(actions.end(), more.begin(), more.end());
    }
    const bool wasDown = penDown;
    if (kind.penSample()) penDown = kind.penDown;
    if (actions.empty()) return SinkResult::skipped;
    if (kind.flow == Flow::stream && awaitingDisplays) return SinkResult::skipped;
    const auto lost = [&] {
        // What waits for a server that does not answer is left out as a stall's.
        if (kind.flow == Flow::stream && connection->unanswered() &&
            (kind.penSample() || std::ranges::any_of(actions, pressesOrTypes)))
            seen.leftOut(kind.item);
        return whileLost(actions, kind.flow);
    };
    // A server that went away while the post waited: one that answers under its name now is
    // taken up, else the post goes as on a lost one.
    const auto lostMeanwhile = [&] { return connection->lost() && !serverTakesPosts(); };
    if (!answers) return lost();
    if (kind.item == Item::key && std::ranges::any_of(actions, pressesOrTypes)) {
        // A key pressed once a stall it waited through is over would come late: asked first,
        // and left out if it waited, as a click's press is; its releases still let go.
        askFirst();
        if (lostMeanwhile()) return lost();
        if (handedAt < movedAgain) {
            actions = whatWaitedStillDoes(actions, kind.item);
            if (actions.empty()) return SinkResult::skipped;
        }
    }
    if (!kind.onTime) return makeInOrder(actions);
    // The stroke goes on after the pen was let go for a stall: pressed again where it is now.
    const Held pen{Action::Kind::button, leftButton};
    if (kind.penSample() && wasDown && penDown && !held.contains(pen) &&
        std::ranges::none_of(actions,
                             [](const Action& a) { return a.kind != Action::Kind::motion; }))
        actions.push_back(Action{Action::Kind::button, 0, 0, leftButton, true, {}});
    bool waited = true;
    if (std::ranges::any_of(actions, pressesOrTypes))
        askFirst();
    else
        waited = keepWithinAhead();
    if (waited && lostMeanwhile()) return lost();
    // Decided once every wait is over: handed over before the server moved again, it waited.
    if (handedAt < movedAgain) {
        const bool released = std::ranges::any_of(actions, releases);
        actions = whatWaitedStillDoes(actions, kind.item);
        if (actions.empty()) return SinkResult::skipped;
        write(actions);
        // Its own release was made; the pen let go for a sample is no sample drawn.
        return released ? SinkResult::posted : SinkResult::skipped;
    }
    // Given up by the sink while it waited: no one is told it was made, so it is not.
    if (!kind.take()) return SinkResult::skipped;
    sayHeldUp();
    write(actions);
    return SinkResult::posted;
}

bool XtestPoster::mayPostHere(const EncodedEvent& event) {
    switch (event.kind) {
    case EncodedEventKind::mouseMoved:
    case EncodedEventKind::leftMouseDragged:
    case EncodedEventKind::leftMouseUp: return true;
    default: return false;
    }
}

std::optional<SinkResult> XtestPoster::postHere(const EncodedEvent& event, Post kind) {
    if (kind.flow != Flow::stream || !mayPostHere(event) || awaitingDisplays) return std::nullopt;
    const Clock::time_point now = Clock::now();
    // The check in flight is looked for once the next is due, or what runs ahead nears its
    // bound: a server that answers has answered by then, and a look costs a read of the socket.
    // A server seen standing still is the posting thread's to deal with.
    const std::optional<Clock::time_point> sent = connection->checkSent();
    if (sent && (ahead >= checkEvery || now - *sent >= checkAfter)) takeAnswersIn();
    if (seen.standingStill || connection->lostAsFound()) return std::nullopt;
    if (ahead >= aheadPosts || (ahead > 0 && now - aheadSince >= aheadFor)) return std::nullopt;
    // The stroke goes on after the pen was let go for a stall: pressed again, after a check.
    const Held pen{Action::Kind::button, leftButton};
    if (kind.penSample() && penDown && kind.penDown && !held.contains(pen)) return std::nullopt;
    try {
        translate(event, madeHere);
    } catch (...) {
        return std::nullopt;  // thrown again where it is handed over
    }
    const bool wasDown = penDown;
    if (kind.penSample()) penDown = kind.penDown;
    if (madeHere.empty()) return SinkResult::skipped;
    sayHeldUp();
    write(madeHere);
    // A server that went away is found as the write fails: nothing was made, and the sample is
    // handed over, where a server that answers under the name now is taken up.
    if (connection->lostAsFound()) {
        penDown = wasDown;
        return std::nullopt;
    }
    return SinkResult::posted;
}

}  // namespace vellox::probe
