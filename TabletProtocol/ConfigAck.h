#pragma once

#include <cstdint>
#include <optional>

#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::protocol {

enum class ConfigStatus : uint8_t { applied = 0, deferredUntilNeutral = 1, rejected = 2 };
std::optional<ConfigStatus> configStatusFromRaw(uint8_t raw);

enum class ConfigRejection : uint8_t {
    none = 0,
    unknownDisplay = 1,
    regionOutsideDisplay = 2,
    staleRevision = 3,
    unsupported = 5,
};
std::optional<ConfigRejection> configRejectionFromRaw(uint8_t raw);

// The Mac's answer to a tablet configuration or an express-key layout. 7 bytes: the answered
// type's code, u32 revision, status, rejection.
class ConfigAck {
public:
    static constexpr MessageType messageType = MessageType::configAck;

    // Throws inconsistent, in order: "configAck may acknowledge only tabletConfig or
    // expressKeyLayout", "a rejection reason is required exactly when status is rejected". Any
    // revision, 0 included, is fine.
    ConfigAck(MessageType ackedType, uint32_t revision, ConfigStatus status,
              ConfigRejection rejection);

    MessageType ackedType() const { return ackedType_; }
    uint32_t revision() const { return revision_; }
    ConfigStatus status() const { return status_; }
    ConfigRejection rejection() const { return rejection_; }

    void encode(WireWriter& writer) const;
    static ConfigAck decode(WireReader& reader);

    bool operator==(const ConfigAck&) const = default;

private:
    MessageType ackedType_;
    uint32_t revision_;
    ConfigStatus status_;
    ConfigRejection rejection_;
};

}  // namespace vellox::protocol
