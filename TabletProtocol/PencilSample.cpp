/*
 * Checks pencil samples and converts them to and from JSON text. The public constructor stores its
 * arguments through the unchecked one and then applies the stroke and range rules, throwing
 * ProtocolValidationError. Reading JSON goes straight to the unchecked constructor, so it tests
 * the shape and types of the text but not those rules. JSON failures leave through one helper as
 * PencilSampleCodingError, and the phase name table serves both directions.
 */
#include "TabletProtocol/PencilSample.h"

#include "TabletProtocol/ProtocolValidationError.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace vellox::protocol {

namespace {

using Json = nlohmann::ordered_json;

// Indexed by the numeric value of PencilPhase, so the order here must match the enum's. Swapping
// two entries would write and read the wrong phase without an error.
constexpr std::array<const char*, 5> phaseNames = {"hover", "contactBegan", "contactMoved",
                                                   "contactEnded", "cancelled"};

void checkFinite(double value, const char* field) {
    if (!std::isfinite(value)) throw ProtocolValidationError::nonFiniteValue(field);
}

// Finiteness is tested first because NaN compares false with both bounds and would slip through
// the range test. The bounds themselves, 0 and 1, pass.
void checkUnit(double value, const char* field) {
    checkFinite(value, field);
    if (value < 0 || value > 1) throw ProtocolValidationError::valueOutsideUnitInterval(field);
}

// Being noreturn lets callers go on to use a value straight after their check, as member does when
// it dereferences the iterator.
[[noreturn]] void fail(const std::string& reason) {
    throw PencilSampleCodingError(reason);
}

// A key holding null counts as present here; the caller's type check then refuses it. The
// reference points into the object, which must outlive it.
const Json& member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) fail(std::string("missing key \"") + key + "\"");
    return *found;
}

// A present key holding null reads as absent, as an absent key does.
const Json* optionalMember(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// The test goes by how the number was parsed: 7 passes, while -7 and 7.0 are refused, so a
// sequence or timestamp is never rounded or wrapped.
uint64_t unsignedValue(const Json& value, const char* key) {
    if (!value.is_number_unsigned())
        fail(std::string("\"") + key + "\" is not an unsigned integer");
    return value.get<uint64_t>();
}

// Integers are accepted too, so a pressure written as 1 reads as 1.0.
double numberValue(const Json& value, const char* key) {
    if (!value.is_number()) fail(std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

double number(const Json& object, const char* key) {
    return numberValue(member(object, key), key);
}

// The library would write NaN or infinity as null without complaint. An optional field would then
// read back as absent and a required one would be refused, so the failure is raised here, naming
// the key.
Json jsonNumber(double value, const char* key) {
    if (!std::isfinite(value)) fail(std::string("\"") + key + "\" is not a finite number");
    return value;
}

}  // namespace

// The index is not bounds-checked; the phase must be one of the five enum cases.
const char* rawValue(PencilPhase phase) {
    return phaseNames[static_cast<std::size_t>(phase)];
}

// The position of the matching name is the phase: "contactMoved" matches at index 2 and becomes
// PencilPhase::contactMoved.
std::optional<PencilPhase> pencilPhaseFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < phaseNames.size(); ++i) {
        if (raw == phaseNames[i]) return static_cast<PencilPhase>(i);
    }
    return std::nullopt;
}

PencilSample::PencilSample(Unchecked, platform::Uuid sessionID, std::optional<uint64_t> strokeID,
                           uint64_t sequence, uint64_t timestampNanoseconds, PencilPhase phase,
                           NormalizedPoint point, double pressure, double altitudeAngle,
                           double azimuthAngle, std::optional<double> rollAngle,
                           std::optional<double> hoverDistance)
    : sessionID_(sessionID), strokeID_(strokeID), sequence_(sequence),
      timestampNanoseconds_(timestampNanoseconds), phase_(phase), point_(point),
      pressure_(pressure), altitudeAngle_(altitudeAngle), azimuthAngle_(azimuthAngle),
      rollAngle_(rollAngle), hoverDistance_(hoverDistance) {}

// The checks run after the members are stored, and a throw means the caller gets no object. Since
// isContact is false for cancelled as well as hover, a cancelled sample must come without a
// stroke. A hover sample with a stroke and pressure 2 reports the stroke, as that check is first.
PencilSample::PencilSample(platform::Uuid sessionID, std::optional<uint64_t> strokeID,
                           uint64_t sequence, uint64_t timestampNanoseconds, PencilPhase phase,
                           NormalizedPoint point, double pressure, double altitudeAngle,
                           double azimuthAngle, std::optional<double> rollAngle,
                           std::optional<double> hoverDistance)
    : PencilSample(Unchecked{}, sessionID, strokeID, sequence, timestampNanoseconds, phase, point,
                   pressure, altitudeAngle, azimuthAngle, rollAngle, hoverDistance) {
    if (isContact(phase) && !strokeID) throw ProtocolValidationError::strokeRequired();
    if (!isContact(phase) && strokeID) throw ProtocolValidationError::strokeForbidden();
    checkUnit(pressure, "pressure");
    checkFinite(altitudeAngle, "altitudeAngle");
    checkFinite(azimuthAngle, "azimuthAngle");
    if (rollAngle) checkFinite(*rollAngle, "rollAngle");
    if (hoverDistance) checkUnit(*hoverDistance, "hoverDistance");
}

std::string PencilSample::json() const {
    // The ordered JSON type keeps insertion order, so the order of the assignments below is the
    // order of keys in the text.
    Json object = Json::object();
    object["sessionID"] = sessionID_.string();
    if (strokeID_) object["strokeID"] = *strokeID_;
    object["sequence"] = sequence_;
    object["timestampNanoseconds"] = timestampNanoseconds_;
    object["phase"] = rawValue(phase_);
    Json point = Json::object();
    point["x"] = jsonNumber(point_.x(), "x");
    point["y"] = jsonNumber(point_.y(), "y");
    object["point"] = std::move(point);
    object["pressure"] = jsonNumber(pressure_, "pressure");
    object["altitudeAngle"] = jsonNumber(altitudeAngle_, "altitudeAngle");
    object["azimuthAngle"] = jsonNumber(azimuthAngle_, "azimuthAngle");
    if (rollAngle_) object["rollAngle"] = jsonNumber(*rollAngle_, "rollAngle");
    if (hoverDistance_) object["hoverDistance"] = jsonNumber(*hoverDistance_, "hoverDistance");
    return object.dump();
}

PencilSample PencilSample::fromJSON(std::string_view text) {
    Json object;
    // Only parsing is wrapped, turning the library's exception into PencilSampleCodingError. The
    // reads below test each type before taking a value, so they report through fail instead.
    try {
        object = Json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        fail(std::string("malformed JSON: ") + error.what());
    }
    if (!object.is_object()) fail("a pencil sample is a JSON object");

    const Json& session = member(object, "sessionID");
    if (!session.is_string()) fail("\"sessionID\" is not a string");
    const auto sessionID = platform::Uuid::parse(session.get_ref<const std::string&>());
    if (!sessionID) fail("\"sessionID\" is not a UUID");

    std::optional<uint64_t> strokeID;
    // Absent or null leaves the stroke empty, whereas 0 is kept as a present stroke.
    if (const Json* stroke = optionalMember(object, "strokeID"))
        strokeID = unsignedValue(*stroke, "strokeID");
    const uint64_t sequence = unsignedValue(member(object, "sequence"), "sequence");
    const uint64_t timestamp =
        unsignedValue(member(object, "timestampNanoseconds"), "timestampNanoseconds");

    const Json& phaseValue = member(object, "phase");
    if (!phaseValue.is_string()) fail("\"phase\" is not a string");
    const auto phase = pencilPhaseFromRaw(phaseValue.get_ref<const std::string&>());
    if (!phase) fail("\"phase\" names no phase");

    const Json& point = member(object, "point");
    if (!point.is_object()) fail("\"point\" is not an object");
    // Errors inside the point name just "x" or "y", without the enclosing key.
    const double x = number(point, "x");
    const double y = number(point, "y");

    const double pressure = number(object, "pressure");
    const double altitude = number(object, "altitudeAngle");
    const double azimuth = number(object, "azimuthAngle");
    std::optional<double> roll;
    if (const Json* value = optionalMember(object, "rollAngle"))
        roll = numberValue(*value, "rollAngle");
    std::optional<double> hover;
    if (const Json* value = optionalMember(object, "hoverDistance"))
        hover = numberValue(*value, "hoverDistance");

    // The values go in as read: a pressure of 1.5, or a contact phase without a stroke, yields a
    // sample that the public constructor would refuse. Callers that need those rules must apply
    // them themselves.
    return PencilSample(Unchecked{}, *sessionID, strokeID, sequence, timestamp, *phase,
                        NormalizedPoint::unchecked(x, y), pressure, altitude, azimuth, roll, hover);
}

}  // namespace vellox::protocol
