#pragma once

// SpikeReceiverCore: endpoints, housekeeping and paced typing.
// SpikeReceiverCore.h declares the class and includes this file.
#include "PenInputCore/SpikeReceiverCore.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vellox::probe {

template <typename ID>
auto SpikeReceiverCore<ID>::admit(const ID& id, uint64_t now, SpikeLinkRoute route) ->
    typename Arbiter::Admission {
    typename Arbiter::Admission admission = arbiter_.admit(id, now, route);
    if (const auto* admitted = std::get_if<typename Arbiter::Admitted>(&admission)) {
        // Only the endpoint's tables go; what it may hold waits for housekeeping or a session.
        if (admitted->evicting) forget(*admitted->evicting);
    }
    return admission;
}

template <typename ID> void SpikeReceiverCore<ID>::forget(const ID& id) {
    erase(peers_, id);
    erase(mappings_, id);
    remove(frontAppWatchers_, id);
    remove(awayWatchers_, id);
}

template <typename ID>
bool SpikeReceiverCore<ID>::movePen(const ID& from, const ID& to, uint32_t sequence) {
    if (from == to) return false;
    if (!arbiter_.active() || !(*arbiter_.active() == from)) return false;
    if (!isTracked(to)) return false;
    if (pen_.translator.phase == PenPhase::contact) return false;
    if (!pen_.translator.isNewer(sequence)) return false;
    return arbiter_.yieldControl(from);
}

template <typename ID>
auto SpikeReceiverCore<ID>::endpointGone(const ID& id) -> std::optional<Release> {
    forget(id);
    if (typingOwner_ && *typingOwner_ == id) {
        // Nobody is left to tell, so nothing is recorded.
        typer_.cancelAll();
        typingOwner_.reset();
    }
    if (arbiter_.remove(id)) return releaseAll();
    if (keysOwner_ && *keysOwner_ == id) {
        if (keys_.holdsOutput()) return releaseAll();
        keysOwner_.reset();
    }
    return std::nullopt;
}

template <typename ID> auto SpikeReceiverCore<ID>::releaseAll() -> Release {
    interruptTyping();
    Release release = releaseOutputs();
    if (!keys_.holdsOutput()) keysOwner_.reset();
    return release;
}

template <typename ID> auto SpikeReceiverCore<ID>::tick(uint64_t now) -> Tick {
    typename Arbiter::IdleEviction eviction = arbiter_.evictIdle(now);
    bool keysOwnerEvicted = false;
    for (const ID& id : eviction.ids) {
        forget(id);
        if (typingOwner_ && *typingOwner_ == id) {
            // The endpoint is gone; there is nobody to report to.
            typer_.cancelAll();
            typingOwner_.reset();
        }
        if (keysOwner_ && *keysOwner_ == id) keysOwnerEvicted = true;
    }
    if ((eviction.controllerRemoved && outputMayBeHeld()) ||
        (keysOwnerEvicted && keys_.holdsOutput())) {
        return Tick{std::move(eviction.ids), releaseAll()};
    }

    // Quiet releases. The scroll's events are counted here and only reported by the release.
    const int64_t scrolled = scroll_.endIfQuiet(now, sink());
    count(&Stats::scrollEvents, scrolled);
    count(&Stats::posted, scrolled);
    std::optional<Release> penRelease = pen_.releaseIfQuiet(now, limits_.quietReleaseNanos, sink());
    std::optional<SyntheticOutput::Release> keyRelease =
        keys_.releaseIfQuiet(now, limits_.quietReleaseNanos, sink());
    if (!penRelease && !keyRelease) return Tick{std::move(eviction.ids), std::nullopt};

    Release release = penRelease ? std::move(*penRelease) : Release{};
    if (keyRelease) {
        release.keys = std::move(*keyRelease);
        if (!keys_.holdsOutput()) keysOwner_.reset();
    }
    release.scrollEvents = scrolled;
    count(&Stats::posted, static_cast<int64_t>(release.posted.size() + release.keys.posted.size()));
    return Tick{std::move(eviction.ids), std::move(release)};
}

template <typename ID>
auto SpikeReceiverCore<ID>::stepTyping(uint64_t now, const platform::LoginSessionState& session)
    -> TypingStep {
    if (!typer_.isBusy()) return {};
    const bool unlocked = session.screenLocked.has_value() && !*session.screenLocked;
    const bool onConsole = session.onConsole.value_or(true);
    // Strokes still on their way to the desktop are typed, or fail, before the next are handed
    // over: a text runs no further ahead of what the desktop took.
    if (sink().typingInFlight()) return TypingStep{0, now + typer_.limits().stepIntervalNanos, {}};
    if (!unlocked || !inputEnabled_ || heldInputBlocksTyping() || !onConsole) {
        interruptTyping();
        return {};
    }
    TextTyper::Step step = typer_.step(now, sink());
    if (const auto* typed = std::get_if<TextTyper::Typed>(&step)) {
        count(&Stats::typedStrokes, typed->posted);
        count(&Stats::posted, typed->posted);
        // A stroke of an ended text that fails on its way fails no later text.
        if (!typed->finished.empty()) sink().textEnded();
        if (!typed->nextAt) typingOwner_.reset();
        return TypingStep{typed->posted, typed->nextAt, std::nullopt};
    }
    sink().textEnded();
    auto& failed = std::get<TextTyper::Failed>(step);
    count(&Stats::postFailures);
    count(&Stats::textsInterrupted, static_cast<int64_t>(failed.dropped.size()));
    if (typingOwner_ && !failed.dropped.empty()) recordInterruption(*typingOwner_, failed.dropped);
    typingOwner_.reset();
    return TypingStep{0, std::nullopt, std::move(failed.stroke)};
}

template <typename ID> void SpikeReceiverCore<ID>::interruptTyping() {
    const std::vector<uint16_t> ids = typer_.cancelAll();
    if (!ids.empty()) sink().textEnded();
    if (!typingOwner_) return;
    if (!ids.empty()) {
        count(&Stats::textsInterrupted, static_cast<int64_t>(ids.size()));
        recordInterruption(*typingOwner_, ids);
    }
    typingOwner_.reset();
}

template <typename ID>
void SpikeReceiverCore<ID>::recordInterruption(const ID& owner, const std::vector<uint16_t>& ids) {
    // Every interruption is owed its answers, so none replaces another; one entry per owner.
    for (TypingInterruption& pending : typingInterruptions_) {
        if (pending.owner == owner) {
            pending.ids.insert(pending.ids.end(), ids.begin(), ids.end());
            return;
        }
    }
    typingInterruptions_.push_back(TypingInterruption{owner, ids});
}

template <typename ID>
auto SpikeReceiverCore<ID>::takeTypingInterruptions() -> std::vector<TypingInterruption> {
    return std::exchange(typingInterruptions_, {});
}

template <typename ID>
auto SpikeReceiverCore<ID>::takeTypingInterruption() -> std::optional<TypingInterruption> {
    if (typingInterruptions_.empty()) return std::nullopt;
    TypingInterruption oldest = std::move(typingInterruptions_.front());
    typingInterruptions_.erase(typingInterruptions_.begin());
    return oldest;
}

}  // namespace vellox::probe
