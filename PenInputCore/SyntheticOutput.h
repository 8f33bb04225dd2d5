#pragma once

#include "PenInputCore/HeldInput.h"
#include "PenInputCore/SyntheticInput.h"
#include "PenInputCore/TabletEventSink.h"
#include "TabletProtocol/KeyModifiers.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vellox::probe {

// One release input whose post threw, with the error's text.
struct SyntheticReleaseFailure {
    SyntheticInput input;
    std::string reason;

    bool operator==(const SyntheticReleaseFailure&) const = default;
};

// Presses the key chords, modifier and key holds and secondary clicks the iPad asks for, and
// remembers, pessimistically, everything it may have left pressed: a key or modifier enters the
// sets before its down is posted and leaves them only after its up posted without a throw. When a
// post throws, the operation stops and everything is released at once. A plain value; the caller
// passes the sink into each call and the time where holds are refreshed.
struct SyntheticOutput {
    std::set<uint16_t> keysMayBeDown;  // pressed, release not yet posted
    std::set<uint16_t> keysHeld;       // held by holdKey
    protocol::KeyModifiers modifiersMayBeDown;
    bool secondaryMayBeDown = false;
    std::optional<PenSample> secondarySample;  // where the last secondary click was; kept
    uint64_t lastHoldNanos = 0;                // the latest hold command

    struct Release {
        std::vector<SyntheticInput> posted;
        std::vector<SyntheticReleaseFailure> failures;
        HeldInput lifted;  // what the release set out to lift

        bool operator==(const Release&) const = default;
    };

    // How many inputs the sink really posted.
    struct Posted {
        int64_t count = 0;
        bool operator==(const Posted&) const = default;
    };
    // The input whose post threw, and the release that followed at once.
    struct Failed {
        SyntheticInput input;
        Release release;
        bool operator==(const Failed&) const = default;
    };
    using Outcome = std::variant<Posted, Failed>;

    // A key with modifiers: the missing modifiers down in case order, the key down and up with
    // the flags of all modifiers involved, the pressed modifiers up in reverse. Modifiers the
    // user holds are neither pressed nor released. A modifier key itself taps nothing.
    Outcome tap(uint16_t keyCode, protocol::KeyModifiers modifiers, TabletEventSink& sink);
    Outcome holdModifiers(protocol::KeyModifiers modifiers, uint64_t now, TabletEventSink& sink);
    // Only modifiers this output pressed are released, in case order.
    Outcome releaseModifiers(protocol::KeyModifiers modifiers, TabletEventSink& sink);
    Outcome holdKey(uint16_t keyCode, uint64_t now, TabletEventSink& sink);
    Outcome releaseKey(uint16_t keyCode, TabletEventSink& sink);
    Outcome secondaryClick(const PenSample& at, TabletEventSink& sink);

    // The secondary button, then keys in ascending order, then modifiers in reverse case order.
    // Never throws: every failure is listed and the release goes on.
    Release releaseAll(TabletEventSink& sink);
    // releaseAll when something is held and the last hold is strictly more than quietNanos ago.
    std::optional<Release> releaseIfQuiet(uint64_t now, uint64_t quietNanos, TabletEventSink& sink);

    bool holdsOutput() const;
    HeldInput heldInput() const;
    bool isNotHolding(uint16_t keyCode) const { return !keysHeld.contains(keyCode); }
    // True when some modifier would have to be pressed: neither this output nor the user holds it.
    bool wouldPressModifiers(protocol::KeyModifiers modifiers, TabletEventSink& sink) const;

    bool operator==(const SyntheticOutput&) const = default;

private:
    // Posts one input, counting it when the sink posted it. False when the post threw.
    bool attempt(const SyntheticInput& input, TabletEventSink& sink, int64_t& count);
    Outcome fail(const SyntheticInput& input, TabletEventSink& sink);
};

}  // namespace vellox::probe
