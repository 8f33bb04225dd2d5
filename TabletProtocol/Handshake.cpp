/*
 * Builds, checks and serialises the handshake, keep-alive and goodbye messages. Hello and HelloAck
 * have two ways in, the public constructor and decode; both run the shared check helpers in the
 * same order, then reach a private constructor that stores the fields unchecked. Ping, Pong and
 * Goodbye are plain values without such rules. Each encode writes its fields in the order the
 * matching decode reads them, so the two must change together.
 */
#include "TabletProtocol/Handshake.h"

#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

namespace {

[[noreturn]] void inconsistent(const char* rule) {
    throw WireError(WireError::Inconsistent{rule});
}
[[noreturn]] void outOfRange(const char* field) {
    throw WireError(WireError::ValueOutOfRange{field});
}

// A range with its bounds reversed cannot be a range at all.
void checkOrdered(WireVersionRange range) {
    // Equal bounds are a valid range of one version, while 3...2 throws.
    if (range.upper < range.lower) inconsistent("wireMin > wireMax");
}

void checkLowerBound(WireVersionRange range) {
    if (range.lower == 0) outOfRange("wireVersions");
}

void checkDatagramSize(uint16_t maxDatagramBytes) {
    if (maxDatagramBytes < WireProtocol::minDatagramBytes) outOfRange("maxDatagramBytes");
}

// The order matters: a refused hello that also names a version is reported as refused.
void checkChoice(HelloResult result, std::optional<uint8_t> chosen, WireVersionRange range) {
    // With a range of 1...2, accepted with 2 passes, accepted with 3 or with nothing throws, and a
    // refusal passes only with nothing.
    if (chosen) {
        if (result != HelloResult::accepted)
            inconsistent("refused hello cannot choose a wire version");
        if (!range.contains(*chosen)) inconsistent("chosen wire version outside the Mac's range");
    } else if (result == HelloResult::accepted) {
        inconsistent("accepted hello needs a chosen wire version");
    }
}

WireVersionRange readRange(WireReader& reader) {
    WireVersionRange range;
    range.lower = reader.readU8("wireMin");
    range.upper = reader.readU8("wireMax");
    // Checked before the caller reads further, so a reversed range is reported ahead of anything
    // wrong in the later fields.
    checkOrdered(range);
    return range;
}

}  // namespace

const TextRule& appVersionRule() {
    static const TextRule rule("appVersion", 1, 32, TextCharset::printableASCII);
    return rule;
}

// Hello

Hello::Hello(WireVersionRange wireVersions, PeerCapabilities capabilities,
             uint16_t maxDatagramBytes, BoundedText appVersion)
    : wireVersions_(wireVersions), capabilities_(capabilities), maxDatagramBytes_(maxDatagramBytes),
      appVersion_(std::move(appVersion)) {}

Hello::Hello(WireVersionRange wireVersions, PeerCapabilities capabilities,
             uint16_t maxDatagramBytes, std::string_view appVersion)
    : Hello(wireVersions, capabilities, maxDatagramBytes, [&] {
          // The lambda runs while the delegating call's arguments are evaluated, so no field is
          // stored until every check has passed. The order follows decode, where the range is
          // tested as it is read, then the text, then the remaining values.
          checkOrdered(wireVersions);
          BoundedText text(appVersion, appVersionRule());
          checkLowerBound(wireVersions);
          checkDatagramSize(maxDatagramBytes);
          return text;
      }()) {}

void Hello::encode(WireWriter& writer) const {
    writer.writeU8(wireVersions_.lower, "u8");
    writer.writeU8(wireVersions_.upper, "u8");
    writer.writeU32(capabilities_.rawValue, "u32");
    writer.writeU16(maxDatagramBytes_, "u16");
    writer.writeText(appVersion_);
}

Hello Hello::decode(WireReader& reader) {
    const WireVersionRange range = readRange(reader);
    const PeerCapabilities capabilities(reader.readU32("capabilities"));
    const uint16_t maxDatagramBytes = reader.readU16("maxDatagramBytes");
    BoundedText appVersion = reader.readText(appVersionRule());
    // These two wait until the text has been read, so bad text is reported ahead of a zero lower
    // bound, as in the public constructor.
    checkLowerBound(range);
    checkDatagramSize(maxDatagramBytes);
    return Hello(range, capabilities, maxDatagramBytes, std::move(appVersion));
}

// HelloAck

std::optional<HelloResult> helloResultFromRaw(uint8_t raw) {
    // Valid codes run from 0 to 2 without a gap, so one bound is enough; a new enumerator needs it
    // raised, or its code yields no value.
    if (raw > 2) return std::nullopt;
    return static_cast<HelloResult>(raw);
}

HelloAck::HelloAck(HelloResult result, std::optional<uint8_t> chosenWireVersion,
                   WireVersionRange wireVersions, PeerCapabilities capabilities,
                   uint16_t maxDatagramBytes, BoundedText appVersion)
    : result_(result), chosenWireVersion_(chosenWireVersion), wireVersions_(wireVersions),
      capabilities_(capabilities), maxDatagramBytes_(maxDatagramBytes),
      appVersion_(std::move(appVersion)) {}

HelloAck::HelloAck(HelloResult result, std::optional<uint8_t> chosenWireVersion,
                   WireVersionRange wireVersions, PeerCapabilities capabilities,
                   uint16_t maxDatagramBytes, std::string_view appVersion)
    : HelloAck(result, chosenWireVersion, wireVersions, capabilities, maxDatagramBytes, [&] {
          checkOrdered(wireVersions);
          BoundedText text(appVersion, appVersionRule());
          checkLowerBound(wireVersions);
          checkChoice(result, chosenWireVersion, wireVersions);
          checkDatagramSize(maxDatagramBytes);
          return text;
      }()) {}

void HelloAck::encode(WireWriter& writer) const {
    writer.writeU8(static_cast<uint8_t>(result_), "u8");
    // 0 can stand for no choice because a chosen version must lie in a range that starts at 1 or
    // higher.
    writer.writeU8(chosenWireVersion_.value_or(0), "u8");
    writer.writeU8(wireVersions_.lower, "u8");
    writer.writeU8(wireVersions_.upper, "u8");
    writer.writeU32(capabilities_.rawValue, "u32");
    writer.writeU16(maxDatagramBytes_, "u16");
    writer.writeText(appVersion_);
}

HelloAck HelloAck::decode(WireReader& reader) {
    const HelloResult result = reader.readEnum("result", helloResultFromRaw);
    const uint8_t chosenRaw = reader.readU8("chosenWireVersion");
    // Undoes the encoding of a missing choice, so an accepted result with 0 on the wire later
    // fails in checkChoice as lacking a version.
    const std::optional<uint8_t> chosen =
        chosenRaw == 0 ? std::nullopt : std::optional<uint8_t>(chosenRaw);
    const WireVersionRange range = readRange(reader);
    const PeerCapabilities capabilities(reader.readU32("capabilities"));
    const uint16_t maxDatagramBytes = reader.readU16("maxDatagramBytes");
    BoundedText appVersion = reader.readText(appVersionRule());
    checkLowerBound(range);
    checkChoice(result, chosen, range);
    checkDatagramSize(maxDatagramBytes);
    return HelloAck(result, chosen, range, capabilities, maxDatagramBytes, std::move(appVersion));
}

// Ping, Pong, Goodbye

void Ping::encode(WireWriter& writer) const {
    writer.writeU32(id, "u32");
}

Ping Ping::decode(WireReader& reader) {
    return Ping{reader.readU32("id")};
}

void Pong::encode(WireWriter& writer) const {
    writer.writeU32(id, "u32");
    writer.writeU64(pingSentAt.nanoseconds, "u64");
    writer.writeU64(pingReceivedAt.nanoseconds, "u64");
}

Pong Pong::decode(WireReader& reader) {
    Pong pong;
    // Separate statements fix the read order to that of encode; the two instants have the same
    // width, so swapping them would still decode without an error.
    pong.id = reader.readU32("id");
    pong.pingSentAt = {reader.readU64("pingSentAt")};
    pong.pingReceivedAt = {reader.readU64("pingReceivedAt")};
    return pong;
}

std::optional<GoodbyeReason> goodbyeReasonFromRaw(uint8_t raw) {
    // The codes have a gap at 3, so each is listed; a simple upper bound would cast 3 to a reason
    // with no enumerator.
    switch (raw) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7: return static_cast<GoodbyeReason>(raw);
    default: return std::nullopt;
    }
}

void Goodbye::encode(WireWriter& writer) const {
    writer.writeU8(static_cast<uint8_t>(reason), "u8");
}

Goodbye Goodbye::decode(WireReader& reader) {
    return Goodbye{reader.readEnum("reason", goodbyeReasonFromRaw)};
}

}  // namespace vellox::protocol
