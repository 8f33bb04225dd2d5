/*
 * Encodes and strictly decodes two small messages, the request to watch and the notice with its
 * reason. Each decoder checks the exact size first, which makes the later indexes valid, then the
 * header, then demands a zero in the last byte.
 */
#include "LinkFraming/MacAway.h"

namespace vellox::framing {

std::vector<uint8_t> MacAwayWatch::encode() const {
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(0);
    return out;
}

std::optional<MacAwayWatch> MacAwayWatch::decode(std::span<const uint8_t> data) {
    if (data.size() != byteCount) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    if (data[5] != 0) return std::nullopt;
    return MacAwayWatch{};
}

std::optional<MacAway::Reason> MacAway::reasonFromRaw(uint8_t raw) {
    // Matches the enum values 1 to 3, so 0 and 4 give nothing. A new reason needs this range, the
    // switch below and allReasons extended together.
    if (raw >= 1 && raw <= 3) return static_cast<Reason>(raw);
    return std::nullopt;
}

std::string_view MacAway::reasonName(Reason reason) {
    switch (reason) {
    case Reason::locked: return "locked";
    case Reason::asleep: return "asleep";
    case Reason::switchedAway: return "switchedAway";
    }
    // Reached only by a value outside the enum, which a cast can produce.
    return "locked";
}

std::vector<uint8_t> MacAway::encode() const {
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(reason));
    out.push_back(0);
    return out;
}

std::optional<MacAway> MacAway::decode(std::span<const uint8_t> data) {
    if (data.size() != byteCount) return std::nullopt;
    if (!hasLinkHeader(data, magic, version)) return std::nullopt;
    if (data[6] != 0) return std::nullopt;
    auto reason = reasonFromRaw(data[5]);
    if (!reason) return std::nullopt;
    return MacAway{*reason};
}

}  // namespace vellox::framing
