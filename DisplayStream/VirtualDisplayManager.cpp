/*
 * Keeps at most one virtual display per manager and mirrors its state in the settings store, so
 * that a later launch can undo what an interrupted run left. Requests enter through ensure(),
 * which reuses the held display, switches its pixel density or replaces it through the shim.
 * Making a display fills the ledger and raises its live flag; remove() reverts both.
 * launchCleanup() removes displays by name, so it has to run before the first ensure(), or it
 * would take down a display just made.
 */
#include "DisplayStream/VirtualDisplayManager.h"

#include <algorithm>
#include <utility>

namespace vellox::display {

bool VirtualDisplayLedger::live() const {
    return defaults.boolean(liveKey);
}

void VirtualDisplayLedger::setLive(bool live) {
    defaults.set(liveKey, live);
}

bool VirtualDisplayLedger::arranged() const {
    return defaults.boolean(arrangedKey);
}

void VirtualDisplayLedger::setArranged(bool arranged) {
    defaults.set(arrangedKey, arranged);
}

std::optional<std::string> VirtualDisplayLedger::name() const {
    auto name = defaults.string(nameKey);
    // An empty stored name reads as none, so launchCleanup() does not pass it to the shim.
    if (name && name->empty()) return std::nullopt;
    return name;
}

std::optional<PixelSize> VirtualDisplayLedger::screenBefore() const {
    const auto stored = defaults.array(screenKey);
    if (!stored || stored->size() != 2) return std::nullopt;
    const int64_t* width = (*stored)[0].integer();
    const int64_t* height = (*stored)[1].integer();
    // X screens are at most 32,767 pixels each way; anything else is not ours.
    auto plausible = [](const int64_t* side) {
        return side != nullptr && *side > 0 && *side <= 32767;
    };
    // The pair stands or falls together: {1920, 1080} is accepted, while {0, 1080}, {40000, 1080}
    // or a side that is not an integer gives nothing.
    if (!plausible(width) || !plausible(height)) return std::nullopt;
    return PixelSize{*width, *height};
}

void VirtualDisplayLedger::recordDisplay(const std::string& name, PixelSize screenBefore) {
    defaults.set(nameKey, name);
    defaults.set(screenKey,
                 platform::DefaultsValue::Array{screenBefore.width, screenBefore.height});
}

void VirtualDisplayLedger::forgetDisplay() {
    defaults.remove(nameKey);
    defaults.remove(screenKey);
}

VirtualDisplayManager::VirtualDisplayManager(VirtualDisplayShim& shim,
                                             platform::DefaultsStore& defaults,
                                             VirtualDisplayIdentity identity,
                                             std::function<uint64_t()> clock)
    : shim_(shim), ledger(defaults), identity_(std::move(identity)), clock(std::move(clock)) {}

VirtualDisplayManager::EnsureResult VirtualDisplayManager::ensure(const VirtualDisplaySpec& spec) {
    // The held display counts only while the server still shows it (the user may have removed it).
    auto heldAlive = [this] {
        if (!held || held->displayID == 0) return false;
        const auto ours = shim_.ourDisplays(identity_);
        return std::find(ours.begin(), ours.end(), held->displayID) != ours.end();
    };
    // Equal points with another hiDPI value are switched in place. If the shim declines, the code
    // falls through and makes a new display.
    if (heldAlive() && held->spec.points == spec.points) {
        if (held->spec.hiDPI == spec.hiDPI) return EnsureResult::success(held->displayID);
        if (shim_.setHiDPI(held->displayID, spec)) {
            held->spec = spec;
            lastOwnChange = clock();
            return EnsureResult::success(held->displayID);
        }
    }
    if (!shim_.isSupported()) {
        remove();
        return EnsureResult::failed(Failure::unsupported);
    }
    const uint64_t now = clock();
    // A refused making counts too, since lastMake is set before the shim is asked: after a try at
    // 5 s, a request at 6.5 s is too soon and one at 7 s goes ahead. The now >= check keeps the
    // unsigned difference from wrapping.
    if (lastMake && now >= *lastMake && now - *lastMake < minMakeIntervalNanos) {
        if (heldAlive()) return EnsureResult::success(held->displayID);
        return EnsureResult::failed(Failure::tooSoon);
    }
    remove();
    lastMake = now;
    const auto made = shim_.make(spec, identity_);
    if (!made) return EnsureResult::failed(Failure::refused);
    if (made->displayID == 0) {
        // Id 0 is treated as a refusal. The shim still gets the old screen size, and neither held
        // nor the ledger has been touched.
        shim_.remove(0, made->screenBefore);
        return EnsureResult::failed(Failure::refused);
    }
    held = Held{spec, made->displayID, made->screenBefore};
    // Recorded before anything else can go wrong, so a crash from here on is cleaned up at launch.
    ledger.recordDisplay(identity_.name, made->screenBefore);
    ledger.setLive(true);
    lastOwnChange = clock();
    // The flag outlives remove(), so later displays are not arranged again. When arranging fails
    // it stays unset and the next making retries.
    if (!ledger.arranged() && shim_.arrange(made->displayID)) ledger.setArranged(true);
    return EnsureResult::success(made->displayID);
}

void VirtualDisplayManager::remove() {
    if (!held) return;
    // Copied first because reset() destroys the held value that the shim call needs.
    const Held gone = *held;
    held.reset();
    shim_.remove(gone.displayID, gone.screenBefore);
    ledger.setLive(false);
    ledger.forgetDisplay();
    lastOwnChange = clock();
}

VirtualDisplayManager::LaunchCheck VirtualDisplayManager::launchCleanup() {
    const bool wasLive = ledger.live();
    ledger.setLive(false);
    // Counted before anything is removed, so the result can set leftovers against removals.
    const auto online = static_cast<int64_t>(shim_.ourDisplays(identity_).size());
    if (online < 1 && !wasLive) return LaunchCheck::clean();
    // The last run ended holding a display: remove what it left, by the name it recorded (and by
    // ours, should that differ), and give the screen back the size it had before.
    const auto recordedName = ledger.name();
    const auto screen = ledger.screenBefore();
    std::size_t removed = 0;
    if (recordedName && *recordedName != identity_.name)
        removed += shim_.removeNamed(*recordedName, screen);
    removed += shim_.removeNamed(identity_.name, screen);
    ledger.forgetDisplay();
    return LaunchCheck::afterUncleanExit(online, static_cast<int64_t>(removed));
}

bool VirtualDisplayManager::isOwnChange(uint64_t now) const {
    // The window includes its end: a change at 10 s is still our own at exactly 12 s.
    return lastOwnChange && now >= *lastOwnChange && now - *lastOwnChange <= ownChangeWindowNanos;
}

bool VirtualDisplayManager::isSupported() {
    return shim_.isSupported();
}

std::optional<uint32_t> VirtualDisplayManager::displayID() const {
    if (!held) return std::nullopt;
    return held->displayID;
}

}  // namespace vellox::display
