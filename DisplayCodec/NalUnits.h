#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DisplayCore/VideoCodecKind.h"

namespace vellox::display {

// Moving H.264 and HEVC access units between the two ways NAL units are written: the start-code
// form encoders emit (Annex B: 00 00 01 or 00 00 00 01 before each unit) and the stream's own form,
// each unit behind a 4-byte big-endian length, with the parameter sets carried apart.
namespace NalUnits {

// The units of a start-code stream, without their start codes (trailing zero bytes of a unit
// belong to the next start code and are dropped). Bytes before the first start code are ignored.
std::vector<std::span<const uint8_t>> split(std::span<const uint8_t> annexB);

// The NAL unit type: bits 1...5 of the first byte for HEVC, bits 0...4 for H.264.
uint8_t type(VideoCodecKind codec, std::span<const uint8_t> unit);
// H.264 SPS (7) and PPS (8); HEVC VPS (32), SPS (33) and PPS (34).
bool isParameterSet(VideoCodecKind codec, std::span<const uint8_t> unit);

struct Split {
    std::vector<uint8_t> data;                        // every other unit, length-prefixed
    std::vector<std::vector<uint8_t>> parameterSets;  // in stream order
};

// Takes the parameter sets out of an access unit and writes the rest length-prefixed. Access
// unit delimiters are dropped: the stream marks its frames itself.
Split toLengthPrefixed(VideoCodecKind codec, std::span<const uint8_t> annexB);

// Length-prefixed units back to start codes; nothing when a length runs past the end.
std::optional<std::vector<uint8_t>> toAnnexB(std::span<const uint8_t> lengthPrefixed);
// Parameter sets behind start codes, ahead of a stream's first frame.
std::vector<uint8_t> annexB(const std::vector<std::vector<uint8_t>>& units);

}  // namespace NalUnits

}  // namespace vellox::display
