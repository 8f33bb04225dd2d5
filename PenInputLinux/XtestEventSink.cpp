#include "PenInputLinux/XtestEventSink.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputLinux/EvdevKeyTable.h"
#include "PenInputLinux/MainDisplay.h"

#include <algorithm>
#include <cmath>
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

}  // namespace

XtestEventSink::XtestEventSink(ProbeEventEncoder encoder, std::unique_ptr<XConnection> connection,
                               std::unique_ptr<SystemInputState> state)
    : encoder(encoder), connection(std::move(connection)), state(std::move(state)) {
    minKeycode = this->connection->minKeycode();
    maxKeycode = this->connection->maxKeycode();
    displaysChanged({});
}

std::unique_ptr<XtestEventSink> XtestEventSink::open(ProbeEventEncoder encoder,
                                                     const std::string& xDisplay) {
    auto connection = XConnection::open(xDisplay);
    if (!connection || !connection->hasXTest()) return nullptr;
    return std::make_unique<XtestEventSink>(encoder, std::move(connection),
                                            SystemInputState::open(xDisplay));
}

void XtestEventSink::displaysChanged(std::span<const mapping::MacDisplay>) {
    monitors = connection->monitors();
    origin = MainDisplay::mainOrigin(monitors);
    awaitingDisplays = false;
}

std::vector<XtestEventSink::Action> XtestEventSink::translate(const EncodedEvent& event) {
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

    switch (event.kind) {
    case EncodedEventKind::tabletProximity: return {};  // no pen: nothing enters or leaves
    case EncodedEventKind::mouseMoved:
        if (event.integerValue(ProbeField::mouseEventSubtype) ==
            static_cast<int64_t>(MouseSubtype::tabletProximity)) {
            return {};
        }
        return {motion};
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

bool XtestEventSink::serverTakesPosts() {
    if (!connection->lost()) return true;
    // A program that stops asks no server again, and says nothing of it.
    if (XConnection::stopping()) return false;
    // A server given up for its silence is said so before it is asked again, even when it
    // answers at once now.
    if (connection->unanswered()) sayLost();
    XConnection::Opening reopening = XConnection::reopen(connection->name());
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
    if (notices) {
        const std::string& name = connection->name();
        if (connection->unanswered())
            notices(false, "The X server " + name + " answers again; input is posted to it.");
        else if (lossSaid || saidElsewhere)
            notices(false, "An X server answers on " + name + " again; input is posted to it.");
        else
            notices(true, "The X server " + name +
                              " went away; input is posted to the one that answers there now.");
    }
    connection = std::move(next);
    minKeycode = connection->minKeycode();
    maxKeycode = connection->maxKeycode();
    const std::vector<XMonitor> before = std::move(monitors);
    displaysChanged({});
    awaitingDisplays = replaced && monitors != before;
    verticalDetents = {};
    horizontalDetents = {};
    unconfirmed = false;
    refusedUnseen = false;
    lossSaid = false;
    lossUnthrown = false;
    refused.reset();
    if (replaced) replaced();
    return true;
}

void XtestEventSink::sayLost() {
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

std::runtime_error XtestEventSink::lostError() const {
    if (refused)
        return std::runtime_error("the X server now on " + connection->name() + " is not yours");
    if (connection->unanswered())
        return std::runtime_error("the X server " + connection->name() + " does not answer");
    return std::runtime_error("the X server " + connection->name() + " went away");
}

SinkResult XtestEventSink::whileLost(const std::vector<Action>& actions, Flow flow) {
    const auto presses = [](const Action& action) {
        return action.kind == Action::Kind::text ||
               (action.kind != Action::Kind::motion && action.press);
    };
    const auto releases = [](const Action& action) {
        return action.kind != Action::Kind::motion && action.kind != Action::Kind::text &&
               !action.press;
    };
    if (std::ranges::any_of(actions, releases) && std::ranges::none_of(actions, presses))
        return SinkResult::skipped;
    if (std::exchange(lossUnthrown, false) || flow == Flow::single) throw lostError();
    return SinkResult::skipped;
}

SinkResult XtestEventSink::perform(const std::vector<Action>& actions) {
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
    // Presses, releases and typed text wait for the server's answer, so that one it refuses fails
    // its own post. Motions only go out: a stroke's samples never wait on a busy X server, and
    // neither does the receiver's queue they are posted from (which also keeps the cable's
    // keepalive on time). An error a motion met fails the next post, and every read through this
    // sink waits for the motions before it first.
    const bool confirmed = std::ranges::any_of(
        actions, [](const Action& action) { return action.kind != Action::Kind::motion; });
    const bool accepted = confirmed ? connection->sync() : connection->flush();
    unconfirmed = !confirmed;
    if (!accepted && connection->lost()) {
        sayLost();
        lossUnthrown = false;
        throw lostError();
    }
    if (!accepted || std::exchange(refusedUnseen, false))
        throw std::runtime_error("the X server refused the input");
    return SinkResult::posted;
}

void XtestEventSink::settle() {
    if (!std::exchange(unconfirmed, false)) return;
    if (!connection->sync() && !connection->lost()) refusedUnseen = true;
}

SinkResult XtestEventSink::post(const ProbeEvent& event) {
    auto encoded = encoder.encode(event);
    if (!encoded) return SinkResult::skipped;
    const bool answers = serverTakesPosts();
    auto actions = translate(*encoded);
    if (awaitingDisplays || actions.empty()) return SinkResult::skipped;
    return answers ? perform(actions) : whileLost(actions, Flow::stream);
}

SinkResult XtestEventSink::post(const SyntheticInput& synthetic) {
    const bool answers = serverTakesPosts();
    auto actions = translate(encoder.encodeSynthetic(synthetic));
    if (actions.empty()) return SinkResult::skipped;
    return answers ? perform(actions) : whileLost(actions, Flow::single);
}

SinkResult XtestEventSink::type(const TypingStroke& stroke) {
    // Both halves are translated before either is performed.
    const bool answers = serverTakesPosts();
    auto [down, up] = encoder.encodeTyping(stroke);
    auto actions = translate(down);
    auto upActions = translate(up);
    actions.insert(actions.end(), upActions.begin(), upActions.end());
    if (actions.empty()) return SinkResult::skipped;
    return answers ? perform(actions) : whileLost(actions, Flow::single);
}

SinkResult XtestEventSink::scroll(const ScrollWheelInput& input) {
    const bool answers = serverTakesPosts();
    auto actions = translate(encoder.encodeScroll(input));
    if (awaitingDisplays || actions.empty()) return SinkResult::skipped;
    return answers ? perform(actions) : whileLost(actions, Flow::stream);
}

std::optional<ScreenPoint> XtestEventSink::pointerLocation() {
    settle();
    return state ? state->pointerLocation() : std::nullopt;
}

protocol::KeyModifiers XtestEventSink::heldModifiers() {
    settle();
    return state ? state->heldInput().modifiers : protocol::KeyModifiers{};
}

}  // namespace vellox::probe
