/*
 * Carries a pen packet through sampling on the display, translation into actions and mapping into
 * the target area, then posts one event per action to the sink. Translator and mapper are kept in
 * step by settle, which holds staged settings back during contact. Ownership is told before and
 * after each post, so when a post throws, releaseAll still knows what to lift, and releaseIfQuiet
 * can try again later.
 */
#include "PenInputCore/SpikePenOutput.h"

#include "TabletProtocol/NormalizedPoint.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vellox::probe {

using mapping::MapPoint;
using mapping::MapRect;

namespace {

// The lightest contact still presses: a touch the iPad reports at zero pressure would otherwise
// be a down without any pressure.
constexpr double minimumContactPressure = 0.02;

// Takes the location's fraction of the rect on each axis: x 300 in a rect that starts at 100 and
// is 400 wide gives 0.5. The division needs a width and height above zero.
TabletPoint tabletPointIn(double x, double y, const DisplayRect& rect) {
    return TabletPoint{TabletSpace::standard.scale((x - rect.x()) / rect.width()),
                       TabletSpace::standard.scale((y - rect.y()) / rect.height())};
}

// The finite tests on the sizes are needed besides the sign tests, since an infinite width is also
// greater than 0.
bool isProperRect(const MapRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.width > 0 && r.height > 0;
}

}  // namespace

int64_t SpikePenOutput::Release::eventCount() const {
    return static_cast<int64_t>(posted.size() + keys.posted.size()) + scrollEvents;
}

int64_t SpikePenOutput::Release::failureCount() const {
    return static_cast<int64_t>(failures.size() + keys.failures.size());
}

HeldInput SpikePenOutput::Release::liftedInput() const {
    auto isUp = [](ProbeAction action) { return action == ProbeAction::up; };
    bool primary = std::any_of(posted.begin(), posted.end(), isUp) ||
                   std::any_of(failures.begin(), failures.end(),
                               [&](const ReleaseFailure& f) { return isUp(f.action); }) ||
                   keys.lifted.primaryButton;
    return HeldInput{primary, keys.lifted.secondaryButton, keys.lifted.modifiers};
}

SpikePenOutput::SpikePenOutput(DisplayRect display, mapping::MappingSettings settings)
    : display(display),
      mapper(MapRect::checked(display.x(), display.y(), display.width(), display.height())
                 .value_or(MapRect::unit),
             std::move(settings)) {}

PenSample SpikePenOutput::sample(const SpikePacket& packet, const DisplayRect& display) {
    protocol::NormalizedPoint unit(packet.x, packet.y);
    const double rawX = display.x() + display.width() * unit.x();
    const double rawY = display.y() + display.height() * unit.y();
    // A contact at pressure 0.01 is raised to 0.02 and one at 0.5 stays; every other kind of
    // packet gets 0.
    const double pressure =
        packet.kind == SpikePacket::Kind::contact
            ? std::max(static_cast<double>(packet.pressure), minimumContactPressure)
            : 0.0;
    const ScreenPoint location = display.clamp(ScreenPoint{rawX, rawY});
    // The tablet point comes from the raw location, so the far edge reaches the full range.
    const TabletPoint tabletPoint = tabletPointIn(rawX, rawY, display);
    const Tilt tilt(packet.tiltX, packet.tiltY);
    return PenSample(location, tabletPoint, pressure, tilt, packet.rotationDegrees);
}

PenSample SpikePenOutput::mappedSample(const SpikePacket& packet, const PenSample& absolute,
                                       uint64_t now, TabletEventSink& sink,
                                       std::optional<ScreenPoint> start) {
    MapPoint point;
    if (packet.kind == SpikePacket::Kind::exitProximity) {
        // Leaving proximity moves nothing, not even mouse mode's tracker.
        point = mapper.map(packet.x, packet.y);
    } else {
        mapping::PointerProvider pointer = [&sink, start]() -> std::optional<MapPoint> {
            // The location that deliver already read and checked wins over a second read, so the
            // stroke starts at the very point that passed the finite test.
            auto location = start ? start : sink.pointerLocation();
            if (!location) return std::nullopt;
            return MapPoint{location->x, location->y};
        };
        point = mapper.mapRelative(packet.kind == SpikePacket::Kind::contact, now, pointer,
                                   packet.x, packet.y);
    }
    // Bounds from the settings take precedence over the mapper's display; an area that is not a
    // proper rect leaves the whole display as the clamp rect.
    MapRect area = mapper.settings.bounds.value_or(mapper.display);
    DisplayRect clampRect = display;
    if (isProperRect(area)) clampRect = DisplayRect(area.x, area.y, area.width, area.height);
    const ScreenPoint location = clampRect.clamp(ScreenPoint{point.x, point.y});
    // A point that is still not finite after clamping falls back to the unmapped display sample.
    if (!std::isfinite(location.x) || !std::isfinite(location.y)) return absolute;
    return PenSample(location, tabletPointIn(location.x, location.y, clampRect),
                     absolute.pressure(), absolute.tilt(), absolute.rotationDegrees());
}

SpikePenOutput::Outcome SpikePenOutput::deliver(const SpikePacket& packet, uint64_t now,
                                                TabletEventSink& sink) {
    // Sampled before the translator runs, so an invalid packet leaves its state and
    // lastAcceptedNanos as they were.
    std::optional<PenSample> absolute;
    try {
        absolute = sample(packet, display);
    } catch (const protocol::ProtocolValidationError&) {
        return Invalid{};
    }
    // A mouse-mode stroke starts where the system pointer is: read now, or the sample is not
    // placed at all (it is left for the next one), never at a place the pointer may have left.
    std::optional<ScreenPoint> start;
    if (packet.kind != SpikePacket::Kind::exitProximity && mapper.startsFromPointer() &&
        sink.readsPointer()) {
        start = sink.pointerLocation();
        // Returning before translate leaves the translator's state alone, so the next packet can
        // still begin the stroke.
        if (!start || !std::isfinite(start->x) || !std::isfinite(start->y)) return Delivered{{}, 0};
    }
    // Copied before translate, which may switch the pointer; a proximity exit below needs the
    // earlier one.
    const PenPointer oldPointer = translator.pointer;
    auto translated = translator.translate(packet);
    if (std::holds_alternative<SpikeTranslator::Stale>(translated)) return Stale{};
    const auto& actions = std::get<SpikeTranslator::Actions>(translated);
    // Stale packets have returned by now, so they do not postpone releaseIfQuiet.
    lastAcceptedNanos = now;

    const PenSample mapped = mappedSample(packet, *absolute, now, sink, start);
    lastSample = mapped;
    int64_t posted = 0;
    for (ProbeAction action : actions) {
        PenSample eventSample = mapped;
        PenPointer pointer = translator.pointer;
        switch (action) {
        case ProbeAction::down:
        case ProbeAction::drag: lastPressed = mapped; break;
        case ProbeAction::up:
            // An up caused by a hover, exit or new stroke lands where the pen last pressed.
            eventSample = (packet.kind != SpikePacket::Kind::lift && lastPressed)
                              ? lastPressed->withPressure(0)
                              : mapped.withPressure(0);
            break;
        case ProbeAction::proximityExit:
            // A switch between pen and eraser leaves with the end that was in proximity.
            eventSample = mapped.withPressure(0);
            pointer = oldPointer;
            break;
        case ProbeAction::proximityEnter:
        case ProbeAction::hover: eventSample = mapped.withPressure(0); break;
        }
        const ProbeEvent event(action, eventSample, pointer);
        // Must precede the post: if the sink throws, it is unknown whether the event went out, and
        // the raised flag makes releaseAll in the catch lift it anyway.
        ownership.willPost(event);
        SinkResult result;
        try {
            result = sink.post(event);
        } catch (...) {
            // The error itself is dropped; the release reports its own.
            Release release = releaseAll(sink);
            settle();
            return PostFailed{action, std::move(release)};
        }
        if (result == SinkResult::posted) ++posted;
        // Reached for every result that did not throw, even one that is not counted as posted.
        ownership.didPost(action);
    }
    settle();
    return Delivered{actions, posted};
}

SpikePenOutput::Release SpikePenOutput::releaseAll(TabletEventSink& sink) {
    translator.exitActions();  // walked, not posted: the ownership says what to post
    settle();
    Release release;
    for (const ProbeEvent& event : ownership.releaseEvents()) {
        ownership.lastSample = event.sample;
        std::optional<SinkResult> result;
        std::string reason;
        try {
            result = sink.post(event);
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "unknown error";
        }
        // No result means that post threw. Skipping didPost keeps the flag raised, and the loop
        // goes on so that one failure does not hold back the remaining releases.
        if (!result) {
            release.failures.push_back(ReleaseFailure{event.action, reason});
            continue;
        }
        if (*result == SinkResult::posted) release.posted.push_back(event.action);
        ownership.didPost(event.action);
    }
    return release;
}

std::optional<SpikePenOutput::Release>
SpikePenOutput::releaseIfQuiet(uint64_t now, uint64_t quietNanos, TabletEventSink& sink) {
    // Testing now against lastAcceptedNanos first keeps the unsigned difference from wrapping.
    // With quietNanos 100 and the last packet at 1000, a call at 1100 still waits and one at 1101
    // releases.
    if (!holdsOutput() || now <= lastAcceptedNanos || now - lastAcceptedNanos <= quietNanos) {
        return std::nullopt;
    }
    return releaseAll(sink);
}

// After a failed release the translator can be out of proximity while an ownership flag is still
// raised; testing both lets releaseIfQuiet try again.
bool SpikePenOutput::holdsOutput() const {
    return ownership.buttonMayBeDown || ownership.mayBeInProximity ||
           translator.phase != PenPhase::outOfProximity;
}

bool SpikePenOutput::setSettings(const mapping::MappingSettings& settings) {
    return mapper.setSettings(settings, translator.phase == PenPhase::contact);
}

void SpikePenOutput::settle() {
    // During contact neither step below runs, so a stroke keeps its anchor and its mapping until
    // it ends.
    if (translator.phase == PenPhase::contact) return;
    if (translator.phase == PenPhase::outOfProximity) mapper.clearAnchor();
    mapper.applyPending();
}

}  // namespace vellox::probe
