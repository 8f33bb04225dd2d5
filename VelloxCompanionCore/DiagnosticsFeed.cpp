/*
 * Converts a receiver status into the values of one diagnostics tick and formats delays as text.
 * tick settles the route first, then uses it to choose the source of the delay and to decide
 * whether Wi-Fi losses and round trip apply. The functions keep no state between calls, so the
 * caller supplies the time, the cable arrivals and the app's own readings each time.
 */
#include "VelloxCompanionCore/DiagnosticsFeed.h"

#include "VelloxDiagnostics/ArrivalLateness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vellox::companion::DiagnosticsFeed {

using diagnostics::DelaySummary;
using diagnostics::DiagRoute;

namespace {

// Casting a negative count straight to unsigned would turn -1 into the largest 64-bit value, so
// negatives become 0.
uint64_t notNegative(int64_t count) {
    return count < 0 ? 0 : static_cast<uint64_t>(count);
}

}  // namespace

std::optional<DiagRoute> route(const receiver::ReceiverStatus& status) {
    // Without a controller there is no route, and delay then gives nothing too. The cable is
    // tested before link quality, so a peer-to-peer grade cannot relabel a USB controller.
    if (!status.controller) return std::nullopt;
    if (status.controller->route == receiver::ReceiverRoute::usb) return DiagRoute::usb;
    if (status.linkQuality && status.linkQuality->route == link::LinkQualityRoute::direct) {
        return DiagRoute::direct;
    }
    return DiagRoute::wifi;
}

std::optional<DelaySummary> delay(const receiver::ReceiverStatus& status,
                                  std::optional<DiagRoute> route,
                                  std::span<const uint64_t> usbArrivals) {
    if (!route) return std::nullopt;
    if (*route == DiagRoute::usb) return diagnostics::ArrivalLateness::compute(usbArrivals);
    const auto& pen = status.wifiPen;
    // Both figures must be present and current; a median without a worst value gives no summary.
    if (!pen || pen->delayIsEarlier || !pen->delayMedianNanos || !pen->delayWorstNanos) {
        return std::nullopt;
    }
    // The worst delay is raised to the median if it is lower: a median of 12 ms with a worst of 9
    // ms is passed on as 12 and 12.
    return DelaySummary(*pen->delayMedianNanos,
                        std::max(*pen->delayWorstNanos, *pen->delayMedianNanos), 0);
}

diagnostics::DiagnosticsTick tick(const receiver::ReceiverStatus& status, uint64_t at,
                                  std::span<const uint64_t> usbArrivals,
                                  std::optional<diagnostics::DiagErrorCode> appError,
                                  std::optional<diagnostics::ProcessSample> process,
                                  std::optional<diagnostics::FrameRateReading> frameRates) {
    const auto second = route(status);
    // False also when there is no route, which is why Wi-Fi figures still pass without a
    // controller.
    const bool cable = second == DiagRoute::usb;
    // Wi-Fi figures count even without a controller; the cable has no losses or round trip.
    const uint64_t lost = !cable && status.wifiPen ? status.wifiPen->lostSamples : 0;
    std::optional<int64_t> roundTrip;
    if (!cable && status.linkQuality && status.linkQuality->displayMs) {
        roundTrip = *status.linkQuality->displayMs;
    }
    const diagnostics::OutputCounters counters{
        notNegative(status.eventsPosted), notNegative(status.postFailures),
        notNegative(status.releaseFailures), notNegative(status.malformed)};
    // The app's error fills in whenever fromReceiverError yields nothing.
    auto error = diagnostics::fromReceiverError(status.lastError);
    if (!error) error = appError;
    return diagnostics::DiagnosticsTick(at, second, delay(status, second, usbArrivals), lost,
                                        roundTrip, counters, error, status.timing.receiveToPost,
                                        status.timing.reconnects, status.timing.reconnectMillis,
                                        process, frameRates);
}

// Values below 1 are rounded to tenths and the rest to whole numbers, with the branch chosen
// before rounding: 0.96 prints as "1.0 ms", while 1.2 prints as "1 ms".
std::string millis(std::optional<double> milliseconds) {
    if (!milliseconds || !std::isfinite(*milliseconds)) return "\u2014";
    char text[400];
    if (*milliseconds < 1) {
        // Adding 0 turns a negative zero into zero.
        std::snprintf(text, sizeof text, "%.1f ms", std::round(*milliseconds * 10) / 10 + 0.0);
    } else {
        // std::round takes halves away from zero, so 2.5 gives "3 ms"; the format alone would
        // usually round that half to the even 2.
        std::snprintf(text, sizeof text, "%.0f ms", std::round(*milliseconds));
    }
    return text;
}

}  // namespace vellox::companion::DiagnosticsFeed
