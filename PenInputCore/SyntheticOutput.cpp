/*
 * Turns chords, holds and secondary clicks into ordered down and up posts on the sink, while the
 * struct's own fields record what may still be pressed. Each operation posts through attempt; the
 * first post that throws ends it, and fail hands over to releaseAll, which works from that same
 * record. An entry whose release throws stays recorded, so a later releaseAll or releaseIfQuiet
 * can try it again. Hold commands also move lastHoldNanos, the time releaseIfQuiet measures from.
 */
#include "PenInputCore/SyntheticOutput.h"

#include "PenInputCore/ModifierKey.h"

#include <algorithm>
#include <exception>

namespace vellox::probe {

using protocol::KeyModifiers;

namespace {

// Posts and reports the error text instead of throwing.
std::optional<SinkResult> postCatching(TabletEventSink& sink, const SyntheticInput& input,
                                       std::string& reason) {
    try {
        return sink.post(input);
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown error";
    }
    return std::nullopt;
}

// tap and holdKey turn these codes away before touching any state, so they leave modifiers to
// modifiersMayBeDown.
bool isModifierKeyCode(uint16_t keyCode) {
    return ModifierKey::keyCodeRange.contains(keyCode);
}

}  // namespace

bool SyntheticOutput::attempt(const SyntheticInput& input, TabletEventSink& sink, int64_t& count) {
    // The failed input's own error is not kept: the release that follows reports its own.
    std::string reason;
    auto result = postCatching(sink, input, reason);
    if (!result) return false;
    // A result other than posted does not stop the operation; only the count stays lower.
    if (*result == SinkResult::posted) ++count;
    return true;
}

// The callers have recorded the failed input as possibly down by now, so releaseAll tries to lift
// it too.
SyntheticOutput::Outcome SyntheticOutput::fail(const SyntheticInput& input, TabletEventSink& sink) {
    return Failed{input, releaseAll(sink)};
}

SyntheticOutput::Outcome SyntheticOutput::tap(uint16_t keyCode, KeyModifiers modifiers,
                                              TabletEventSink& sink) {
    if (isModifierKeyCode(keyCode)) return Posted{0};
    // What the user holds is left to them; when it cannot be read now, the chord's own modifiers
    // are pressed, so what is made is the chord asked for.
    const KeyModifiers toPress =
        modifiers - sink.heldModifiers().value_or(KeyModifiers{}) - modifiersMayBeDown;
    const auto pressing = ModifierKey::list(toPress);
    int64_t count = 0;

    // Each modifier joins own before its event is built, so its down already carries its own flag.
    // On a throw own is stored with the failing key included, since that key may be down.
    KeyModifiers own = modifiersMayBeDown;
    for (ModifierKey key : pressing) {
        own |= key.bit();
        auto input = SyntheticInput::modifier(key, true, ModifierKey::eventFlags(own));
        if (!attempt(input, sink, count)) {
            modifiersMayBeDown = own;
            return fail(input, sink);
        }
    }
    modifiersMayBeDown = own;

    // Modifiers the user holds are on the key events too.
    const uint64_t flags = ModifierKey::eventFlags(own | modifiers);
    // Recorded ahead of the down and dropped only once both posts went through, so a throw on
    // either leaves the key for releaseAll.
    keysMayBeDown.insert(keyCode);
    for (bool down : {true, false}) {
        auto input = SyntheticInput::key(keyCode, down, flags);
        if (!attempt(input, sink, count)) return fail(input, sink);
    }
    keysMayBeDown.erase(keyCode);

    // Each up carries the flags that remain after it: if this tap pressed A then B, B goes up with
    // A still flagged, then A with only what was held before. The member shrinks after the post,
    // so a throw leaves that modifier recorded.
    for (auto it = pressing.rbegin(); it != pressing.rend(); ++it) {
        own.remove(it->bit());
        auto input = SyntheticInput::modifier(*it, false, ModifierKey::eventFlags(own));
        if (!attempt(input, sink, count)) return fail(input, sink);
        modifiersMayBeDown = own;
    }
    return Posted{count};
}

SyntheticOutput::Outcome SyntheticOutput::holdModifiers(KeyModifiers modifiers, uint64_t now,
                                                        TabletEventSink& sink) {
    // Refreshed even when every modifier is already down and nothing is posted, so repeating a
    // hold postpones the quiet release. The maximum keeps an earlier time from moving it back.
    lastHoldNanos = std::max(lastHoldNanos, now);
    // What the user holds is left to them; when it cannot be read now, the chord's own modifiers
    // are pressed, so what is made is the chord asked for.
    const KeyModifiers toPress =
        modifiers - sink.heldModifiers().value_or(KeyModifiers{}) - modifiersMayBeDown;
    int64_t count = 0;
    KeyModifiers own = modifiersMayBeDown;
    for (ModifierKey key : ModifierKey::list(toPress)) {
        own |= key.bit();
        auto input = SyntheticInput::modifier(key, true, ModifierKey::eventFlags(own));
        if (!attempt(input, sink, count)) {
            modifiersMayBeDown = own;
            return fail(input, sink);
        }
    }
    modifiersMayBeDown = own;
    return Posted{count};
}

SyntheticOutput::Outcome SyntheticOutput::releaseModifiers(KeyModifiers modifiers,
                                                           TabletEventSink& sink) {
    int64_t count = 0;
    // The intersection skips modifiers this output has not recorded as pressed, such as those only
    // the user holds.
    for (ModifierKey key : ModifierKey::list(modifiers & modifiersMayBeDown)) {
        auto input = SyntheticInput::modifier(
            key, false, ModifierKey::eventFlags(modifiersMayBeDown - key.bit()));
        if (!attempt(input, sink, count)) return fail(input, sink);
        modifiersMayBeDown.remove(key.bit());
    }
    return Posted{count};
}

SyntheticOutput::Outcome SyntheticOutput::holdKey(uint16_t keyCode, uint64_t now,
                                                  TabletEventSink& sink) {
    if (isModifierKeyCode(keyCode)) return Posted{0};
    lastHoldNanos = std::max(lastHoldNanos, now);
    if (keysHeld.contains(keyCode)) return Posted{0};  // a repeated hold only refreshes the time
    keysMayBeDown.insert(keyCode);
    keysHeld.insert(keyCode);
    int64_t count = 0;
    auto input = SyntheticInput::key(keyCode, true, ModifierKey::eventFlags(modifiersMayBeDown));
    if (!attempt(input, sink, count)) return fail(input, sink);
    return Posted{count};
}

SyntheticOutput::Outcome SyntheticOutput::releaseKey(uint16_t keyCode, TabletEventSink& sink) {
    // Only keys from holdKey are in keysHeld, so releasing one twice posts nothing the second
    // time.
    if (!keysHeld.contains(keyCode)) return Posted{0};
    int64_t count = 0;
    auto input = SyntheticInput::key(keyCode, false, ModifierKey::eventFlags(modifiersMayBeDown));
    if (!attempt(input, sink, count)) return fail(input, sink);
    keysMayBeDown.erase(keyCode);
    keysHeld.erase(keyCode);
    return Posted{count};
}

SyntheticOutput::Outcome SyntheticOutput::secondaryClick(const PenSample& at,
                                                         TabletEventSink& sink) {
    // Flag and location are set before the down, because releaseAll needs both to post the up at
    // the same place after a throw.
    secondaryMayBeDown = true;
    secondarySample = at;
    int64_t count = 0;
    for (bool down : {true, false}) {
        auto input = SyntheticInput::secondaryButton(down, at);
        if (!attempt(input, sink, count)) return fail(input, sink);
    }
    secondaryMayBeDown = false;
    return Posted{count};
}

SyntheticOutput::Release SyntheticOutput::releaseAll(TabletEventSink& sink) {
    Release release;
    // Taken before anything is lifted, as the steps below shrink the same state.
    release.lifted = HeldInput{false, secondaryMayBeDown, modifiersMayBeDown};
    // Posts one release; true when it did not throw.
    auto lift = [&](const SyntheticInput& input) {
        std::string reason;
        auto result = postCatching(sink, input, reason);
        if (!result) {
            release.failures.push_back({input, reason});
            return false;
        }
        if (*result == SinkResult::posted) release.posted.push_back(input);
        return true;
    };

    if (secondaryMayBeDown && secondarySample) {
        if (lift(SyntheticInput::secondaryButton(false, *secondarySample))) {
            secondaryMayBeDown = false;
        }
    }

    const uint64_t keyFlags = ModifierKey::eventFlags(modifiersMayBeDown);
    // A copy, because the loop erases from the set, which would invalidate an iterator standing on
    // the erased key.
    const std::vector<uint16_t> keys(keysMayBeDown.begin(), keysMayBeDown.end());  // ascending
    for (uint16_t keyCode : keys) {
        if (lift(SyntheticInput::key(keyCode, false, keyFlags))) {
            keysMayBeDown.erase(keyCode);
            keysHeld.erase(keyCode);
        }
    }

    const auto modifiers = ModifierKey::list(modifiersMayBeDown);
    // A modifier whose up throws stays in modifiersMayBeDown, and so in the flags of those
    // released after it.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        const KeyModifiers remaining = modifiersMayBeDown - it->bit();
        if (lift(SyntheticInput::modifier(*it, false, ModifierKey::eventFlags(remaining)))) {
            modifiersMayBeDown = remaining;
        }
    }
    return release;
}

std::optional<SyntheticOutput::Release>
SyntheticOutput::releaseIfQuiet(uint64_t now, uint64_t quietNanos, TabletEventSink& sink) {
    // The second test keeps the unsigned subtraction from wrapping when now is before the last
    // hold. With a last hold at 1000 and quietNanos 350, a call at 1350 returns nothing and one at
    // 1351 releases.
    if (!holdsOutput() || now <= lastHoldNanos || now - lastHoldNanos <= quietNanos) {
        return std::nullopt;
    }
    return releaseAll(sink);
}

bool SyntheticOutput::holdsOutput() const {
    return !keysMayBeDown.empty() || !modifiersMayBeDown.isEmpty() || secondaryMayBeDown;
}

HeldInput SyntheticOutput::heldInput() const {
    return HeldInput{false, secondaryMayBeDown, modifiersMayBeDown};
}

// Takes away the same two sets as tap and holdModifiers, so it tells without posting whether they
// would press a modifier. User modifiers that cannot be read count as none, which leans towards
// true.
bool SyntheticOutput::wouldPressModifiers(KeyModifiers modifiers, TabletEventSink& sink) const {
    return !(modifiers - modifiersMayBeDown - sink.heldModifiers().value_or(KeyModifiers{}))
                .isEmpty();
}

}  // namespace vellox::probe
