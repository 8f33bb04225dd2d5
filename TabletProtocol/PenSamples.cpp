/*
 * Converts pen samples, and later corrections to them, between checked objects and a fixed binary
 * layout. Optional values are written as zero when absent, and a flag byte or property mask tells
 * that zero from a real one; a stroke id needs no such bit, because zero is not a valid id. The
 * sample and update decoders read their fields in the order the encoders wrote them, then check
 * how they fit together. Batches add rules about neighbouring samples. A broken rule throws
 * WireError before an object is handed out.
 */
#include "TabletProtocol/PenSamples.h"

#include "TabletProtocol/NormalizedPoint.h"
#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

namespace {

// Bits of the sample's flag byte: one carries the origin, the other two say whether roll and hover
// distance are present.
constexpr uint8_t flagPredicted = 0x01;
constexpr uint8_t flagRoll = 0x02;
constexpr uint8_t flagHoverDistance = 0x04;
// The three flags combined. They fill the lowest bits without a gap, so decode can find an unknown
// flag with a plain comparison: 0x08 is greater than 0x07. A new flag has to take the next bit and
// widen this value.
constexpr uint8_t knownFlags = 0x07;
// Also a run of low bits without a gap, which lets readProperties compare instead of mask.
constexpr uint8_t knownProperties = 0x1F;

[[noreturn]] void inconsistent(const char* rule) {
    throw WireError(WireError::Inconsistent{rule});
}

// Shared by the constructor and decode, so a broken stroke rule reads the same from both.
const char* const contactNeedsStroke = "contact phases need a non-zero stroke id";
const char* const strokeOutsideContact = "hover and cancel carry no stroke id";

// Accepts 0x00 to 0x1F and throws from 0x20 up. The field name passed in ends up in the error,
// which tells the masks of one message apart.
EstimatedProperties readProperties(WireReader& reader, const char* field) {
    const uint8_t raw = reader.readU8(field);
    if (raw > knownProperties) throw WireError(WireError::UnknownEnumValue{field, raw});
    return EstimatedProperties{raw};
}

}  // namespace

// The codes are spelled out instead of cast from the enum, so reordering PencilPhase leaves the
// encoded bytes alone. pencilPhaseFromWireCode is the inverse, and the two have to change
// together.
uint8_t wireCode(PencilPhase phase) {
    switch (phase) {
    case PencilPhase::hover: return 0;
    case PencilPhase::contactBegan: return 1;
    case PencilPhase::contactMoved: return 2;
    case PencilPhase::contactEnded: return 3;
    case PencilPhase::cancelled: return 4;
    }
    return 0;
}

// Codes from 5 up give nothing. WirePenSample::decode passes this function to readEnum as the
// mapping for the phase byte.
std::optional<PencilPhase> pencilPhaseFromWireCode(uint8_t code) {
    switch (code) {
    case 0: return PencilPhase::hover;
    case 1: return PencilPhase::contactBegan;
    case 2: return PencilPhase::contactMoved;
    case 3: return PencilPhase::contactEnded;
    case 4: return PencilPhase::cancelled;
    default: return std::nullopt;
    }
}

bool isTransition(PencilPhase phase) {
    return phase == PencilPhase::contactBegan || phase == PencilPhase::contactEnded ||
           phase == PencilPhase::cancelled;
}

// WirePenSample

WirePenSample::WirePenSample(uint64_t sampleSequence, std::optional<uint64_t> strokeID,
                             MonotonicInstant capturedAt, PencilPhase phase, SampleOrigin origin,
                             EstimatedProperties estimated, EstimatedProperties expectingUpdate,
                             SurfacePoint position, UnitValue16 pressure, Altitude16 altitude,
                             Turn16 azimuth, std::optional<Turn16> roll,
                             std::optional<UnitValue16> hoverDistance)
    : sampleSequence_(sampleSequence), strokeID_(strokeID), capturedAt_(capturedAt), phase_(phase),
      origin_(origin), estimated_(estimated), expectingUpdate_(expectingUpdate),
      position_(position), pressure_(pressure), altitude_(altitude), azimuth_(azimuth), roll_(roll),
      hoverDistance_(hoverDistance) {
    if (sampleSequence == 0) throw WireError(WireError::ValueOutOfRange{"sampleSequence"});
    if (isContact(phase)) {
        // A present id of zero is refused like a missing one, because encode writes zero for no
        // stroke and the two would look the same to the reader.
        if (!strokeID || *strokeID == 0) inconsistent(contactNeedsStroke);
    } else if (strokeID) {
        inconsistent(strokeOutsideContact);
    }
    validateAfterStroke();
}

// Holds the rules that do not involve the stroke id, so the constructor and decode share them. The
// stroke rules stay with the callers, since one has an optional and the other a raw number in
// which zero means none.
void WirePenSample::validateAfterStroke() const {
    // expectingUpdate_ needs no mask test of its own: a subset of a set with only known bits
    // cannot contain an unknown one. With estimated 0x03, expecting 0x02 passes and 0x04 does not.
    if ((estimated_.rawValue & ~knownProperties) != 0 || !expectingUpdate_.isSubset(estimated_))
        inconsistent("expectingUpdate must be a subset of known estimated properties");
    if (phase_ == PencilPhase::hover && pressure_.raw != 0)
        inconsistent("hover samples carry no pressure");
    if (hoverDistance_ && phase_ != PencilPhase::hover)
        inconsistent("hover distance is only valid while hovering");
    // That leaves hover and contactMoved for predictions, the two phases that containsTransition
    // passes over.
    if (origin_ == SampleOrigin::predicted && phase_ != PencilPhase::hover &&
        phase_ != PencilPhase::contactMoved)
        inconsistent("a predicted sample cannot be a contact transition");
}

// Field order and widths must match decode exactly, as no field is skipped when absent. The widths
// add up to 24 + 4 + 8 + 10 = 46 bytes for a sample.
void WirePenSample::encode(WireWriter& writer) const {
    uint8_t flags = 0;
    if (origin_ == SampleOrigin::predicted) flags |= flagPredicted;
    if (roll_) flags |= flagRoll;
    if (hoverDistance_) flags |= flagHoverDistance;
    writer.writeU64(sampleSequence_, "u64");
    writer.writeU64(strokeID_.value_or(0), "u64");
    writer.writeU64(capturedAt_.nanoseconds, "u64");
    writer.writeU8(wireCode(phase_), "u8");
    writer.writeU8(flags, "u8");
    writer.writeU8(estimated_.rawValue, "u8");
    writer.writeU8(expectingUpdate_.rawValue, "u8");
    writer.writeU32(position_.x.raw, "u32");
    writer.writeU32(position_.y.raw, "u32");
    writer.writeU16(pressure_.raw, "u16");
    writer.writeU16(altitude_.raw, "u16");
    writer.writeU16(azimuth_.raw, "u16");
    // A roll of zero and a missing roll both write 0 here; only flagRoll in the flag byte
    // separates them.
    writer.writeU16(roll_ ? roll_->raw : 0, "u16");
    writer.writeU16(hoverDistance_ ? hoverDistance_->raw : 0, "u16");
}

WirePenSample WirePenSample::decode(WireReader& reader) {
    // This way of building skips the constructor's checks, so each of its rules has to be run
    // below before the sample is returned.
    WirePenSample sample{Unchecked{}};
    sample.sampleSequence_ = reader.readU64("sampleSequence");
    const uint64_t stroke = reader.readU64("strokeID");
    sample.capturedAt_ = {reader.readU64("capturedAt")};
    sample.phase_ = reader.readEnum("phase", pencilPhaseFromWireCode);
    const uint8_t flags = reader.readU8("sampleFlags");
    if (flags > knownFlags) throw WireError(WireError::UnknownEnumValue{"sampleFlags", flags});
    sample.estimated_ = readProperties(reader, "estimated");
    sample.expectingUpdate_ = readProperties(reader, "expectingUpdate");
    sample.position_.x.raw = reader.readU32("x");
    sample.position_.y.raw = reader.readU32("y");
    sample.pressure_.raw = reader.readU16("pressure");
    sample.altitude_.raw = reader.readU16("altitude");
    sample.azimuth_.raw = reader.readU16("azimuth");
    const uint16_t roll = reader.readU16("roll");
    const uint16_t hoverDistance = reader.readU16("hoverDistance");

    // A value without its flag is an error, not something to ignore, so a sample has just one
    // encoding. Roll 5 with flags 0x00 is refused, while roll 0 with flags 0x02 is a present roll
    // of zero.
    if ((roll != 0 && !(flags & flagRoll)) || (hoverDistance != 0 && !(flags & flagHoverDistance)))
        inconsistent("absent optional field is not zero");
    sample.origin_ = (flags & flagPredicted) ? SampleOrigin::predicted : SampleOrigin::measured;
    if (flags & flagRoll) sample.roll_ = Turn16{roll};
    if (flags & flagHoverDistance) sample.hoverDistance_ = UnitValue16{hoverDistance};

    // Tested ahead of the sequence number: a hover sample with both a stroke id and sequence 0
    // reports the stroke here, where the constructor would report the sequence.
    if (!isContact(sample.phase_) && stroke != 0) inconsistent(strokeOutsideContact);
    if (sample.sampleSequence_ == 0) throw WireError(WireError::ValueOutOfRange{"sampleSequence"});
    if (isContact(sample.phase_)) {
        if (stroke == 0) inconsistent(contactNeedsStroke);
        sample.strokeID_ = stroke;
    }
    sample.validateAfterStroke();
    return sample;
}

// Turns the stored integers into fractions and radians, keeping absent roll and hover distance
// absent. The session id comes from the caller because the encoded sample does not carry one. The
// checked NormalizedPoint constructor is used, so a fraction outside 0...1 would throw.
PencilSample WirePenSample::pencilSample(const platform::Uuid& sessionID) const {
    std::optional<double> rollAngle;
    if (roll_) rollAngle = roll_->radians();
    std::optional<double> hover;
    if (hoverDistance_) hover = hoverDistance_->fraction();
    return PencilSample(sessionID, strokeID_, sampleSequence_, capturedAt_.nanoseconds, phase_,
                        NormalizedPoint(position_.x.fraction(), position_.y.fraction()),
                        pressure_.fraction(), altitude_.radians(), azimuth_.radians(), rollAngle,
                        hover);
}

// PenSamples

PenSamples::PenSamples(std::vector<WirePenSample> samples) : samples_(std::move(samples)) {
    // The parameter has been moved from by now, so the checks must read the member.
    const auto count = static_cast<int64_t>(samples_.size());
    if (count < 1 || count > static_cast<int64_t>(maxSamples))
        throw WireError(
            WireError::CountOutOfRange{"samples", count, {1, static_cast<int64_t>(maxSamples)}});
    // Comparing neighbours is enough, since an order that holds between each pair holds across the
    // batch. Sequences 4, 5, 7 pass and 4, 4 fail, whereas two samples may share a timestamp. A
    // batch of one skips the loop.
    for (std::size_t i = 1; i < samples_.size(); ++i) {
        const WirePenSample& earlier = samples_[i - 1];
        const WirePenSample& later = samples_[i];
        if (later.sampleSequence() <= earlier.sampleSequence())
            inconsistent("sample sequences must strictly increase");
        if (later.capturedAt() < earlier.capturedAt())
            inconsistent("sample timestamps must not decrease");
        // Only this direction is refused, so predicted samples can stand only at the end of a
        // batch.
        if (earlier.origin() == SampleOrigin::predicted && later.origin() == SampleOrigin::measured)
            inconsistent("measured sample after a predicted one");
    }
}

bool PenSamples::containsTransition() const {
    for (const WirePenSample& sample : samples_) {
        // The complement of isTransition: for the phases that wireCode lists both agree, but a
        // phase added later would count as a transition here and not there.
        if (sample.phase() != PencilPhase::hover && sample.phase() != PencilPhase::contactMoved)
            return true;
    }
    return false;
}

void PenSamples::encode(WireWriter& writer) const {
    // The constructor has bounded the size by maxSamples, which must stay at 255 or less or this
    // cast would cut the count.
    writer.writeU8(static_cast<uint8_t>(samples_.size()), "u8");
    for (const WirePenSample& sample : samples_)
        sample.encode(writer);
}

PenSamples PenSamples::decode(WireReader& reader) {
    const uint8_t count = reader.readU8("sampleCount");
    // Refuses a bad count before memory is reserved or a sample is read. The constructor at the
    // end tests it again, together with the order between samples.
    if (count < 1 || count > maxSamples)
        throw WireError(
            WireError::CountOutOfRange{"samples", count, {1, static_cast<int64_t>(maxSamples)}});
    std::vector<WirePenSample> samples;
    samples.reserve(count);
    for (uint8_t i = 0; i < count; ++i)
        samples.push_back(WirePenSample::decode(reader));
    return PenSamples(std::move(samples));
}

// PenPropertyUpdate

namespace {

// Derives the mask from the optionals that are set, so updated_ cannot disagree with the values
// stored beside it. Position counts as one property although it has two coordinates.
EstimatedProperties presentProperties(const std::optional<SurfacePoint>& position,
                                      const std::optional<UnitValue16>& pressure,
                                      const std::optional<Altitude16>& altitude,
                                      const std::optional<Turn16>& azimuth,
                                      const std::optional<Turn16>& roll) {
    EstimatedProperties set;
    if (pressure) set = set | EstimatedProperties::pressure();
    if (altitude) set = set | EstimatedProperties::altitude();
    if (azimuth) set = set | EstimatedProperties::azimuth();
    if (position) set = set | EstimatedProperties::position();
    if (roll) set = set | EstimatedProperties::roll();
    return set;
}

const char* const emptyUpdate = "an update must carry at least one property";
const char* const updatedStillExpected = "an updated property cannot still be expected";

}  // namespace

PenPropertyUpdate::PenPropertyUpdate(uint64_t sampleSequence, std::optional<uint64_t> strokeID,
                                     EstimatedProperties stillExpecting,
                                     std::optional<SurfacePoint> position,
                                     std::optional<UnitValue16> pressure,
                                     std::optional<Altitude16> altitude,
                                     std::optional<Turn16> azimuth, std::optional<Turn16> roll)
    : sampleSequence_(sampleSequence), strokeID_(strokeID),
      updated_(presentProperties(position, pressure, altitude, azimuth, roll)),
      stillExpecting_(stillExpecting), position_(position), pressure_(pressure),
      altitude_(altitude), azimuth_(azimuth), roll_(roll) {
    if (sampleSequence == 0) throw WireError(WireError::ValueOutOfRange{"sampleSequence"});
    // No stroke is accepted, but a present id of zero is not, since the encoding uses zero for
    // none.
    if (strokeID && *strokeID == 0) throw WireError(WireError::ValueOutOfRange{"strokeID"});
    if (updated_.isEmpty()) inconsistent(emptyUpdate);
    // A property may be in one of the two sets or in neither, never in both: an update that brings
    // roll cannot still expect roll. Unknown bits in stillExpecting are reported with the same
    // text.
    if (!stillExpecting.isDisjoint(updated_) || (stillExpecting.rawValue & ~knownProperties) != 0)
        inconsistent(updatedStillExpected);
}

// Values that were not updated go out as zero, and the updated_ mask written ahead of them tells
// decode which zeros are real.
void PenPropertyUpdate::encode(WireWriter& writer) const {
    writer.writeU64(sampleSequence_, "u64");
    writer.writeU64(strokeID_.value_or(0), "u64");
    writer.writeU8(updated_.rawValue, "u8");
    writer.writeU8(stillExpecting_.rawValue, "u8");
    writer.writeU32(position_ ? position_->x.raw : 0, "u32");
    writer.writeU32(position_ ? position_->y.raw : 0, "u32");
    writer.writeU16(pressure_ ? pressure_->raw : 0, "u16");
    writer.writeU16(altitude_ ? altitude_->raw : 0, "u16");
    writer.writeU16(azimuth_ ? azimuth_->raw : 0, "u16");
    writer.writeU16(roll_ ? roll_->raw : 0, "u16");
}

PenPropertyUpdate PenPropertyUpdate::decode(WireReader& reader) {
    const uint64_t sequence = reader.readU64("sampleSequence");
    const uint64_t stroke = reader.readU64("strokeID");
    const EstimatedProperties updated = readProperties(reader, "updated");
    const EstimatedProperties stillExpecting = readProperties(reader, "stillExpecting");
    SurfacePoint point;
    point.x.raw = reader.readU32("x");
    point.y.raw = reader.readU32("y");
    const uint16_t pressure = reader.readU16("pressure");
    const uint16_t altitude = reader.readU16("altitude");
    const uint16_t azimuth = reader.readU16("azimuth");
    const uint16_t roll = reader.readU16("roll");

    const auto has = [&](EstimatedProperties p) { return updated.contains(p); };
    // Position is left over if either coordinate is set without its bit. Pressure 0 with its bit
    // set is a real zero and passes; pressure 7 without the bit is refused.
    const bool leftover =
        (!has(EstimatedProperties::position()) && (point.x.raw != 0 || point.y.raw != 0)) ||
        (!has(EstimatedProperties::pressure()) && pressure != 0) ||
        (!has(EstimatedProperties::altitude()) && altitude != 0) ||
        (!has(EstimatedProperties::azimuth()) && azimuth != 0) ||
        (!has(EstimatedProperties::roll()) && roll != 0);
    if (leftover) inconsistent("a property that was not updated must be zero");
    // The constructor repeats this test and the two after it in the same order, so a bad update
    // gives the same error whichever of them catches it.
    if (sequence == 0) throw WireError(WireError::ValueOutOfRange{"sampleSequence"});
    if (updated.isEmpty()) inconsistent(emptyUpdate);
    if (!stillExpecting.isDisjoint(updated)) inconsistent(updatedStillExpected);

    // Zero becomes absent at this point, so the constructor's refusal of a present zero id cannot
    // be reached from here.
    std::optional<uint64_t> strokeID;
    if (stroke != 0) strokeID = stroke;
    // The constructor works the mask out again from these optionals. It matches the one that was
    // read, because each property is passed as present exactly when its bit was set.
    return PenPropertyUpdate(
        sequence, strokeID, stillExpecting,
        has(EstimatedProperties::position()) ? std::optional(point) : std::nullopt,
        has(EstimatedProperties::pressure()) ? std::optional(UnitValue16{pressure}) : std::nullopt,
        has(EstimatedProperties::altitude()) ? std::optional(Altitude16{altitude}) : std::nullopt,
        has(EstimatedProperties::azimuth()) ? std::optional(Turn16{azimuth}) : std::nullopt,
        has(EstimatedProperties::roll()) ? std::optional(Turn16{roll}) : std::nullopt);
}

}  // namespace vellox::protocol
