#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Grading the link of the iPad that controls the pen: four grades, the causes of a bad one, and
// the figures the user sees. Plain values and pure functions: the receiver gathers the input (round
// trip, the last seconds of pen arrivals, the Mac's Wi-Fi radio) and grades at most every 2 s.
namespace vellox::link {

enum class LinkQualityRoute : uint8_t {
    usb = 0,     // the cable
    wifi = 1,    // Wi-Fi through an access point
    direct = 2,  // peer-to-peer Wi-Fi
};

// Ordered: a higher value is worse.
enum class LinkGrade : uint8_t { excellent = 0, good = 1, fair = 2, poor = 3 };

// "Excellent", "Good", "Fair" or "Poor".
std::string_view label(LinkGrade grade);
constexpr bool isBad(LinkGrade grade) {
    return grade >= LinkGrade::fair;
}

enum class RadioBand : uint8_t { unknown = 0, ghz2_4 = 1, ghz5 = 2, ghz6 = 3 };

// The Mac's Wi-Fi radio: its band and signal strength.
struct RadioReading {
    RadioBand band = RadioBand::unknown;
    std::optional<int> rssiDBm;  // -127 ... -1; anything else is unknown

    RadioReading() = default;
    // Keeps the strength only when it lies in -127 ... -1.
    RadioReading(RadioBand band, std::optional<int> rssiDBm);

    bool operator==(const RadioReading&) const = default;
};

// A summary of the pen datagrams of the last seconds of a Wi-Fi link.
struct PenWindow {
    struct Stall {
        uint64_t at = 0;  // monotonic ns when the gap in arrivals began
        uint64_t durationNanos = 0;
        bool operator==(const Stall&) const = default;
    };

    int samples = 0;           // pen samples received in the window
    uint64_t activeNanos = 0;  // time during which the pen was streaming
    uint64_t delayMedianNanos = 0;
    uint64_t delayP95Nanos = 0;
    uint64_t delayWorstNanos = 0;
    std::vector<Stall> stalls;  // in time order
    uint64_t lost = 0;          // samples lost in the window
    uint64_t filled = 0;        // lost samples recovered from earlier copies

    bool operator==(const PenWindow&) const = default;
};

struct LinkQualityInput {
    LinkQualityRoute route = LinkQualityRoute::usb;
    std::optional<PenWindow> pen;
    std::optional<uint64_t> rttNanos;  // the link's smoothed round trip
    std::optional<RadioReading> radio;
    bool peerToPeerChosen = false;  // the iPad asked for peer-to-peer Wi-Fi

    bool operator==(const LinkQualityInput&) const = default;
};

// Why a link is graded fair or poor.
struct LinkCause {
    // Also the order in which causes are listed.
    enum class Kind : uint8_t {
        noSharedNetwork = 0,
        periodicStalls = 1,
        weakLink = 2,
        highLoss = 3,
        highDelay = 4,
    };
    // Nothing above 4.
    static std::optional<Kind> kindFromRaw(uint8_t raw);

    struct NoSharedNetwork {
        bool operator==(const NoSharedNetwork&) const = default;
    };
    struct PeriodicStalls {
        int intervalMs = 0;
        int stallMs = 0;
        int count = 0;
        bool operator==(const PeriodicStalls&) const = default;
    };
    struct WeakLink {
        RadioBand band = RadioBand::unknown;
        std::optional<int> rssiDBm;
        bool operator==(const WeakLink&) const = default;
    };
    struct HighLoss {
        int perMille = 0;
        bool operator==(const HighLoss&) const = default;
    };
    struct HighDelay {
        int p95Ms = 0;
        bool operator==(const HighDelay&) const = default;
    };

    // Alternatives in Kind order, so the index is the kind.
    using Value = std::variant<NoSharedNetwork, PeriodicStalls, WeakLink, HighLoss, HighDelay>;
    Value value;

    static LinkCause noSharedNetwork() { return {NoSharedNetwork{}}; }
    static LinkCause periodicStalls(int intervalMs, int stallMs, int count) {
        return {PeriodicStalls{intervalMs, stallMs, count}};
    }
    static LinkCause weakLink(RadioBand band, std::optional<int> rssiDBm) {
        return {WeakLink{band, rssiDBm}};
    }
    static LinkCause highLoss(int perMille) { return {HighLoss{perMille}}; }
    static LinkCause highDelay(int p95Ms) { return {HighDelay{p95Ms}}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }

    bool operator==(const LinkCause&) const = default;
};

// One graded reading of the link.
struct LinkQualityReading {
    enum class Basis : uint8_t { cable = 0, pen = 1, ping = 2 };

    LinkQualityRoute route = LinkQualityRoute::usb;
    LinkGrade grade = LinkGrade::excellent;
    Basis basis = Basis::cable;
    std::optional<int> displayMs;     // round trip, 1 ... 9999; absent when unknown
    std::optional<int> delayP95Ms;    // pen basis only; at most 9999
    std::optional<int> lossPerMille;  // pen basis only
    std::vector<LinkCause> causes;    // empty for excellent and good

    // The fixed reading of a cable link: excellent, no figures, no causes.
    static LinkQualityReading cable();
    // "<displayMs> ms", or nothing without a round trip.
    std::optional<std::string> delayText() const;

    bool operator==(const LinkQualityReading&) const = default;
};

namespace LinkQuality {

// The receiver grades one link at most this often.
inline constexpr uint64_t gradingIntervalNanos = 2'000'000'000;
inline constexpr uint64_t millisecondNanos = 1'000'000;

namespace Thresholds {
// Pen 95th-percentile delay limits for excellent / good / fair.
inline constexpr uint64_t delayExcellentNanos = 8'000'000;
inline constexpr uint64_t delayGoodNanos = 20'000'000;
inline constexpr uint64_t delayFairNanos = 45'000'000;
// Stalls per second of active pen time.
inline constexpr double stallRateExcellent = 0.2;
inline constexpr double stallRateGood = 1.0;
inline constexpr double stallRateFair = 3.0;
// Loss per mille.
inline constexpr int lossExcellent = 5;
inline constexpr int lossGood = 20;
inline constexpr int lossFair = 50;
// Round trip.
inline constexpr uint64_t rttExcellentNanos = 10'000'000;
inline constexpr uint64_t rttGoodNanos = 25'000'000;
inline constexpr uint64_t rttFairNanos = 60'000'000;
// The least pen window graded on its own.
inline constexpr int minPenSamples = 120;
inline constexpr uint64_t minPenActiveNanos = 500'000'000;
// A radio strength below this is weak.
inline constexpr int weakRadioDBm = -70;
}  // namespace Thresholds

namespace Periodicity {
inline constexpr std::size_t minStalls = 4;
inline constexpr double shortestPeriodMs = 150;
inline constexpr double longestPeriodMs = 2000;
inline constexpr double tolerance = 0.2;  // of the period, for one interval
inline constexpr int maxMultiple = 4;     // periods one interval may span
inline constexpr double minFitFraction = 0.75;
inline constexpr int maxDivisor = 3;  // of the median interval

// A periodicStalls cause when the stalls recur at a steady period of 150 ... 2000 ms (one or a few
// periods between neighbours), else nothing.
std::optional<LinkCause> detect(std::span<const PenWindow::Stall> stalls);
}  // namespace Periodicity

// A round trip in whole milliseconds as shown: at least 1, nearest, at most 9999.
int displayMilliseconds(uint64_t rttNanos);
// The pen delay figure: whole milliseconds, truncated, at most 9999.
int delayMilliseconds(uint64_t nanos);

// The raw reading of one input, without hysteresis; nothing when there is neither a pen window
// large enough nor a round trip.
std::optional<LinkQualityReading> grade(const LinkQualityInput& input);

// The causes of a raw reading that is fair or poor, in Kind order.
std::vector<LinkCause> causes(const LinkQualityInput& input, const LinkQualityReading& raw);

}  // namespace LinkQuality

}  // namespace vellox::link
