#pragma once

#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/NeutralGate.h"
#include "TabletMapping/PenInput.h"
#include "TabletMapping/ReducerSettings.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

namespace vellox::mapping {

// Turns the iPad's raw Pencil touches into numbered pen samples: drops what must not be sent,
// numbers samples and strokes, maps points into the drawing area, shapes pressure and tilt, holds
// a tap's first point still for a moment so that taps do not smear, and remembers recent samples
// so that refined estimates can follow as corrections. A change of settings waits for the end of
// the stroke. Time comes in the samples; the reducer has no clock.
class StrokeReducer {
public:
    struct Result {
        std::variant<PenOutput, PenDrop> value;

        std::optional<PenOutput> output() const;
        std::optional<PenDrop> drop() const;

        bool operator==(const Result&) const = default;
    };

    static constexpr double correctionWindow = 0.5;  // seconds
    static constexpr std::size_t maxCorrectable = 128;

    explicit StrokeReducer(const ReducerSettings& settings = ReducerSettings::standard());

    // The area is the drawing area in surface points; without one nothing is sent.
    Result reduce(const PenInput& input, const std::optional<MapRect>& area);

    // A refinement of the estimated values of an earlier sample, or nothing when that sample is
    // no longer remembered or nothing would be sent. A final correction is always answered so the
    // receiver can stop waiting, and the sample is forgotten.
    std::optional<PenCorrection> correct(int64_t index, std::optional<double> pressure,
                                         std::optional<double> altitude,
                                         std::optional<double> azimuth, bool final);

    // True when the settings took effect at once; during a stroke they wait for its lift.
    bool update(const ReducerSettings& settings);

    // Forgets the stroke in progress and everything remembered, and applies waiting settings.
    // Sequence and stroke numbers keep counting.
    void reset();

    // The inputs in ascending time, equal times in their given order.
    static std::vector<PenInput> sortedByTime(std::vector<PenInput> inputs);

    const NeutralGate<ReducerSettings>& settings() const { return settings_; }
    uint64_t sequence() const { return sequence_; }
    uint32_t stroke() const { return stroke_; }
    bool inContact() const { return inContact_; }
    bool isNeutral() const { return !inContact_; }
    bool isHoldingTap() const { return hold_.has_value(); }
    std::size_t pendingCorrectionCount() const { return correctable_.size(); }

    bool operator==(const StrokeReducer&) const = default;

private:
    struct Contact {
        double time = 0;
        MapPoint point;
        bool operator==(const Contact&) const = default;
    };
    struct TapHold {
        MapPoint point;
        double since = 0;
        bool operator==(const TapHold&) const = default;
    };
    struct Correctable {
        int64_t index = 0;
        uint64_t sequence = 0;
        uint32_t stroke = 0;
        double timestamp = 0;
        bool isLift = false;
        std::optional<double> smoothPrior;
        bool operator==(const Correctable&) const = default;
    };

    PenOutput next(PenOutput::Kind kind, const PenInput& input, MapPoint unit);
    void remember(const PenInput& input, const PenOutput& output, std::optional<double> prior);
    Result beginStroke(const PenInput& input, const MapRect& area);
    Result continueStroke(const PenInput& input, const MapRect& area);
    Result endStroke(const PenInput& input, const MapRect& area);

    NeutralGate<ReducerSettings> settings_;
    uint64_t sequence_ = 0;
    uint32_t stroke_ = 0;
    bool inContact_ = false;
    std::optional<Contact> lastContact_;
    std::optional<double> lastHoverTime_;
    std::optional<TapHold> hold_;
    std::deque<Correctable> correctable_;
    PressureSmoother smoother_;
};

}  // namespace vellox::mapping
