#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Uuid.h"
#include "TabletProtocol/NormalizedPoint.h"

namespace vellox::protocol {

// Where a pencil sample sits in a stroke. The raw value is the case name.
enum class PencilPhase : uint8_t { hover, contactBegan, contactMoved, contactEnded, cancelled };
// "hover", "contactBegan", ...
const char* rawValue(PencilPhase phase);
// Exact, case-sensitive; nothing for any other text.
std::optional<PencilPhase> pencilPhaseFromRaw(std::string_view raw);
constexpr bool isContact(PencilPhase phase) {
    return phase == PencilPhase::contactBegan || phase == PencilPhase::contactMoved ||
           phase == PencilPhase::contactEnded;
}

// A JSON text that is not a pencil sample, or a sample that JSON cannot hold.
class PencilSampleCodingError : public std::exception {
public:
    explicit PencilSampleCodingError(std::string reason) : reason_(std::move(reason)) {}
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

// One Apple Pencil sample, unit-free: its session and stroke, order and time, phase, place on the
// surface (0...1 each way), pressure and angles (radians).
class PencilSample {
public:
    // Throws ProtocolValidationError, in order: strokeRequired / strokeForbidden (a stroke exactly
    // for contact phases); pressure finite and within 0...1; altitudeAngle, azimuthAngle and a
    // present rollAngle finite; a present hoverDistance finite and within 0...1.
    PencilSample(platform::Uuid sessionID, std::optional<uint64_t> strokeID, uint64_t sequence,
                 uint64_t timestampNanoseconds, PencilPhase phase, NormalizedPoint point,
                 double pressure, double altitudeAngle, double azimuthAngle,
                 std::optional<double> rollAngle, std::optional<double> hoverDistance);

    const platform::Uuid& sessionID() const { return sessionID_; }
    std::optional<uint64_t> strokeID() const { return strokeID_; }
    uint64_t sequence() const { return sequence_; }
    uint64_t timestampNanoseconds() const { return timestampNanoseconds_; }
    PencilPhase phase() const { return phase_; }
    const NormalizedPoint& point() const { return point_; }
    double pressure() const { return pressure_; }
    double altitudeAngle() const { return altitudeAngle_; }
    double azimuthAngle() const { return azimuthAngle_; }
    std::optional<double> rollAngle() const { return rollAngle_; }
    std::optional<double> hoverDistance() const { return hoverDistance_; }

    // One JSON object, keys in field order; absent optionals leave their key out. Throws
    // PencilSampleCodingError for a number JSON cannot hold (NaN, infinity).
    std::string json() const;
    // Reads the same keys (others are ignored) without the constructor's rules: the sample holds
    // what the text says. Throws PencilSampleCodingError for malformed JSON, a missing required
    // key, a wrong type or an unknown phase.
    static PencilSample fromJSON(std::string_view text);

    bool operator==(const PencilSample&) const = default;

private:
    struct Unchecked {};
    PencilSample(Unchecked, platform::Uuid sessionID, std::optional<uint64_t> strokeID,
                 uint64_t sequence, uint64_t timestampNanoseconds, PencilPhase phase,
                 NormalizedPoint point, double pressure, double altitudeAngle, double azimuthAngle,
                 std::optional<double> rollAngle, std::optional<double> hoverDistance);

    platform::Uuid sessionID_;
    std::optional<uint64_t> strokeID_;
    uint64_t sequence_;
    uint64_t timestampNanoseconds_;
    PencilPhase phase_;
    NormalizedPoint point_;
    double pressure_;
    double altitudeAngle_;
    double azimuthAngle_;
    std::optional<double> rollAngle_;
    std::optional<double> hoverDistance_;
};

}  // namespace vellox::protocol
