/*
 * Turns a command frame into a launch, a shortcut run or a key action. Launches and shortcuts are
 * handed back to the caller as results, while key actions are posted to the sink right here. A
 * frame passes its checks before anything changes hands, and a refusal leaves through ignore with
 * a reason and a counter. keysOwner_ records whose keys may still be down, and pen sessions,
 * housekeeping and departing endpoints rely on it to know when to let them go.
 */
#pragma once

// SpikeReceiverCore: command frames.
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
auto SpikeReceiverCore<ID>::handleCommand(std::span<const uint8_t> bytes, const ID& from,
                                          uint64_t now) -> DatagramResult {
    std::optional<SpikeCommand> frame = SpikeCommand::decode(bytes);
    if (!frame) return ignore(IgnoreReason::malformed, &Stats::malformed);
    const SpikeCommand::Command& command = frame->command;
    // touch comes first, so a tracked endpoint is touched even when it may not control. A
    // malformed frame has already returned and touches nothing.
    const bool fromController = arbiter_.touch(from, now) && arbiter_.mayControl(from, now);

    if (const auto* open = std::get_if<SpikeCommand::OpenApp>(&command)) {
        if (!fromController) {
            return ignore(IgnoreReason::launchNotFromController, &Stats::launchesRefused);
        }
        if (!inputEnabled_) return ignore(IgnoreReason::inputPaused, &Stats::launchesRefused);
        if (!allowedApps_.contains(open->bundleID)) {
            return ignore(IgnoreReason::launchNotAllowed, &Stats::launchesRefused);
        }
        // Asked last, so a launch refused for another reason never reaches the limiter that
        // shortcuts also depend on.
        if (!launchLimiter_.allow(now)) {
            return ignore(IgnoreReason::launchRateLimited, &Stats::launchesRefused);
        }
        count(&Stats::launches);
        return Launch{open->bundleID};
    }

    if (!fromController) {
        return ignore(IgnoreReason::keyNotFromController, &Stats::keyActionsRefused);
    }
    if (!inputEnabled_) return ignore(IgnoreReason::inputPaused, &Stats::keyActionsRefused);

    if (const auto* shortcut = std::get_if<SpikeCommand::RunShortcut>(&command)) {
        if (!allowedShortcuts_.contains(shortcut->name)) {
            return ignore(IgnoreReason::shortcutNotAllowed, &Stats::keyActionsRefused);
        }
        // Shortcuts share the launch limiter: both start something on the Mac.
        if (!launchLimiter_.allow(now)) {
            return ignore(IgnoreReason::keyRateLimited, &Stats::keyActionsRefused);
        }
        count(&Stats::shortcuts);
        return RunShortcut{shortcut->name};
    }

    // checkKeyCommand may fill this in, and postKeyCommand then takes it. The check runs before
    // the handover below, so a refused command leaves the other endpoint's keys as they are.
    std::optional<PenSample> clickSample;
    if (std::optional<IgnoreReason> refusal = checkKeyCommand(command, now, clickSample)) {
        return ignore(*refusal, &Stats::keyActionsRefused);
    }

    // Another endpoint's keys are let go before this one's are pressed.
    std::optional<Release> handover;
    if (keysOwner_ && !(*keysOwner_ == from) && keys_.holdsOutput()) {
        Release release;
        release.keys = keys_.releaseAll(sink());
        count(&Stats::posted, release.eventCount());
        handover = std::move(release);
    }
    SyntheticOutput::Outcome outcome = postKeyCommand(command, clickSample, now);
    // Ownership follows what is held after the post, whether or not it succeeded. If something is
    // still down the sender owns it, otherwise nobody does.
    if (keys_.holdsOutput()) {
        keysOwner_ = from;
    } else {
        keysOwner_.reset();
    }
    if (const auto* posted = std::get_if<SyntheticOutput::Posted>(&outcome)) {
        count(&Stats::keyActions);
        count(&Stats::posted, posted->count);
    } else {
        // A failed post still counts the events of the release that came with it.
        count(&Stats::postFailures);
        count(
            &Stats::posted,
            static_cast<int64_t>(std::get<SyntheticOutput::Failed>(outcome).release.posted.size()));
    }
    return Key{std::move(outcome), std::move(handover)};
}

}  // namespace vellox::probe
