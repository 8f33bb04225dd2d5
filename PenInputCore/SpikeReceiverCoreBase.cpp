/*
 * Judges key, click and scroll input and posts it through pen, key and scroll outputs that share
 * one event sink, counting what went out. A key command takes two steps: checkKeyCommand tests it
 * against the allowed chords, what is already held and a rate limiter, then postKeyCommand posts
 * it without testing again. The applied config, its placement, the union of displays and an
 * optional display target are combined into the settings of the pen's mapper, which clicks, scroll
 * landings and clamping read back. No lock is taken here, so all calls must come from one queue.
 */
#include "PenInputCore/SpikeReceiverCoreBase.h"

#include "LinkFraming/BundleIDFormat.h"
#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/MacKeys.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>
#include <variant>

namespace vellox::probe {

using mapping::MappingSettings;
using mapping::MapRect;
using protocol::KeyModifiers;

namespace {

bool isFinite(ScreenPoint point) {
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// Comparisons with NaN are false and infinity would pass the size test, so finiteness is checked
// for all four values; zero-sized areas are refused as well.
bool isProperRect(const MapRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.width > 0 && r.height > 0;
}

// Two absent rectangles count as the same, so clearing a target that was not set is no change.
bool sameRect(const std::optional<MapRect>& a, const std::optional<MapRect>& b) {
    return a == b;
}

// Whether holding these keys with these modifiers down is something the desktop keeps for itself:
// a held key (Space) whose chord with the modifiers may not be held, which the X server's key
// repeat would fire again and again, or, with no key, Super alone, which opens the launcher when
// it goes up.
bool isReservedHold(const std::set<uint16_t>& keys, KeyModifiers modifiers) {
    if (keys.empty()) return protocol::MacKeys::isDesktopReservedHold(modifiers);
    for (uint16_t key : keys) {
        const KeyChord chord{key, modifiers};
        // The chord is tested with the full set of modifiers, and one key that may not be held
        // with them makes the whole hold reserved.
        if (!KeyChord::holdableChords().contains(chord) || chord.isReserved()) return true;
    }
    return false;
}

}  // namespace

// The pen starts on the given display with the standard mapping, and the union of all displays
// stays unknown until settingsForDisplays is given one. Chords start from the built-in defaults
// while shortcuts start empty, so no shortcut is allowed until setAllowedShortcuts is called.
SpikeReceiverCoreBase::SpikeReceiverCoreBase(const SpikeReceiverLimits& limits,
                                             std::shared_ptr<TabletEventSink> sink,
                                             const std::unordered_set<std::string>& allowedApps,
                                             const DisplayRect& display)
    : limits_(limits), sink_(std::move(sink)), pen_(display, MappingSettings::standard()),
      scroll_(limits.scroll),
      keyLimiter_(limits.keyActionMinIntervalNanos, limits.keyActionWindowNanos,
                  limits.keyActionMaxPerWindow),
      allowedChords_(KeyChord::defaultAllowed()),
      launchLimiter_(limits.launchMinIntervalNanos, limits.launchWindowNanos,
                     limits.launchMaxPerWindow),
      catalogLimiter_(limits.catalogMinIntervalNanos, limits.catalogWindowNanos,
                      limits.catalogMaxPerWindow),
      mappingReplyLimiter_(limits.mappingReplyMinIntervalNanos, limits.mappingReplyWindowNanos,
                           limits.mappingReplyMaxPerWindow),
      appKeyEditLimiter_(limits.appKeyEditMinIntervalNanos, limits.appKeyEditWindowNanos,
                         limits.appKeyEditMaxPerWindow),
      appListLimiter_(limits.appListMinIntervalNanos, limits.appListWindowNanos,
                      limits.appListMaxPerWindow),
      appIconLimiter_(limits.appIconMinIntervalNanos, limits.appIconWindowNanos,
                      limits.appIconMaxPerWindow),
      typer_(limits.typing),
      frontAppReplyLimiter_(limits.frontAppReplyMinIntervalNanos, limits.frontAppReplyWindowNanos,
                            limits.frontAppReplyMaxPerWindow) {
    // Goes through the setter so that the initial list passes the same format check as later ones.
    setAllowedApps(allowedApps);
}

std::string_view SpikeReceiverCoreBase::rawValue(IgnoreReason reason) {
    switch (reason) {
    case IgnoreReason::malformed: return "malformed";
    case IgnoreReason::untracked: return "untracked";
    case IgnoreReason::otherController: return "otherController";
    case IgnoreReason::invalidSample: return "invalidSample";
    case IgnoreReason::stale: return "stale";
    case IgnoreReason::inputPaused: return "inputPaused";
    case IgnoreReason::launchNotFromController: return "launchNotFromController";
    case IgnoreReason::launchRateLimited: return "launchRateLimited";
    case IgnoreReason::launchNotAllowed: return "launchNotAllowed";
    case IgnoreReason::mappingNotFromController: return "mappingNotFromController";
    case IgnoreReason::keyNotFromController: return "keyNotFromController";
    case IgnoreReason::keyRateLimited: return "keyRateLimited";
    case IgnoreReason::secondaryClickWhileTouching: return "secondaryClickWhileTouching";
    case IgnoreReason::secondaryClickNowhere: return "secondaryClickNowhere";
    case IgnoreReason::shortcutNotAllowed: return "shortcutNotAllowed";
    case IgnoreReason::chordNotAllowed: return "chordNotAllowed";
    case IgnoreReason::appKeysNotFromController: return "appKeysNotFromController";
    case IgnoreReason::appKeysRateLimited: return "appKeysRateLimited";
    case IgnoreReason::appKeyEditRateLimited: return "appKeyEditRateLimited";
    case IgnoreReason::frontAppNotFromController: return "frontAppNotFromController";
    case IgnoreReason::scrollOutOfOrder: return "scrollOutOfOrder";
    case IgnoreReason::scrollRateLimited: return "scrollRateLimited";
    case IgnoreReason::scrollNowhere: return "scrollNowhere";
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets
    // compilers warn when a new reason lacks its name.
    return "unknown";
}

// The counter is chosen by a pointer to member, so one overflow check serves every figure counted
// this way.
void SpikeReceiverCoreBase::count(int64_t Stats::*counter, int64_t by) {
    int64_t& value = stats_.*counter;
    // Counters cannot realistically overflow; if one did, every figure after it would lie.
    if (__builtin_add_overflow(value, by, &value)) std::abort();
}

void SpikeReceiverCoreBase::setAllowedApps(const std::unordered_set<std::string>& apps) {
    // The old list goes first, so an empty input, or one with no valid entry, leaves no app
    // allowed.
    allowedApps_.clear();
    for (const std::string& app : apps) {
        if (framing::BundleIDFormat::isValid(app)) allowedApps_.insert(app);
    }
}

void SpikeReceiverCoreBase::setAllowedChords(const std::unordered_set<KeyChord>& chords) {
    allowedChords_.clear();
    for (const KeyChord& chord : chords) {
        // Key codes 53 and 64 pass this test, while 54, 63 and 128 fail it.
        const bool plainKey = chord.keyCode <= 127 && !(chord.keyCode >= 54 && chord.keyCode <= 63);
        // Taking the known bits away must leave nothing; a single unknown bit drops the chord.
        const bool knownModifiers = (chord.modifiers - KeyModifiers::all).isEmpty();
        if (plainKey && knownModifiers && !chord.isReserved()) allowedChords_.insert(chord);
    }
}

void SpikeReceiverCoreBase::setAllowedShortcuts(const std::unordered_set<std::string>& names) {
    allowedShortcuts_.clear();
    for (const std::string& name : names) {
        try {
            // Built only for its check: the constructor throws on a name that breaks the rule,
            // which skips the insert below.
            protocol::BoundedText checked(name, protocol::TextRule::shortcutName());
            allowedShortcuts_.insert(name);
        } catch (const std::exception&) {
            // Not a shortcut name: dropped.
        }
    }
}

// The reference points into the pen's mapper, so a caller that goes on to change the mapping or
// needs the old value later must take a copy.
const MappingSettings& SpikeReceiverCoreBase::mappingSettings() const {
    return pen_.mapper.pending ? *pen_.mapper.pending : pen_.mapper.settings;
}

std::optional<MappingSettings>
SpikeReceiverCoreBase::settingsForDisplays(const DisplayRect& main, std::optional<MapRect> all) {
    // A missing union means "not known this time" and keeps the stored one; it cannot clear it.
    const std::optional<MapRect> newUnion = all ? all : allDisplays_;
    const bool sameMain = main == pen_.display;
    if (sameMain && sameRect(newUnion, allDisplays_)) return std::nullopt;
    allDisplays_ = newUnion;

    // Copied, not referenced, because the untouched start is compared with the result below.
    const MappingSettings start = mappingSettings();
    MappingSettings settings = start;
    settings.apply(placement_, allDisplays_);
    // The target is written after the placement so that it wins over whatever that set.
    // applyMapping uses the same order, and the two have to stay in step or a display change would
    // alter the mapping.
    if (displayTarget_) {
        settings.mode = mapping::MappingMode::screen;
        settings.bounds = displayTarget_;
        settings.region = mapping::UnitRegion::whole;
        settings.keepsShape = false;
    }
    // When the main display changed, the settings are returned even if they equal the old ones,
    // because the pen output still holds the old display.
    if (sameMain && settings == start) return std::nullopt;
    return settings;
}

// The old pen output is replaced with its phase and last sample, and no sink is passed, so a pen
// that may be down has to be lifted through releaseOutputs beforehand.
void SpikeReceiverCoreBase::rebuildPen(const DisplayRect& main, const MappingSettings& settings) {
    pen_ = SpikePenOutput(main, settings);
}

bool SpikeReceiverCoreBase::setDisplayTarget(std::optional<MapRect> target) {
    if (sameRect(target, displayTarget_)) return false;
    // Has to come before the target changes: scrollLanding and scrollScale both read it, so a
    // running gesture would otherwise change its place and scale midway.
    if (scroll_.isActive()) endScroll();
    displayTarget_ = target;
    // Applies the last config again, which brings its own bounds back when the target is cleared.
    // The parameter is taken by value, so passing the member that the call then overwrites works
    // on a copy.
    applyMapping(appliedConfig_);
    return true;
}

void SpikeReceiverCoreBase::applyMapping(std::optional<framing::MappingConfig> config) {
    appliedConfig_ = std::move(config);
    // A missing config and a config without a placement both fall back to the standard placement.
    // It is stored because settingsForDisplays applies it again when displays change.
    placement_ = appliedConfig_ && appliedConfig_->placement()
                     ? *appliedConfig_->placement()
                     : mapping::MappingPlacement::standard;
    MappingSettings settings =
        appliedConfig_ ? appliedConfig_->settings() : MappingSettings::standard();
    settings.apply(placement_, allDisplays_);
    if (displayTarget_) {
        settings.mode = mapping::MappingMode::screen;
        settings.bounds = displayTarget_;
        settings.region = mapping::UnitRegion::whole;
        settings.keepsShape = false;
    }
    // The settings may end up pending in the mapper instead of in force, which is why
    // mappingSettings looks at the pending ones first.
    pen_.setSettings(settings);
}

std::optional<framing::MappingTarget> SpikeReceiverCoreBase::mappingTarget() const {
    const MappingSettings& settings = mappingSettings();
    const bool pending = pen_.mapper.pending.has_value();
    const DisplayRect& display = pen_.display;
    // Settings without bounds cover the pen's display; should that not form a valid rectangle, the
    // unit rectangle stands in.
    const MapRect bounds = settings.bounds.value_or(
        MapRect::checked(display.x(), display.y(), display.width(), display.height())
            .value_or(MapRect::unit));
    // The region is a fraction of the bounds: a region width of 0.5 on bounds 1920 wide gives 960.
    const double width = settings.region.width * bounds.width;
    const double height = settings.region.height * bounds.height;
    return framing::MappingTarget::make(settings.mode, pending, width, height);
}

std::optional<KeyChord> SpikeReceiverCoreBase::takeRefusedChord() {
    // Reading empties the slot, so a refused chord is offered once and a second call returns
    // nothing until another refusal.
    return std::exchange(refusedChord_, std::nullopt);
}

ScreenPoint SpikeReceiverCoreBase::mappedPoint(const SpikePacket& packet) const {
    const mapping::MapPoint point = pen_.mapper.map(packet.x, packet.y);
    return ScreenPoint{point.x, point.y};
}

// Scroll events count twice on purpose, under their own figure and in the total of posted events.
int64_t SpikeReceiverCoreBase::endScroll() {
    const int64_t ended = scroll_.end(*sink_);
    count(&Stats::scrollEvents, ended);
    count(&Stats::posted, ended);
    return ended;
}

SpikeReceiverCoreBase::MomentumStep SpikeReceiverCoreBase::stepScrollMomentum(uint64_t now) {
    // With input off the gesture is ended and no next time is given, so the timer has nothing
    // further to wait for.
    if (!inputEnabled_) return {ScrollOutput::Posted{endScroll()}, std::nullopt};
    ScrollOutput::Outcome outcome = scroll_.stepMomentum(now, *sink_);
    if (const auto* posted = std::get_if<ScrollOutput::Posted>(&outcome)) {
        count(&Stats::scrollEvents, posted->count);
        count(&Stats::posted, posted->count);
    } else if (const auto* failed = std::get_if<ScrollOutput::Failed>(&outcome)) {
        count(&Stats::postFailures);
        // A failed step may have posted some events before the failure; these did reach the sink
        // and are counted like the others, next to the one failure.
        count(&Stats::scrollEvents, failed->count);
        count(&Stats::posted, failed->count);
    }
    return {outcome, scroll_.nextMomentumAt()};
}

bool SpikeReceiverCoreBase::outputMayBeHeld() const {
    return pen_.holdsOutput() || keys_.holdsOutput() || scroll_.isActive();
}

bool SpikeReceiverCoreBase::heldInputBlocksTyping() const {
    // A pen that is merely near does not block typing; only contact does.
    if (keys_.holdsOutput() || pen_.translator.phase == PenPhase::contact) return true;
    const KeyModifiers blocking{KeyModifiers::command, KeyModifiers::option, KeyModifiers::control,
                                KeyModifiers::function};
    // Modifiers that cannot be read now may be held: nothing is typed over them.
    const std::optional<KeyModifiers> held = sink_->heldModifiers();
    return !held || !(*held & blocking).isEmpty();
}

SpikePenOutput::Release SpikeReceiverCoreBase::releaseOutputs() {
    SpikePenOutput::Release release = pen_.releaseAll(*sink_);
    release.keys = keys_.releaseAll(*sink_);
    // Calls the output directly because endScroll would also add to the posted total, which is
    // counted once below from the whole release, after its key and scroll fields are filled in.
    const int64_t scrolled = scroll_.end(*sink_);
    count(&Stats::scrollEvents, scrolled);
    release.scrollEvents = scrolled;
    count(&Stats::posted, release.eventCount());
    return release;
}

DisplayRect SpikeReceiverCoreBase::penClampRect() const {
    // Reads the settings in force and not the pending ones, so a staged mapping does not move the
    // clamp area before it takes effect.
    const MapRect area = pen_.mapper.settings.bounds.value_or(pen_.mapper.display);
    if (!isProperRect(area)) return pen_.display;
    return DisplayRect(area.x, area.y, area.width, area.height);
}

// Nothing is posted here. In every branch the limiter is asked last, so a command refused for
// another reason never reaches it, and releases pass without being limited.
std::optional<SpikeReceiverCoreBase::IgnoreReason>
SpikeReceiverCoreBase::checkKeyCommand(const SpikeCommand::Command& command, uint64_t now,
                                       std::optional<PenSample>& clickSample) {
    if (const auto* stroke = std::get_if<SpikeCommand::Keystroke>(&command)) {
        // Modifiers that a hold may have left down join the stroke: key 8 sent without modifiers
        // while Command is held is judged as Command with key 8, since that is what the desktop
        // would see.
        const KeyChord tested{stroke->keyCode, stroke->modifiers | keys_.modifiersMayBeDown};
        // The reserved test is repeated because the default chords set by the constructor did not
        // pass through the filter in setAllowedChords.
        if (!allowedChords_.contains(tested) || tested.isReserved()) {
            // Only a chord the user could sensibly allow is offered: not a system shortcut, and
            // not one that came out of modifiers a hold left down.
            if (!tested.isReserved() && keys_.modifiersMayBeDown.isEmpty()) {
                refusedChord_ = KeyChord{stroke->keyCode, stroke->modifiers};
            }
            return IgnoreReason::chordNotAllowed;
        }
        // A tap ends with the key going up, which would cut short the hold that keeps this key
        // down.
        if (keys_.keysHeld.contains(stroke->keyCode)) return IgnoreReason::chordNotAllowed;
        if (!keyLimiter_.allow(now)) return IgnoreReason::keyRateLimited;
        return std::nullopt;
    }
    if (const auto* hold = std::get_if<SpikeCommand::HoldModifiers>(&command)) {
        // Judged by what would then be down, whichever came first: a key held before the
        // modifiers counts as much as one held after them.
        if (hold->pressed &&
            isReservedHold(keys_.keysHeld, hold->modifiers | keys_.modifiersMayBeDown)) {
            return IgnoreReason::chordNotAllowed;
        }
        // A hold that would press nothing new is let through without asking the limiter, so
        // repeating a hold does not run into the rate limit.
        if (hold->pressed && keys_.wouldPressModifiers(hold->modifiers, *sink_) &&
            !keyLimiter_.allow(now)) {
            return IgnoreReason::keyRateLimited;
        }
        return std::nullopt;
    }
    if (const auto* hold = std::get_if<SpikeCommand::HoldKey>(&command)) {
        // Releases and repeats of a key already held need no check, as they put no further key
        // down.
        if (!hold->pressed || !keys_.isNotHolding(hold->keyCode)) return std::nullopt;
        const KeyChord chord{hold->keyCode, keys_.modifiersMayBeDown};
        if (!KeyChord::holdableChords().contains(chord) || chord.isReserved()) {
            return IgnoreReason::chordNotAllowed;
        }
        if (!keyLimiter_.allow(now)) return IgnoreReason::keyRateLimited;
        return std::nullopt;
    }
    if (std::holds_alternative<SpikeCommand::SecondaryClick>(command)) {
        if (pen_.translator.phase == PenPhase::contact) {
            return IgnoreReason::secondaryClickWhileTouching;
        }
        // The phase is tested along with the sample because a last sample alone does not show that
        // the pen is still near.
        if (pen_.translator.phase != PenPhase::outOfProximity && pen_.lastSample) {
            clickSample = pen_.lastSample;
        } else {
            const std::optional<ScreenPoint> pointer = sink_->pointerLocation();
            if (!pointer || !isFinite(*pointer)) return IgnoreReason::secondaryClickNowhere;
            const DisplayRect rect = penClampRect();
            // The pointer may be outside the mapped area, for example on another display, so the
            // click moves to the nearest place the pen could reach.
            const ScreenPoint location = rect.clamp(*pointer);
            try {
                clickSample = PenSample(location, TabletSpace::standard.tabletPoint(location, rect),
                                        0, Tilt(), 0);
            } catch (const std::exception&) {
                // A sample that cannot be built from this location throws, and the click is
                // refused instead of the exception leaving the check.
                return IgnoreReason::secondaryClickNowhere;
            }
        }
        if (!keyLimiter_.allow(now)) return IgnoreReason::keyRateLimited;
        return std::nullopt;
    }
    // Other commands pass unjudged; a new kind of key command needs its own branch above.
    return std::nullopt;
}

// Expects a command that checkKeyCommand has just passed, together with the sample it filled in.
// Allowed lists and limits are not consulted again.
SyntheticOutput::Outcome
SpikeReceiverCoreBase::postKeyCommand(const SpikeCommand::Command& command,
                                      const std::optional<PenSample>& clickSample, uint64_t now) {
    TabletEventSink& sink = *sink_;
    if (const auto* stroke = std::get_if<SpikeCommand::Keystroke>(&command)) {
        return keys_.tap(stroke->keyCode, stroke->modifiers, sink);
    }
    if (const auto* hold = std::get_if<SpikeCommand::HoldModifiers>(&command)) {
        if (hold->pressed) return keys_.holdModifiers(hold->modifiers, now, sink);
        // A release that would leave a reserved hold down (Shift let go of Super and Shift)
        // lets the rest go as well, Super first.
        KeyModifiers letGo = hold->modifiers;
        const KeyModifiers stays = keys_.modifiersMayBeDown - letGo;
        // Nothing is widened when no modifier stays, so a plain held key is not affected. If Super
        // and Shift are down without a key and Shift is released, Super alone would stay, so both
        // are let go.
        if (!stays.isEmpty() && isReservedHold(keys_.keysHeld, stays)) letGo |= stays;
        return keys_.releaseModifiers(letGo, sink);
    }
    if (const auto* hold = std::get_if<SpikeCommand::HoldKey>(&command)) {
        return hold->pressed ? keys_.holdKey(hold->keyCode, now, sink)
                             : keys_.releaseKey(hold->keyCode, sink);
    }
    // Without a sample nothing is posted and the outcome is a success with zero events.
    if (clickSample) return keys_.secondaryClick(*clickSample, sink);
    return SyntheticOutput::Posted{0};
}

std::optional<ScreenPoint>
SpikeReceiverCoreBase::scrollLanding(const framing::ScrollGesture& gesture,
                                     bool startsSession) const {
    if (displayTarget_) {
        // With a display target, the gesture's own position goes through the pen's mapping, and
        // the clamp keeps the landing inside the target area even when the mapped point is not.
        const mapping::MapPoint point = pen_.mapper.map(gesture.x(), gesture.y());
        return penClampRect().clamp(ScreenPoint{point.x, point.y});
    }
    // A gesture that starts a session skips the last sample, because that sample did not come from
    // the session now starting.
    if (!startsSession && pen_.translator.phase != PenPhase::outOfProximity && pen_.lastSample) {
        return pen_.lastSample->location();
    }
    // Unlike the click in checkKeyCommand, this pointer position is used without clamping, so
    // scrolling works wherever the pointer is.
    const std::optional<ScreenPoint> pointer = sink_->pointerLocation();
    if (!pointer || !isFinite(*pointer)) return std::nullopt;
    return pointer;
}

std::optional<ScrollOutput::Scale>
SpikeReceiverCoreBase::scrollScale(const std::optional<mapping::MapSize>& senderSurface) const {
    // The zeros stand for "no source found": if none of the three branches applies, the size check
    // below refuses them along with sizes that are not finite or not positive.
    double width = 0;
    double height = 0;
    if (displayTarget_) {
        // The target's size is taken as it is: a target of 1920 by 1080 gives the scale {1920,
        // 1080}, whatever surface the sender reports.
        width = displayTarget_->width;
        height = displayTarget_->height;
    } else if (senderSurface) {
        width = senderSurface->width;
        height = senderSurface->height;
    } else if (const auto target = mappingTarget()) {
        width = target->target().width;
        height = target->target().height;
    }
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return ScrollOutput::Scale{width, height};
}

SpikeReceiverCoreBase::IgnoreReason
SpikeReceiverCoreBase::ignoreReason(ScrollOutput::Refusal refusal) {
    switch (refusal) {
    case ScrollOutput::Refusal::stale: return IgnoreReason::stale;
    case ScrollOutput::Refusal::outOfOrder: return IgnoreReason::scrollOutOfOrder;
    case ScrollOutput::Refusal::rateLimited: return IgnoreReason::scrollRateLimited;
    // Leaves the switch to share the final return, which also catches a value outside the
    // enumeration.
    case ScrollOutput::Refusal::nowhere: break;
    }
    return IgnoreReason::scrollNowhere;
}

}  // namespace vellox::probe
