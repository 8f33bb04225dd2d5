/*
 * Turns raw pen samples into numbered outputs ready to send, or says why one was dropped. reduce()
 * filters a sample, then hands it on by phase: the first contact begins a stroke, later ones
 * continue it and a lift ends it. The contact state, tap hold and smoother live for one stroke,
 * and settings changed during it wait for the lift. Outputs built from estimated values are
 * remembered for a while, so that correct() can later refine them by estimation index.
 */
#include "TabletMapping/StrokeReducer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace vellox::mapping {

namespace {

// Divides by the sides without a test, so it relies on reduce() having turned away unsuitable
// areas.
MapPoint unitPoint(MapPoint q, const MapRect& area) {
    return {std::clamp((q.x - area.x) / area.width, 0.0, 1.0),
            std::clamp((q.y - area.y) / area.height, 0.0, 1.0)};
}

}  // namespace

std::optional<PenOutput> StrokeReducer::Result::output() const {
    if (const auto* out = std::get_if<PenOutput>(&value)) return *out;
    return std::nullopt;
}

std::optional<PenDrop> StrokeReducer::Result::drop() const {
    if (const auto* d = std::get_if<PenDrop>(&value)) return *d;
    return std::nullopt;
}

StrokeReducer::StrokeReducer(const ReducerSettings& settings) : settings_(settings) {}

StrokeReducer::Result StrokeReducer::reduce(const PenInput& input,
                                            const std::optional<MapRect>& area) {
    if (!input.isFinite()) return {PenDrop::nonFinite};
    if (input.source == PenInput::Source::predicted) return {PenDrop::predicted};
    // An area without a proper size would put non-numbers on the wire.
    if (!area || !MapRect::checked(area->x, area->y, area->width, area->height)) {
        return {PenDrop::noArea};
    }

    switch (input.phase) {
    case PenInput::Phase::hover: {
        if (inContact_) return {PenDrop::hoverDuringContact};
        // Equal times pass. This time is kept across strokes and only reset() clears it.
        if (lastHoverTime_ && input.timestamp < *lastHoverTime_) return {PenDrop::outOfOrder};
        lastHoverTime_ = input.timestamp;
        PenOutput out = next(PenOutput::Kind::hover, input, unitPoint(input.point, *area));
        // A hover carries position only.
        out.tilt = PenTilt::zero;
        out.rollDegrees = 0;
        return {out};
    }
    case PenInput::Phase::contact:
        return inContact_ ? continueStroke(input, *area) : beginStroke(input, *area);
    case PenInput::Phase::lift: return endStroke(input, *area);
    }
    // Reached only when the phase holds a value outside the enum.
    return {PenDrop::nonFinite};
}

StrokeReducer::Result StrokeReducer::beginStroke(const PenInput& input, const MapRect& area) {
    const ReducerSettings& s = settings_.current();
    inContact_ = true;
    // Stroke 0 means "no stroke" on the wire, so the count skips it when it wraps.
    stroke_ = stroke_ == std::numeric_limits<uint32_t>::max() ? 1 : stroke_ + 1;
    lastContact_ = Contact{input.timestamp, input.point};
    if (s.tapStability.isEnabled()) {
        // The hold starts at touch-down, and every contact that stays within it reports this
        // point.
        hold_ = TapHold{input.point, input.timestamp};
    } else {
        hold_.reset();
    }

    smoother_.reset();
    double pressure = input.pressure;
    if (s.smoothsPressure) {
        pressure = std::clamp(pressure, 0.0, 1.0);
        // Seeding the smoother with the first pressure lets a stroke start at full strength
        // instead of climbing from zero.
        smoother_.last = pressure;
    }

    PenOutput out = next(PenOutput::Kind::contact, input, unitPoint(input.point, area));
    out.begins = true;
    out.pressure = s.shapedPressure(pressure);
    // The first sample was not blended with anything, so it has no prior and a correction uses the
    // better pressure directly.
    remember(input, out, std::nullopt);
    return {out};
}

StrokeReducer::Result StrokeReducer::continueStroke(const PenInput& input, const MapRect& area) {
    const ReducerSettings& s = settings_.current();
    if (lastContact_) {
        if (input.timestamp < lastContact_->time) return {PenDrop::outOfOrder};
        // Both must match: a sample with the same time but another point is kept.
        if (input.timestamp == lastContact_->time && input.point == lastContact_->point) {
            return {PenDrop::duplicate};
        }
    }
    // Stores the raw point, not the held one, so that duplicates are recognised even while the
    // hold reports the touch-down point.
    lastContact_ = Contact{input.timestamp, input.point};

    MapPoint reported = input.point;
    if (hold_) {
        double distance =
            std::hypot(input.point.x - hold_->point.x, input.point.y - hold_->point.y);
        // With radius 3, a pen 2 points away after 0.05 s still reports the touch-down point; at 3
        // points or 0.12 s the hold ends for the rest of the stroke.
        if (distance < s.tapStability.radius() &&
            input.timestamp - hold_->since < TapStability::holdSeconds) {
            reported = hold_->point;
        } else {
            // Once the pen has clearly moved or stayed down, the stroke draws freely.
            hold_.reset();
        }
    }

    double pressure = input.pressure;
    std::optional<double> prior;
    if (s.smoothsPressure) {
        // Read before smooth() overwrites it; a later correction needs the value this sample was
        // blended from.
        prior = smoother_.last;
        pressure = smoother_.smooth(input.pressure);
    }

    PenOutput out = next(PenOutput::Kind::contact, input, unitPoint(reported, area));
    out.pressure = s.shapedPressure(pressure);
    remember(input, out, prior);
    return {out};
}

StrokeReducer::Result StrokeReducer::endStroke(const PenInput& input, const MapRect& area) {
    if (!inContact_) return {PenDrop::liftWithoutContact};
    // Order is not checked: a late lift must still end the stroke.
    MapPoint reported = hold_ ? hold_->point : input.point;
    double time = input.timestamp;
    // A late lift takes the last contact's time, so times within a stroke do not run backwards.
    if (lastContact_) time = std::max(time, lastContact_->time);

    PenOutput out = next(PenOutput::Kind::lift, input, unitPoint(reported, area));
    // Set before remember(), which uses the output's time to decide which records have expired.
    out.timestamp = time;
    remember(input, out, std::nullopt);

    inContact_ = false;
    lastContact_.reset();
    hold_.reset();
    smoother_.reset();
    // Comes last, so the lift itself is still built with the stroke's own settings and a waiting
    // change starts with the next sample.
    settings_.settle();
    return {out};
}

PenOutput StrokeReducer::next(PenOutput::Kind kind, const PenInput& input, MapPoint unit) {
    const ReducerSettings& s = settings_.current();
    PenOutput out;
    // Callers reach this only after their drop checks, so dropped inputs use up no number and the
    // sequence has no gaps.
    out.sequence = ++sequence_;
    if (kind != PenOutput::Kind::hover) out.stroke = stroke_;
    out.kind = kind;
    out.unit = unit;
    out.tilt = s.sendsTilt ? PenTilt::fromAngles(input.altitude, input.azimuth) : PenTilt::zero;
    out.rollDegrees = s.sendsRoll ? input.roll * 180 / std::numbers::pi : 0;
    out.timestamp = input.timestamp;
    out.estimated = input.estimationIndex.has_value();
    return out;
}

void StrokeReducer::remember(const PenInput& input, const PenOutput& output,
                             std::optional<double> prior) {
    // Hovers carry no stroke and are not recorded, even when their values are estimates.
    if (!input.estimationIndex || !output.stroke) return;
    correctable_.push_back({*input.estimationIndex, output.sequence, *output.stroke,
                            output.timestamp, output.kind == PenOutput::Kind::lift, prior});
    const double oldest = output.timestamp - correctionWindow;
    // Records leave from the front in the order they were added; the time window is applied first,
    // then the size limit.
    while (!correctable_.empty() && correctable_.front().timestamp < oldest) {
        correctable_.pop_front();
    }
    while (correctable_.size() > maxCorrectable)
        correctable_.pop_front();
}

std::optional<PenCorrection> StrokeReducer::correct(int64_t index, std::optional<double> pressure,
                                                    std::optional<double> altitude,
                                                    std::optional<double> azimuth, bool final) {
    // Searches from the newest record, so when an index occurs twice the latest output is
    // corrected.
    auto found = std::find_if(correctable_.rbegin(), correctable_.rend(),
                              [index](const Correctable& c) { return c.index == index; });
    if (found == correctable_.rend()) return std::nullopt;
    const Correctable record = *found;

    PenCorrection correction{record.sequence, record.stroke, {}, {}, {}, final};
    // A lift's pressure stays 0, so only its angles can be corrected.
    if (!record.isLift && pressure && std::isfinite(*pressure)) {
        double value = std::clamp(*pressure, 0.0, 1.0);
        // Smoothed samples are corrected as if the better value had been smoothed in; the live
        // smoother is left alone.
        if (record.smoothPrior) value = PressureSmoother::blend(*record.smoothPrior, value);
        correction.pressure = settings_.current().shapedPressure(value);
    }
    if (altitude && std::isfinite(*altitude)) correction.altitude = altitude;
    if (azimuth && std::isfinite(*azimuth)) correction.azimuth = azimuth;

    // A final call with no usable value still returns a correction, which tells the receiver that
    // no more will follow.
    if (!correction.pressure && !correction.altitude && !correction.azimuth && !final) {
        return std::nullopt;
    }
    // base() of a reverse iterator points one element further on, so next() is needed to erase the
    // record that was found.
    if (final) correctable_.erase(std::next(found).base());
    return correction;
}

bool StrokeReducer::update(const ReducerSettings& settings) {
    // Contact counts as busy: the change waits for endStroke() or reset(), and otherwise applies
    // at once.
    return settings_.propose(settings, inContact_);
}

void StrokeReducer::reset() {
    inContact_ = false;
    lastContact_.reset();
    lastHoverTime_.reset();
    hold_.reset();
    correctable_.clear();
    smoother_.reset();
    // Contact is over, so a waiting change takes effect here. The stroke and sequence counters are
    // left alone, and numbering carries on after a reset.
    settings_.settle();
}

std::vector<PenInput> StrokeReducer::sortedByTime(std::vector<PenInput> inputs) {
    // NaN times sort last (they are dropped anyway); a plain < would not be a valid ordering.
    std::stable_sort(inputs.begin(), inputs.end(), [](const PenInput& a, const PenInput& b) {
        // NaN is never less than anything, itself included, which keeps two NaN times equal as the
        // sort requires. Samples with equal times keep the order they came in.
        if (std::isnan(a.timestamp)) return false;
        if (std::isnan(b.timestamp)) return true;
        return a.timestamp < b.timestamp;
    });
    return inputs;
}

}  // namespace vellox::mapping
