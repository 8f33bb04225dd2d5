#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Uuid.h"
#include "TabletProtocol/DiagnosticsReport.h"
#include "TabletProtocol/SessionGate.h"
#include "TabletProtocol/TimestampPoint.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WireProtocol.h"

namespace vellox::protocol {

// The state behind a small diagnostics panel for one side of the framed protocol: its role, the
// session and its wire version, the last pipeline stamps taken on this side's clock and the
// receive counters, as labelled text rows. Stamps and counters accumulate across sessions. A
// plain value: its owner serialises access.
class DiagnosticsModel {
public:
    static constexpr std::size_t recentLimit = 16;

    struct Stamp {
        TimestampPoint point{};
        MonotonicInstant instant;
        bool operator==(const Stamp&) const = default;
    };

    struct Row {
        std::string label;
        std::string value;
        bool operator==(const Row&) const = default;
    };

    explicit DiagnosticsModel(PeerRole role) : role_(role) {}

    bool isMac() const { return role_ == PeerRole::mac; }

    void sessionStarted(const platform::Uuid& id, uint8_t wireVersion);
    void sessionEnded();

    // Keeps the stamp only when its point is on this side's clock; the last 16 are kept.
    bool record(TimestampPoint point, MonotonicInstant at);

    // Each counter wraps at 2^32.
    void count(const Admission& admission);
    void count(const WireError& error);

    // Protocol, Session, Frames, then the last four stamps (or "Timestamps: None recorded").
    std::vector<Row> rows() const;

    PeerRole role() const { return role_; }
    const std::optional<platform::Uuid>& sessionID() const { return sessionID_; }
    std::optional<uint8_t> negotiatedWireVersion() const { return negotiatedWireVersion_; }
    const std::vector<Stamp>& recent() const { return recent_; }
    const ReceiveCounters& counters() const { return counters_; }
    // Writable, so an owner can carry counts over from a report.
    ReceiveCounters& counters() { return counters_; }

    bool operator==(const DiagnosticsModel&) const = default;

private:
    PeerRole role_;
    std::optional<platform::Uuid> sessionID_;
    std::optional<uint8_t> negotiatedWireVersion_;
    std::vector<Stamp> recent_;
    ReceiveCounters counters_{};
};

}  // namespace vellox::protocol
