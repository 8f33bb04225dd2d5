/*
 * Holds the answer to a configuration message as a checked value and moves it to and from its wire
 * form. Encoding and decoding handle the fields in the same order, which must stay matched.
 * Decoding ends in the constructor, so received answers meet the same rules as those built
 * locally.
 */
#include "TabletProtocol/ConfigAck.h"

#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

std::optional<ConfigStatus> configStatusFromRaw(uint8_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<ConfigStatus>(raw);
}

std::optional<ConfigRejection> configRejectionFromRaw(uint8_t raw) {
    // 4 lies inside the range but has no enumerator, so it needs its own test to keep the cast
    // from producing an unnamed value.
    if (raw > 5 || raw == 4) return std::nullopt;
    return static_cast<ConfigRejection>(raw);
}

ConfigAck::ConfigAck(MessageType ackedType, uint32_t revision, ConfigStatus status,
                     ConfigRejection rejection)
    : ackedType_(ackedType), revision_(revision), status_(status), rejection_(rejection) {
    if (ackedType != MessageType::tabletConfig && ackedType != MessageType::expressKeyLayout) {
        throw WireError(WireError::Inconsistent{
            "configAck may acknowledge only tabletConfig or expressKeyLayout"});
    }
    // The two tests must agree: rejected with none throws, and so does applied with staleRevision.
    if ((status == ConfigStatus::rejected) != (rejection != ConfigRejection::none)) {
        throw WireError(WireError::Inconsistent{
            "a rejection reason is required exactly when status is rejected"});
    }
}

void ConfigAck::encode(WireWriter& writer) const {
    writer.writeU8(static_cast<uint8_t>(ackedType_), "u8");
    writer.writeU32(revision_, "u32");
    writer.writeU8(static_cast<uint8_t>(status_), "u8");
    writer.writeU8(static_cast<uint8_t>(rejection_), "u8");
}

ConfigAck ConfigAck::decode(WireReader& reader) {
    const MessageType acked = reader.readEnum("ackedType", messageTypeFromRaw);
    const uint32_t revision = reader.readU32("revision");
    const ConfigStatus status = reader.readEnum("status", configStatusFromRaw);
    const ConfigRejection rejection = reader.readEnum("rejection", configRejectionFromRaw);
    return ConfigAck(acked, revision, status, rejection);
}

}  // namespace vellox::protocol
