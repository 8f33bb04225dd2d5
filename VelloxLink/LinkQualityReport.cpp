/*
 * Carries a graded Wi-Fi reading, with or without the playout settings, as a little-endian message
 * of one of two fixed lengths. encode() gathers the causes into flag bits and shared fields,
 * writes the bytes, then runs decode() on them and gives up unless the same report comes back.
 * decode() therefore holds the rules for both directions: a limit changed there also changes what
 * can be sent. Neither keeps state, and both answer bad input with nothing.
 */
#include "VelloxLink/LinkQualityReport.h"

#include "VelloxLink/ByteReader.h"

#include <algorithm>
#include <bit>

namespace vellox::link {

namespace {

// Stands for a missing figure. A real figure of 65535 or more is written as the same value, reads
// back as missing, and so makes encode() refuse the report.
constexpr uint16_t absent16 = 0xFFFF;
// Lies above maxAddedMs, so it cannot be mistaken for a real delay.
constexpr uint8_t absentAddedMs = 0xFF;
constexpr int maxAddedMs = 60;
constexpr uint8_t allFlags = 0x1F;

uint16_t figure(const std::optional<int>& value) {
    if (!value) return absent16;
    return static_cast<uint16_t>(std::clamp(*value, 0, 65535));
}

uint16_t clamp16(int value) {
    return static_cast<uint16_t>(std::clamp(value, 0, 65535));
}

// Only ever clears ok, so one test after several calls covers them all. The returned value may be
// out of range when ok is false.
std::optional<int> readFigure(uint16_t raw, int least, int most, bool& ok) {
    if (raw == absent16) return std::nullopt;
    if (raw < least || raw > most) ok = false;
    return raw;
}

}  // namespace

std::optional<std::vector<uint8_t>> LinkQualityReport::encode(const LinkQualityReport& report) {
    const LinkQualityReading& reading = report.reading;
    // A cable link has no report; decode() likewise refuses the value 0 for route and basis.
    if (reading.route == LinkQualityRoute::usb ||
        reading.basis == LinkQualityReading::Basis::cable) {
        return std::nullopt;
    }

    uint8_t flags = 0;
    uint8_t band = 0;
    int8_t strength = 0;
    uint16_t interval = 0, stall = 0, count = 0;
    for (const auto& cause : reading.causes) {
        const uint8_t bit = reportBit(cause.kind());
        // The message has one set of fields for each kind, so a second cause would overwrite the
        // first.
        if (flags & bit) return std::nullopt;  // a kind can be carried once
        flags |= bit;
        if (const auto* periodic = std::get_if<LinkCause::PeriodicStalls>(&cause.value)) {
            interval = clamp16(periodic->intervalMs);
            stall = clamp16(periodic->stallMs);
            count = clamp16(periodic->count);
        } else if (const auto* weak = std::get_if<LinkCause::WeakLink>(&cause.value)) {
            band = static_cast<uint8_t>(weak->band);
            // A missing strength is written as 0, which decode() reads as unknown.
            strength = static_cast<int8_t>(std::clamp(weak->rssiDBm.value_or(0), -128, 127));
        }
    }

    std::vector<uint8_t> out;
    out.reserve(playoutLength);
    framing::appendLinkMagic(out, magic);
    out.push_back(report.playout ? playoutVersion : plainVersion);
    out.push_back(static_cast<uint8_t>(reading.grade));
    out.push_back(static_cast<uint8_t>(reading.route));
    out.push_back(static_cast<uint8_t>(reading.basis));
    out.push_back(flags);
    out.push_back(band);
    // The cast keeps the bit pattern: -70 travels as 186 and becomes -70 again through int8_t.
    out.push_back(static_cast<uint8_t>(strength));
    out.push_back(0);
    appendUInt16LE(out, figure(reading.displayMs));
    appendUInt16LE(out, figure(reading.delayP95Ms));
    appendUInt16LE(out, figure(reading.lossPerMille));
    appendUInt16LE(out, interval);
    appendUInt16LE(out, stall);
    appendUInt16LE(out, count);

    if (report.playout) {
        const Playout& playout = *report.playout;
        if (playout.addedMs && (*playout.addedMs > maxAddedMs || *playout.addedMs < 0)) {
            return std::nullopt;
        }
        // An empty addedMs also differs from 0, so the lowest delay needs an explicit 0 here, not
        // a missing value.
        if (playout.smoothing == PenSmoothing::lowestDelay && playout.addedMs != 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(playout.smoothing));
        out.push_back(playout.addedMs ? static_cast<uint8_t>(*playout.addedMs) : absentAddedMs);
    }

    // Only what reads back as the same report is sent: out-of-range figures, causes out of
    // order or disagreeing with the figures never reach the iPad half-right.
    auto decoded = decode(out);
    if (!decoded || !(*decoded == report)) return std::nullopt;
    return out;
}

std::optional<LinkQualityReport> LinkQualityReport::decode(std::span<const uint8_t> bytes) {
    std::optional<Playout> playout;
    // Length and version must agree. Settling the length first also keeps the fixed indexes used
    // here and below in range.
    if (bytes.size() == plainLength) {
        if (bytes[4] != plainVersion) return std::nullopt;
    } else if (bytes.size() == playoutLength) {
        if (bytes[4] != playoutVersion || bytes[24] > 2) return std::nullopt;
        const auto smoothing = static_cast<PenSmoothing>(bytes[24]);
        const uint8_t added = bytes[25];
        if (added != absentAddedMs && added > maxAddedMs) return std::nullopt;
        if (smoothing == PenSmoothing::lowestDelay && added != 0) return std::nullopt;
        playout =
            Playout{smoothing, added == absentAddedMs ? std::nullopt : std::optional<int>(added)};
    } else {
        return std::nullopt;
    }
    if (!matches(bytes) || bytes[11] != 0) return std::nullopt;

    ByteReader reader(bytes.first(plainLength));
    // Steps over the magic and version, already checked. The reads that follow must stay in the
    // order in which encode() writes.
    reader.view(5);
    const uint8_t grade = reader.readByte();
    const uint8_t route = reader.readByte();
    const uint8_t basis = reader.readByte();
    const uint8_t flags = reader.readByte();
    const uint8_t band = reader.readByte();
    const auto strength = static_cast<int8_t>(reader.readByte());
    reader.readByte();
    const uint16_t displayRaw = reader.readUInt16LE();
    const uint16_t delayRaw = reader.readUInt16LE();
    const uint16_t lossRaw = reader.readUInt16LE();
    const uint16_t interval = reader.readUInt16LE();
    const uint16_t stall = reader.readUInt16LE();
    const uint16_t count = reader.readUInt16LE();

    if (grade > 3 || route < 1 || route > 2 || basis < 1 || basis > 2 || flags > allFlags) {
        return std::nullopt;
    }
    LinkQualityReading reading;
    reading.grade = static_cast<LinkGrade>(grade);
    reading.route = static_cast<LinkQualityRoute>(route);
    reading.basis = static_cast<LinkQualityReading::Basis>(basis);
    // Only a fair or poor reading may name causes.
    if (!isBad(reading.grade) && flags != 0) return std::nullopt;

    bool ok = true;
    reading.displayMs = readFigure(displayRaw, 1, 9999, ok);
    reading.delayP95Ms = readFigure(delayRaw, 0, 9999, ok);
    reading.lossPerMille = readFigure(lossRaw, 0, 1000, ok);
    if (!ok) return std::nullopt;

    // Causes are rebuilt in Kind order whatever the sender's order was, which is how encode()
    // notices a list in another order.
    auto has = [flags](LinkCause::Kind kind) { return (flags & reportBit(kind)) != 0; };
    if (flags != 0) reading.causes.reserve(static_cast<std::size_t>(std::popcount(flags)));
    if (has(LinkCause::Kind::noSharedNetwork)) {
        // This cause is accepted only on the peer-to-peer route.
        if (reading.route != LinkQualityRoute::direct) return std::nullopt;
        reading.causes.push_back(LinkCause::noSharedNetwork());
    }
    if (has(LinkCause::Kind::periodicStalls)) {
        // The same bounds that Periodicity::detect() keeps its results in; a change on one side
        // needs the other.
        if (interval < 150 || interval > 2000 || stall < 1 || stall > 1000 || count < 4 ||
            count > 1000) {
            return std::nullopt;
        }
        // Without the flag its three fields must be zero, so stray values cannot pass unnoticed.
        reading.causes.push_back(LinkCause::periodicStalls(interval, stall, count));
    } else if (interval != 0 || stall != 0 || count != 0) {
        return std::nullopt;
    }
    if (has(LinkCause::Kind::weakLink)) {
        // Strength is valid from -127 to -1, with 0 for unknown; -128 fits the byte but not that
        // range.
        if (band > 3 || strength > 0 || strength == -128) return std::nullopt;
        const auto radioBand = static_cast<RadioBand>(band);
        const std::optional<int> rssi = strength == 0 ? std::nullopt : std::optional<int>(strength);
        // With neither a band nor a strength there would be nothing to call weak.
        if (radioBand == RadioBand::unknown && !rssi) return std::nullopt;
        reading.causes.push_back(LinkCause::weakLink(radioBand, rssi));
    } else if (band != 0 || strength != 0) {
        return std::nullopt;
    }
    // The loss and delay causes have no field of their own and take their number from the
    // reading's figures. Without that figure the flag is refused, and a cause whose number differs
    // from it cannot survive the check in encode().
    if (has(LinkCause::Kind::highLoss)) {
        if (!reading.lossPerMille) return std::nullopt;
        reading.causes.push_back(LinkCause::highLoss(*reading.lossPerMille));
    }
    if (has(LinkCause::Kind::highDelay)) {
        if (!reading.delayP95Ms) return std::nullopt;
        reading.causes.push_back(LinkCause::highDelay(*reading.delayP95Ms));
    }
    return LinkQualityReport{std::move(reading), playout};
}

}  // namespace vellox::link
