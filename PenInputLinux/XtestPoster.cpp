#include "PenInputLinux/XtestPoster.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputLinux/EvdevKeyTable.h"
#include "PenInputLinux/MainDisplay.h"
#include "PenInputLinux/ReleaseAtStop.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace vellox::probe {

namespace {

// X keycodes of an evdev keymap are the kernel's codes plus 8; every X server on Linux uses it.
constexpr unsigned evdevToX = 8;

constexpr unsigned leftButton = 1;
constexpr unsigned rightButton = 3;
constexpr unsigned scrollUp = 4;
constexpr unsigned scrollDown = 5;
constexpr unsigned scrollLeft = 6;
constexpr unsigned scrollRight = 7;

int rootCoordinate(double global, int origin) {
    if (!std::isfinite(global)) return origin;
    double value = std::floor(global) + origin;
    return static_cast<int>(std::clamp(value, -32768.0, 32767.0));
}

// The scalars of UTF-16 text; nothing when a surrogate stands alone.
std::optional<std::u32string> scalars(const std::vector<uint16_t>& units) {
    std::u32string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        uint16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            text.push_back(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            text.push_back(unit);
        }
    }
    return text;
}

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
        if (code == leftButton) return "the left mouse button";
        if (code == rightButton) return "the right mouse button";
        return "mouse button " + std::to_string(code);
    }
    switch (code - evdevToX) {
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

XtestPoster::XtestPoster(std::unique_ptr<XConnection> connection,
                         std::unique_ptr<SystemInputState> state)
    : connection(std::move(connection)), state(std::move(state)) {
    this->connection->carriesReleases();
    minKeycode = this->connection->minKeycode();
    maxKeycode = this->connection->maxKeycode();
    displaysChanged();
}

void XtestPoster::displaysChanged() {
    monitors = connection->monitors();
    origin = MainDisplay::mainOrigin(monitors);
    awaitingDisplays = false;
}

std::vector<Action> XtestPoster::translate(const EncodedEvent& event) {
    checkCreatable(event);
    auto fail = [&] { throw CoreGraphicsAdapterError::eventCreationFailed(event.kind); };
    using Kind = Action::Kind;
    const Action motion{Kind::motion,
                        rootCoordinate(event.location.x, origin.first),
                        rootCoordinate(event.location.y, origin.second),
                        0,
                        false,
                        {}};
    auto button = [](unsigned number, bool press) {
        return Action{Kind::button, 0, 0, number, press, {}};
    };
    auto xKeycode = [&](uint16_t macKeyCode) -> std::optional<unsigned> {
        auto code = evdevKeyCode(macKeyCode);
        if (!code) return std::nullopt;
        unsigned keycode = *code + evdevToX;
        if (keycode < static_cast<unsigned>(minKeycode) ||
            keycode > static_cast<unsigned>(maxKeycode)) {
            fail();
        }
        return keycode;
    };

    if (saysNothing(event)) return {};
    switch (event.kind) {
    case EncodedEventKind::tabletProximity: return {};
    case EncodedEventKind::mouseMoved: return {motion};
    case EncodedEventKind::leftMouseDragged: return {motion};
    case EncodedEventKind::leftMouseDown:
    case EncodedEventKind::leftMouseUp:
        return {motion, button(leftButton, event.kind == EncodedEventKind::leftMouseDown)};
    case EncodedEventKind::rightMouseDown:
    case EncodedEventKind::rightMouseUp:
        return {motion, button(rightButton, event.kind == EncodedEventKind::rightMouseDown)};
    case EncodedEventKind::keyDown:
    case EncodedEventKind::keyUp: {
        if (event.unicode) {
            auto text = scalars(*event.unicode);
            if (!text) fail();
            // The down types the whole text; its up has nothing left to release.
            if (event.kind == EncodedEventKind::keyUp) return {};
            Action typed{Kind::text, 0, 0, 0, true, {}};
            for (char32_t scalar : *text)
                typed.keysyms.push_back(keysymForScalar(scalar));
            return {typed};
        }
        auto keycode = xKeycode(keyCodeOf(event));
        if (!keycode) fail();
        return {Action{Kind::key, 0, 0, *keycode, event.kind == EncodedEventKind::keyDown, {}}};
    }
    case EncodedEventKind::flagsChanged: {
        uint16_t macCode = keyCodeOf(event);
        auto flag = modifierEventFlag(macCode);
        if (!flag || !event.flags) fail();
        auto keycode = xKeycode(macCode);
        if (!keycode) return {};  // the function key has no X key
        return {Action{Kind::key, 0, 0, *keycode, (*event.flags & *flag) != 0, {}}};
    }
    case EncodedEventKind::scrollWheel: {
        int32_t down = verticalDetents.take(WheelDetents::units(event.wheel->vertical));
        int32_t left = horizontalDetents.take(WheelDetents::units(event.wheel->horizontal));
        if (down == 0 && left == 0) return {};
        std::vector<Action> actions{motion};
        auto clicks = [&](int32_t count, unsigned positive, unsigned negative) {
            unsigned number = count > 0 ? positive : negative;
            for (int64_t i = 0; i < std::abs(int64_t{count}); ++i) {
                actions.push_back(button(number, true));
                actions.push_back(button(number, false));
            }
        };
        clicks(down, scrollUp, scrollDown);
        clicks(left, scrollLeft, scrollRight);
        return actions;
    }
    }
    fail();
    return {};
}

bool XtestPoster::saysNothing(const EncodedEvent& event) {
    // No pen: nothing enters or leaves.
    return event.kind == EncodedEventKind::tabletProximity ||
           (event.kind == EncodedEventKind::mouseMoved &&
            event.integerValue(ProbeField::mouseEventSubtype) ==
                static_cast<int64_t>(MouseSubtype::tabletProximity));
}

bool XtestPoster::serverTakesPosts() {
    if (!connection->lost()) return true;
    // A program that stops asks no server again, and says nothing of it, but for the releases
    // it still owes while its ordered end waits for them.
    const bool forReleases = XConnection::stopping();
    if (forReleases && (held.empty() || !XConnection::releasesMayWait())) return false;
    // A server given up for its silence is said so before it is asked again, even when it
    // answers at once now.
    if (connection->unanswered()) sayLost();
    XConnection::Opening reopening = XConnection::reopen(connection->name(), forReleases);
    if (reopening.refusedUser) {
        sayLost();
        // Once until a server of this user's is taken up, however many of the other's come.
        if (!refused && notices)
            notices(true, *serverRefusal(connection->name(), *reopening.refusedUser));
        refused = reopening.refusedUser;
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
    connection = std::move(next);
    connection->carriesReleases();
    minKeycode = connection->minKeycode();
    maxKeycode = connection->maxKeycode();
    const std::vector<XMonitor> before = std::move(monitors);
    displaysChanged();
    awaitingDisplays = ownerReadsDisplays && monitors != before;
    verticalDetents = {};
    horizontalDetents = {};
    lossSaid = false;
    lossUnthrown = false;
    refused.reset();
    // What it pressed on the server that stood silent is still pressed there: the releases
    // that server dropped unrun are made again. One that went away held nothing, and a
    // release of what is not pressed changes nothing on a new one.
    std::vector<std::string> owed = stillHeld();
    if (releaseOwed() && wasSilent && !owed.empty() && notices) {
        notices(false, "Released on " + connection->name() + " what was still pressed there when " +
                           "it stopped answering: " + joinedInWords(owed) + ".");
    }
    // What was handed over while a silent server was asked again waited on it.
    if (wasSilent) movedAgain = Clock::now();
    if (stallBegan) stallEnded = Clock::now();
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
    std::lock_guard guard(heldLock);
    held.clear();
    return true;
}

void XtestPoster::retryOwed() {
    sayHeldUp();
    if (held.empty() || !connection->lost()) return;
    serverTakesPosts();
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
    lossUnthrown = true;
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

SinkResult XtestPoster::whileLost(const std::vector<Action>& actions, Flow flow) {
    // A release is kept owed (what it lets go is released once a server answers), and a motion
    // goes nowhere: the loss is said, and fails the next press once.
    if (std::ranges::none_of(actions, pressesOrTypes)) return SinkResult::skipped;
    if (std::exchange(lossUnthrown, false) || flow == Flow::single) throw lostError();
    return SinkResult::skipped;
}

SinkResult XtestPoster::perform(const std::vector<Action>& actions) {
    if (actions.empty()) return SinkResult::skipped;
    for (const Action& action : actions) {
        switch (action.kind) {
        case Action::Kind::motion: connection->fakeMotion(action.x, action.y); break;
        case Action::Kind::button: connection->fakeButton(action.code, action.press); break;
        case Action::Kind::key: connection->fakeKey(action.code, action.press); break;
        case Action::Kind::text:
            if (!connection->typeKeysyms(action.keysyms)) {
                if (connection->lost()) break;  // said below
                throw std::runtime_error("the X server could not type the text");
            }
            break;
        }
    }
    // Every post waits for the server's answer before the next goes out: what a server that
    // stands still has not taken is never queued up in it to be run late, and one it refuses
    // fails its own post. This thread waits; the receiver's queue does not.
    const Clock::time_point sent = Clock::now();
    const bool accepted = connection->sync();
    lastAnswered = Clock::now();
    if (lastAnswered - sent > waitedAfter) {
        if (!stallBegan) stallBegan = sent;
        movedAgain = lastAnswered;
    }
    if (stallBegan) stallEnded = lastAnswered;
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
        // Samples that only move are lost with the server, said; the next press fails for it.
        if (std::ranges::none_of(actions, pressesOrTypes) &&
            std::ranges::none_of(actions, releases))
            return SinkResult::skipped;
        lossUnthrown = false;
        throw lostError();
    }
    if (!accepted) throw std::runtime_error("the X server refused the input");
    return SinkResult::posted;
}

XtestPoster::Answer XtestPoster::answersAtOnce() {
    if (Clock::now() - lastAnswered < answeredLately) return Answer::atOnce;
    const Clock::time_point asked = Clock::now();
    const bool answered = connection->sync();
    lastAnswered = Clock::now();
    if (!answered && connection->lost()) return Answer::lost;
    if (lastAnswered - asked <= waitedAfter) return Answer::atOnce;
    if (!stallBegan) stallBegan = asked;
    stallEnded = lastAnswered;
    movedAgain = lastAnswered;
    return Answer::late;
}

void XtestPoster::notePen(const std::vector<Action>& actions) {
    for (const Action& action : actions)
        if (action.kind == Action::Kind::button && action.code == leftButton)
            penDown = action.press;
}

std::vector<Action> XtestPoster::whatWaitedStillDoes(const std::vector<Action>& actions,
                                                     bool penSample) {
    std::vector<Action> still;
    for (const Action& action : actions)
        if (releases(action) && held.contains({action.kind, action.code})) still.push_back(action);
    const Held pen{Action::Kind::button, leftButton};
    // The pen is let go where it was when the stall began.
    if (penSample && still.empty() && held.contains(pen)) {
        still.push_back(Action{Action::Kind::button, 0, 0, leftButton, false, {}});
        letGo = true;
    }
    if (penSample)
        ++heldUpSamples;
    else if (std::ranges::any_of(actions, pressesOrTypes))
        ++heldUpOthers;
    return still;
}

void XtestPoster::sayHeldUp() {
    if (heldUpSamples == 0 && heldUpOthers == 0) {
        stallBegan.reset();
        return;
    }
    if (notices && !XConnection::stopping()) {
        const std::string stood =
            "while the X server " + connection->name() + " stood still" +
            (stallBegan ? " for " + seconds(stallEnded - *stallBegan) + " s" : std::string());
        std::string line;
        if (heldUpSamples > 0) {
            line = std::to_string(heldUpSamples) +
                   (heldUpSamples == 1 ? " pen sample held up " + stood + " was not drawn"
                                       : " pen samples held up " + stood + " were not drawn");
            line += letGo ? "; the pen was let go before them." : ".";
        }
        if (heldUpOthers > 0) {
            line += (line.empty() ? "" : " ") + std::to_string(heldUpOthers) +
                    (heldUpOthers == 1 ? " key, click or text held up " + stood + " was"
                                       : " keys, clicks or texts held up " + stood + " were") +
                    " not posted.";
        }
        notices(true, line);
    }
    heldUpSamples = 0;
    heldUpOthers = 0;
    letGo = false;
    stallBegan.reset();
}

SinkResult XtestPoster::post(std::span<const EncodedEvent> events, Post kind,
                             Clock::time_point handedAt) {
    // Handed over before the server moved again after standing still: it waited on the server.
    // One that is only late for this thread's own sake is posted.
    const bool waited = handedAt < movedAgain;
    if (!waited) sayHeldUp();
    bool answers = serverTakesPosts();
    std::vector<Action> actions;
    for (const EncodedEvent& event : events) {
        auto more = translate(event);
        actions.insert(actions.end(), more.begin(), more.end());
    }
    const bool wasDown = penDown;
    if (kind.penSample) notePen(actions);
    if (actions.empty()) return SinkResult::skipped;
    if (kind.flow == Flow::stream && awaitingDisplays) return SinkResult::skipped;
    bool late = waited;
    if (answers && !late && std::ranges::any_of(actions, pressesOrTypes)) {
        switch (answersAtOnce()) {
        case Answer::atOnce: break;
        case Answer::late: late = true; break;
        case Answer::lost:
            // Gone since the last post: a server there now is taken up, or the loss is said.
            answers = serverTakesPosts();
            if (answers && kind.flow == Flow::stream && awaitingDisplays)
                return SinkResult::skipped;
            break;
        }
    }
    if (!answers) {
        // What waits for a server that does not answer is left out as a stall's.
        if (kind.penSample && connection->unanswered()) ++heldUpSamples;
        return whileLost(actions, kind.flow);
    }
    if (late) {
        actions = whatWaitedStillDoes(actions, kind.penSample);
        if (actions.empty()) return SinkResult::skipped;
        return perform(actions);
    }
    // The stroke goes on after the pen was let go for a stall: pressed again where it is now.
    const Held pen{Action::Kind::button, leftButton};
    if (kind.penSample && wasDown && penDown && !held.contains(pen) &&
        std::ranges::none_of(actions,
                             [](const Action& a) { return a.kind != Action::Kind::motion; }))
        actions.push_back(Action{Action::Kind::button, 0, 0, leftButton, true, {}});
    return perform(actions);
}

std::optional<ScreenPoint> XtestPoster::pointerLocation() {
    return state ? state->pointerLocation() : std::nullopt;
}

protocol::KeyModifiers XtestPoster::heldModifiers() {
    return state ? state->heldInput().modifiers : protocol::KeyModifiers{};
}

}  // namespace vellox::probe
