#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Uuid.h"
#include "TabletProtocol/CoordinateSpaces.h"
#include "TabletProtocol/PencilSample.h"
#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

// The pencil stream of the framed protocol: batches of samples and the late refinements of
// properties first sent as estimates. Validating constructors and decoders throw WireError, first
// failing check first; the error texts are fixed.
namespace vellox::protocol {

// A set of pen properties. Bits above 0x10 belong to no property and are refused on the wire.
struct EstimatedProperties {
    uint8_t rawValue = 0;

    static constexpr EstimatedProperties pressure() { return EstimatedProperties{0x01}; }
    static constexpr EstimatedProperties altitude() { return EstimatedProperties{0x02}; }
    static constexpr EstimatedProperties azimuth() { return EstimatedProperties{0x04}; }
    static constexpr EstimatedProperties position() { return EstimatedProperties{0x08}; }
    static constexpr EstimatedProperties roll() { return EstimatedProperties{0x10}; }
    static constexpr EstimatedProperties all() { return EstimatedProperties{0x1F}; }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(EstimatedProperties other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(EstimatedProperties of) const { return of.contains(*this); }
    constexpr bool isDisjoint(EstimatedProperties with) const {
        return (rawValue & with.rawValue) == 0;
    }
    constexpr EstimatedProperties operator|(EstimatedProperties o) const {
        return EstimatedProperties{static_cast<uint8_t>(rawValue | o.rawValue)};
    }
    constexpr EstimatedProperties operator&(EstimatedProperties o) const {
        return EstimatedProperties{static_cast<uint8_t>(rawValue & o.rawValue)};
    }
    constexpr EstimatedProperties operator-(EstimatedProperties o) const {
        return EstimatedProperties{static_cast<uint8_t>(rawValue & ~o.rawValue)};
    }

    bool operator==(const EstimatedProperties&) const = default;
};

// A predicted sample is the sender's extrapolation ahead of the measured ones.
enum class SampleOrigin : uint8_t { measured = 0, predicted = 1 };

// The phase's wire code is its case index: hover 0 ... cancelled 4.
uint8_t wireCode(PencilPhase phase);
std::optional<PencilPhase> pencilPhaseFromWireCode(uint8_t code);
// contactBegan, contactEnded and cancelled open or close a stroke.
bool isTransition(PencilPhase phase);

// One pencil sample as it travels. 46 bytes:
//   0 u64 sampleSequence, 8 u64 strokeID (0 = none), 16 u64 capturedAt, 24 phase,
//   25 sampleFlags (0x01 predicted, 0x02 roll, 0x04 hoverDistance), 26 estimated,
//   27 expectingUpdate, 28 u32 x, 32 u32 y, 36 u16 pressure, 38 u16 altitude, 40 u16 azimuth,
//   42 u16 roll, 44 u16 hoverDistance
class WirePenSample {
public:
    static constexpr std::size_t encodedSize = 46;

    // Throws, in order: valueOutOfRange "sampleSequence" for 0; the stroke rule of the phase;
    // expectingUpdate outside estimated; pressure while hovering; hover distance outside hover;
    // a predicted transition.
    WirePenSample(uint64_t sampleSequence, std::optional<uint64_t> strokeID,
                  MonotonicInstant capturedAt, PencilPhase phase, SampleOrigin origin,
                  EstimatedProperties estimated, EstimatedProperties expectingUpdate,
                  SurfacePoint position, UnitValue16 pressure, Altitude16 altitude, Turn16 azimuth,
                  std::optional<Turn16> roll, std::optional<UnitValue16> hoverDistance);

    uint64_t sampleSequence() const { return sampleSequence_; }
    std::optional<uint64_t> strokeID() const { return strokeID_; }
    MonotonicInstant capturedAt() const { return capturedAt_; }
    PencilPhase phase() const { return phase_; }
    SampleOrigin origin() const { return origin_; }
    EstimatedProperties estimated() const { return estimated_; }
    EstimatedProperties expectingUpdate() const { return expectingUpdate_; }
    const SurfacePoint& position() const { return position_; }
    UnitValue16 pressure() const { return pressure_; }
    Altitude16 altitude() const { return altitude_; }
    Turn16 azimuth() const { return azimuth_; }
    std::optional<Turn16> roll() const { return roll_; }
    std::optional<UnitValue16> hoverDistance() const { return hoverDistance_; }

    void encode(WireWriter& writer) const;
    // Checks the wire form first (enumerations, zero absent fields, the stroke of the phase),
    // then the constructor's rules.
    static WirePenSample decode(WireReader& reader);

    // The sample in the unit-free model, under the given session. Throws the model's
    // ProtocolValidationError, which a valid wire sample cannot meet.
    PencilSample pencilSample(const platform::Uuid& sessionID) const;

    bool operator==(const WirePenSample&) const = default;

private:
    struct Unchecked {};
    WirePenSample(Unchecked) {}
    void validateAfterStroke() const;

    uint64_t sampleSequence_ = 0;
    std::optional<uint64_t> strokeID_;
    MonotonicInstant capturedAt_;
    PencilPhase phase_ = PencilPhase::hover;
    SampleOrigin origin_ = SampleOrigin::measured;
    EstimatedProperties estimated_;
    EstimatedProperties expectingUpdate_;
    SurfacePoint position_;
    UnitValue16 pressure_;
    Altitude16 altitude_;
    Turn16 azimuth_;
    std::optional<Turn16> roll_;
    std::optional<UnitValue16> hoverDistance_;
};

// 1 to 16 samples in order: a count byte, then 46 bytes per sample. Measured samples come first,
// sequences strictly increase and time never runs back.
class PenSamples {
public:
    static constexpr MessageType messageType = MessageType::penSamples;
    static constexpr std::size_t maxSamples = 16;

    // Throws countOutOfRange "samples" (1...16), then the neighbour rules pair by pair.
    explicit PenSamples(std::vector<WirePenSample> samples);

    const std::vector<WirePenSample>& samples() const { return samples_; }
    // True when a sample opens or closes a stroke, so the message must travel reliably.
    bool containsTransition() const;

    void encode(WireWriter& writer) const;
    static PenSamples decode(WireReader& reader);

    bool operator==(const PenSamples&) const = default;

private:
    std::vector<WirePenSample> samples_;
};

// A late refinement of an earlier sample's estimated properties. 34 bytes:
//   0 u64 sampleSequence, 8 u64 strokeID (0 = none), 16 updated, 17 stillExpecting, 18 u32 x,
//   22 u32 y, 26 u16 pressure, 28 u16 altitude, 30 u16 azimuth, 32 u16 roll (0 when absent)
class PenPropertyUpdate {
public:
    static constexpr MessageType messageType = MessageType::penPropertyUpdate;

    // The updated set is derived from the properties present. Throws, in order: valueOutOfRange
    // "sampleSequence" for 0, valueOutOfRange "strokeID" for a present 0, an update with no
    // property, a property both updated and still expected.
    PenPropertyUpdate(uint64_t sampleSequence, std::optional<uint64_t> strokeID,
                      EstimatedProperties stillExpecting, std::optional<SurfacePoint> position,
                      std::optional<UnitValue16> pressure, std::optional<Altitude16> altitude,
                      std::optional<Turn16> azimuth, std::optional<Turn16> roll);

    uint64_t sampleSequence() const { return sampleSequence_; }
    std::optional<uint64_t> strokeID() const { return strokeID_; }
    EstimatedProperties updated() const { return updated_; }
    EstimatedProperties stillExpecting() const { return stillExpecting_; }
    const std::optional<SurfacePoint>& position() const { return position_; }
    std::optional<UnitValue16> pressure() const { return pressure_; }
    std::optional<Altitude16> altitude() const { return altitude_; }
    std::optional<Turn16> azimuth() const { return azimuth_; }
    std::optional<Turn16> roll() const { return roll_; }

    void encode(WireWriter& writer) const;
    static PenPropertyUpdate decode(WireReader& reader);

    bool operator==(const PenPropertyUpdate&) const = default;

private:
    uint64_t sampleSequence_;
    std::optional<uint64_t> strokeID_;
    EstimatedProperties updated_;
    EstimatedProperties stillExpecting_;
    std::optional<SurfacePoint> position_;
    std::optional<UnitValue16> pressure_;
    std::optional<Altitude16> altitude_;
    std::optional<Turn16> azimuth_;
    std::optional<Turn16> roll_;
};

}  // namespace vellox::protocol
