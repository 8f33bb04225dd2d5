#pragma once

#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/PenTilt.h"

#include <cstdint>
#include <numbers>
#include <optional>

// What the iPad's stroke reducer takes in and hands out. Times are the touches' own, in seconds.
namespace vellox::mapping {

// One Apple Pencil touch sample as the iPad reports it.
struct PenInput {
    enum class Phase : uint8_t { hover, contact, lift };
    enum class Source : uint8_t { touch, coalesced, predicted, hover };

    double timestamp = 0;  // seconds
    MapPoint point;        // surface points
    Phase phase = Phase::hover;
    Source source = Source::touch;
    double pressure = 0;                     // raw force, nominally 0...1
    double altitude = std::numbers::pi / 2;  // radians above the surface; π/2 is upright
    double azimuth = 0;                      // radians, the direction of the lean
    double roll = 0;                         // radians, barrel roll
    std::optional<int64_t> estimationIndex;  // present while some values are estimates

    // Time, point, pressure and all three angles are finite.
    bool isFinite() const;

    bool operator==(const PenInput&) const = default;
};

// One sample ready to become a pen packet.
struct PenOutput {
    enum class Kind : uint8_t { hover, contact, lift };

    uint64_t sequence = 0;           // 1 for the first output
    std::optional<uint32_t> stroke;  // contact and lift only
    Kind kind = Kind::hover;
    bool begins = false;     // the first contact of a stroke
    MapPoint unit;           // within the drawing area, 0...1
    double pressure = 0;     // shaped; 0 for hover and lift
    PenTilt tilt;            // zero unless tilt is sent
    double rollDegrees = 0;  // 0 unless roll is sent
    double timestamp = 0;    // seconds
    bool estimated = false;  // the input carried an estimation index

    // The pen packet's 8-bit stroke number: 0 for no stroke, otherwise 1...255, wrapping from 255
    // back to 1 so that a stroke never reads as none.
    uint8_t wireStroke() const;

    bool operator==(const PenOutput&) const = default;
};

// Why the reducer dropped an input.
enum class PenDrop : uint8_t {
    nonFinite,
    predicted,
    noArea,
    outOfOrder,
    duplicate,
    liftWithoutContact,
    hoverDuringContact,
};

// A later refinement of estimated values for an output already sent.
struct PenCorrection {
    uint64_t sequence = 0;
    uint32_t stroke = 0;
    std::optional<double> pressure;  // the new shaped pressure
    std::optional<double> altitude;  // new raw angles, radians
    std::optional<double> azimuth;
    bool final = false;  // no further corrections will come for that output

    bool operator==(const PenCorrection&) const = default;
};

}  // namespace vellox::mapping
