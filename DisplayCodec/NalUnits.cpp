/*
 * Converts between start-code and length-prefixed NAL units by scanning for 00 00 01 and rewriting
 * what stands in front of each unit. split finds the units as views into the caller's bytes, and
 * toLengthPrefixed sorts them by type into parameter sets, dropped delimiters and the rest.
 * toAnnexB goes the other way and checks each length against the bytes left.
 */
#include "DisplayCodec/NalUnits.h"

namespace vellox::display::NalUnits {

namespace {

constexpr uint8_t h264Delimiter = 9;
constexpr uint8_t hevcDelimiter = 35;

// Index of the byte after the next start code at or after `from`, or the size when none.
std::size_t nextStart(std::span<const uint8_t> bytes, std::size_t from, std::size_t& codeAt) {
    // Writing the bound as i + 2 keeps inputs under three bytes from wrapping below zero. A
    // four-byte start code is matched at its last three bytes.
    for (std::size_t i = from; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            codeAt = i;
            return i + 3;
        }
    }
    // With no further code, the last unit runs to the end of the input.
    codeAt = bytes.size();
    return bytes.size();
}

void appendLength(std::vector<uint8_t>& out, std::size_t length) {
    out.push_back(static_cast<uint8_t>(length >> 24));
    out.push_back(static_cast<uint8_t>(length >> 16));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
}

}  // namespace

// The views are valid only while the caller's bytes are. For 00 00 01 67 AA 00 00 00 01 68 the
// first unit starts at 3, the next code is found at 6, and trimming the zero at 5 leaves 67 AA;
// then comes 68.
std::vector<std::span<const uint8_t>> split(std::span<const uint8_t> annexB) {
    std::vector<std::span<const uint8_t>> units;
    std::size_t codeAt = 0;
    std::size_t start = nextStart(annexB, 0, codeAt);
    while (start < annexB.size()) {
        std::size_t nextCode = 0;
        const std::size_t next = nextStart(annexB, start, nextCode);
        std::size_t end = nextCode;
        // A NAL unit may not end in a zero byte, so trimming loses no payload.
        while (end > start && annexB[end - 1] == 0)
            --end;
        if (end > start) units.push_back(annexB.subspan(start, end - start));
        start = next;
    }
    return units;
}

uint8_t type(VideoCodecKind codec, std::span<const uint8_t> unit) {
    // 0xFF lies outside both type ranges (0 to 63 and 0 to 31), so an empty unit matches no type.
    if (unit.empty()) return 0xFF;
    return codec == VideoCodecKind::hevc ? static_cast<uint8_t>((unit[0] >> 1) & 0x3F)
                                         : static_cast<uint8_t>(unit[0] & 0x1F);
}

bool isParameterSet(VideoCodecKind codec, std::span<const uint8_t> unit) {
    const uint8_t t = type(codec, unit);
    return codec == VideoCodecKind::hevc ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
}

Split toLengthPrefixed(VideoCodecKind codec, std::span<const uint8_t> annexB) {
    Split out;
    out.data.reserve(annexB.size());
    const uint8_t delimiter = codec == VideoCodecKind::hevc ? hevcDelimiter : h264Delimiter;
    for (std::span<const uint8_t> unit : split(annexB)) {
        if (isParameterSet(codec, unit)) {
            out.parameterSets.emplace_back(unit.begin(), unit.end());
        } else if (type(codec, unit) != delimiter) {
            appendLength(out.data, unit.size());
            out.data.insert(out.data.end(), unit.begin(), unit.end());
        }
    }
    return out;
}

std::optional<std::vector<uint8_t>> toAnnexB(std::span<const uint8_t> lengthPrefixed) {
    std::vector<uint8_t> out;
    // A four-byte length becomes a four-byte start code, so the output is as long as the input.
    out.reserve(lengthPrefixed.size() + 16);
    std::size_t at = 0;
    while (at < lengthPrefixed.size()) {
        if (lengthPrefixed.size() - at < 4) return std::nullopt;
        const std::size_t length =
            (std::size_t{lengthPrefixed[at]} << 24) | (std::size_t{lengthPrefixed[at + 1]} << 16) |
            (std::size_t{lengthPrefixed[at + 2]} << 8) | std::size_t{lengthPrefixed[at + 3]};
        at += 4;
        // Comparing with the bytes left, rather than adding to the position, cannot overflow.
        if (length > lengthPrefixed.size() - at) return std::nullopt;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), lengthPrefixed.begin() + static_cast<std::ptrdiff_t>(at),
                   lengthPrefixed.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return out;
}

std::vector<uint8_t> annexB(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> out;
    for (const auto& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

}  // namespace vellox::display::NalUnits
