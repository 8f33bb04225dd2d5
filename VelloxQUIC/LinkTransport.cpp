/*
 * Thin helpers that put the platform's QUIC calls, clock and figures into the forms the link uses.
 * The two send contexts and the clock are function-local statics, built on first use and shared by
 * later calls; everything else works only on its arguments.
 */
#include "VelloxQUIC/LinkTransport.h"

#include "Platform/Clock.h"
#include "VelloxLink/LinkLabels.h"

#include <algorithm>
#include <cmath>

namespace vellox::quic {

const platform::QuicSendContext& penContext() {
    static const platform::QuicSendContext context{"vellox.pen", 40'000'000, 1.0};
    return context;
}

const platform::QuicSendContext& controlContext() {
    // The 0 lifetime stands for no expiry, and 0.5 against the pen's 1.0 lets pen datagrams go
    // first.
    static const platform::QuicSendContext context{"vellox.control", 0, 0.5};
    return context;
}

std::optional<std::vector<uint8_t>> exportKeyingMaterial(const platform::QuicConnection& connection,
                                                         std::string_view label) {
    return connection.exportKeyingMaterial(label, {}, 32);
}

std::vector<uint8_t> pairingBinding(const platform::QuicConnection& connection) {
    auto value = exportKeyingMaterial(connection, link::labels::pairingExporter);
    // A value of another length counts as none, so callers get either exactly 32 bytes or an empty
    // vector.
    if (!value || value->size() != 32) return {};
    return std::move(*value);
}

std::shared_ptr<platform::QuicDatagramFlow> openDatagramFlow(platform::QuicConnection& connection) {
    return connection.openDatagramFlow();
}

namespace WifiLinkInterfaces {

void apply(LinkInterfaceParameters& parameters, bool peerToPeer, bool wifiRequired,
           const std::optional<platform::QuicInterface>& interface) {
    parameters.includePeerToPeer = peerToPeer || interface.has_value();
    // A given interface wins over wifiRequired: with both, only requiredInterface is written. A
    // field not chosen keeps its earlier value, so start from a fresh object.
    if (interface) {
        parameters.requiredInterface = interface;
    } else if (wifiRequired) {
        parameters.requiredInterfaceKind = platform::QuicInterface::Kind::wifi;
    }
}

}  // namespace WifiLinkInterfaces

namespace LinkClock {

uint64_t now() {
    static const platform::MonotonicClock clock;
    return clock.now();
}

}  // namespace LinkClock

link::TransportPathSample pathSample(const platform::QuicTransferReport& report) {
    constexpr uint64_t hour = 3'600'000'000'000;
    link::TransportPathSample sample;
    sample.smoothedRTTNanos = std::min(report.smoothedRttNanos, hour);
    sample.minimumRTTNanos = std::min(report.minimumRttNanos, hour);
    sample.rttVarianceNanos = std::min(report.rttVarianceNanos, hour);
    sample.sentBytes = report.bytesSent;
    sample.retransmittedBytes = report.bytesRetransmitted;
    return sample;
}

uint64_t nanosFromSeconds(double seconds) {
    // Tested first because converting NaN or a negative double to an unsigned integer can be
    // undefined.
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    // Capping before the multiplication keeps the result at 3.6e12 or less; 0.25 s gives
    // 250'000'000.
    return static_cast<uint64_t>(std::min(seconds, 3600.0) * 1e9);
}

}  // namespace vellox::quic
