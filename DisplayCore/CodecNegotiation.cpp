/*
 * Settles which codec and chroma a stream uses, and reads the actual format back out of a stream's
 * parameter sets. choose narrows a request to what both ends support, and attempts expands that
 * choice into an ordered list of encoder configurations. In the other direction, inspect finds a
 * sequence parameter set, strips its escape bytes and walks its bits in order as far as the luma
 * depth, and label turns the result into text. The fields have variable lengths, so each must be
 * consumed in turn even when its value is not wanted.
 */
#include "DisplayCore/CodecNegotiation.h"

#include <algorithm>

namespace vellox::display {

const char* label(ChromaFormat chroma) {
    switch (chroma) {
    case ChromaFormat::monochrome: return "4:0:0";
    case ChromaFormat::yuv420: return "4:2:0";
    case ChromaFormat::yuv422: return "4:2:2";
    case ChromaFormat::yuv444: return "4:4:4";
    }
    return "";
}

std::string VideoFormatChoice::label() const {
    return std::string(display::text(codec)) + " " + display::label(chroma);
}

DecodeOffer DecodeOffer::fromProbe(bool hevcDecodes, bool hevc444Decodes) {
    // 4:4:4 counts only together with plain HEVC: fromProbe(false, true) asks for H.264 and
    // announces no capabilities.
    return {hevcDecodes ? VideoCodecKind::hevc : VideoCodecKind::h264,
            hevcDecodes && hevc444Decodes ? VideoDecodeCapabilities::hevc444()
                                          : VideoDecodeCapabilities::none()};
}

namespace CodecNegotiation {

VideoFormatChoice choose(VideoCodecKind requested, bool peerDecodesHEVC444,
                         EncoderSupport encoder) {
    if (requested == VideoCodecKind::hevc && encoder.hevc)
        return peerDecodesHEVC444 && encoder.hevc444 ? VideoFormatChoice::hevc444()
                                                     : VideoFormatChoice::hevc();
    return VideoFormatChoice::h264();
}

// HEVC 4:4:4 gives five attempts, plain HEVC four and H.264 two. 4:4:4 is tried with low latency
// only; if that fails, the next step gives up the chroma before it gives up low latency.
std::vector<EncoderAttempt> attempts(VideoFormatChoice chosen) {
    std::vector<EncoderAttempt> list;
    if (chosen == VideoFormatChoice::hevc444())
        list.push_back({VideoFormatChoice::hevc444(), true});
    if (chosen.codec == VideoCodecKind::hevc) {
        list.push_back({VideoFormatChoice::hevc(), true});
        list.push_back({VideoFormatChoice::hevc(), false});
    }
    list.push_back({VideoFormatChoice::h264(), true});
    list.push_back({VideoFormatChoice::h264(), false});
    return list;
}

}  // namespace CodecNegotiation

namespace ParameterSetInspector {

namespace {

// Most significant bit first over the unescaped payload of one NAL unit.
class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The whole count is checked before any bit is read, so a failed call leaves the position
    // where it was. bits(0) succeeds with 0, which ue() needs for its one-bit code.
    std::optional<uint32_t> bits(int count) {
        if (count < 0 || count > 32 || remaining() < static_cast<std::size_t>(count))
            return std::nullopt;
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            const uint8_t byte = bytes_[position_ / 8];
            // Position 10, for example, is byte 1 shifted right by 5, the third bit from the top.
            value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return value;
    }
    bool skip(std::size_t count) {
        if (remaining() < count) return false;
        position_ += count;
        return true;
    }
    // Unsigned Exp-Golomb.
    std::optional<uint32_t> ue() {
        // Counts n zeros up to the first 1, reads n more bits and returns 2^n - 1 plus those bits.
        // 00101 has n = 2 and rest = 1, which gives 3 + 1 = 4.
        int zeros = 0;
        while (true) {
            const auto bit = bits(1);
            if (!bit) return std::nullopt;
            if (*bit == 1) break;
            // At most 31 zeros get through, so the largest result is 2^32 - 2 and the cast below
            // loses nothing.
            if (++zeros == 32) return std::nullopt;
        }
        const auto rest = bits(zeros);
        if (!rest) return std::nullopt;
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + *rest);
    }

private:
    // Cannot wrap below zero, because bits and skip check it before they move the position.
    std::size_t remaining() const { return bytes_.size() * 8 - position_; }

    std::vector<uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Drops emulation-prevention bytes (a 0x03 after two zeros) from at most the first 256 bytes
// after the NAL header.
std::vector<uint8_t> unescape(std::span<const uint8_t> nal, std::size_t headerBytes) {
    // The NAL unit must be at least headerBytes long, or the unsigned subtraction wraps; both
    // readers check the size before calling.
    const auto body =
        nal.subspan(headerBytes, std::min<std::size_t>(nal.size() - headerBytes, 256));
    std::vector<uint8_t> out;
    out.reserve(body.size());
    int zeros = 0;
    for (uint8_t byte : body) {
        if (zeros >= 2 && byte == 0x03) {
            // Starting the count again keeps a real 0x03 that follows a dropped one: 00 00 03 03
            // becomes 00 00 03.
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

std::optional<Info> readH264(std::span<const uint8_t> nal) {
    if (nal.size() <= 4) return std::nullopt;
    BitReader in(unescape(nal, 1));
    const auto profile = in.bits(8);
    // The 16 bits are the constraint flags and the level; the Exp-Golomb value after them is the
    // parameter set's id.
    if (!profile || !in.skip(16) || !in.ue()) return std::nullopt;
    static constexpr std::array<uint32_t, 13> highProfiles = {44,  83,  86,  100, 110, 118, 122,
                                                              128, 134, 135, 138, 139, 244};
    // Other profiles carry no chroma or depth fields, and H.264 then implies 4:2:0 at 8 bits.
    // Reading on would take unrelated fields for them.
    if (std::find(highProfiles.begin(), highProfiles.end(), *profile) == highProfiles.end())
        return Info{ChromaFormat::yuv420, 8, static_cast<int>(*profile)};
    const auto chroma = in.ue();
    if (!chroma || *chroma > 3) return std::nullopt;
    // Only 4:4:4 has the separate colour plane flag here; leaving it in place would shift the
    // depth by one bit.
    if (*chroma == 3 && !in.skip(1)) return std::nullopt;
    const auto depth = in.ue();
    // Stored as the depth minus 8, so 2 means 10-bit and the limit of 6 means 14-bit.
    if (!depth || *depth > 6) return std::nullopt;
    return Info{static_cast<ChromaFormat>(*chroma), static_cast<int>(*depth) + 8,
                static_cast<int>(*profile)};
}

std::optional<Info> readHEVC(std::span<const uint8_t> nal) {
    if (nal.size() < 3) return std::nullopt;
    BitReader in(unescape(nal, 2));
    if (!in.skip(4)) return std::nullopt;
    const auto subLayers = in.bits(3);
    if (!subLayers || !in.skip(1) || !in.skip(3)) return std::nullopt;
    const auto profile = in.bits(5);
    // 32 compatibility flags, 48 bits of constraint flags and reserved bits, and the 8-bit level.
    if (!profile || !in.skip(88)) return std::nullopt;
    // subLayers comes from 3 bits and is at most 7, so eight entries are enough.
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (uint32_t i = 0; i < *subLayers; ++i) {
        const auto p = in.bits(1);
        const auto l = in.bits(1);
        if (!p || !l) return std::nullopt;
        profilePresent[i] = *p == 1;
        levelPresent[i] = *l == 1;
    }
    // With sub-layers present, the flag pairs are padded to eight: 2 sub-layers are followed by 6
    // unused pairs. With none there is no padding at all.
    if (*subLayers > 0) {
        for (uint32_t i = *subLayers; i < 8; ++i)
            if (!in.skip(2)) return std::nullopt;
    }
    // The sub-layer data comes after all the flag pairs, which is why the flags are collected
    // first.
    for (uint32_t i = 0; i < *subLayers; ++i) {
        if (profilePresent[i] && !in.skip(88)) return std::nullopt;
        if (levelPresent[i] && !in.skip(8)) return std::nullopt;
    }
    if (!in.ue()) return std::nullopt;
    const auto chroma = in.ue();
    if (!chroma || *chroma > 3) return std::nullopt;
    if (*chroma == 3 && !in.skip(1)) return std::nullopt;
    // Picture width and height are passed over; label takes the size from the StreamFormat
    // instead.
    if (!in.ue() || !in.ue()) return std::nullopt;
    const auto window = in.bits(1);
    if (!window) return std::nullopt;
    // The four cropping offsets are there only when this flag is set.
    if (*window == 1) {
        for (int i = 0; i < 4; ++i)
            if (!in.ue()) return std::nullopt;
    }
    const auto depth = in.ue();
    if (!depth || *depth > 8) return std::nullopt;
    return Info{static_cast<ChromaFormat>(*chroma), static_cast<int>(*depth) + 8,
                static_cast<int>(*profile)};
}

}  // namespace

std::optional<Info> inspect(VideoCodecKind codec, const std::vector<std::vector<uint8_t>>& sets) {
    for (const auto& set : sets) {
        if (codec == VideoCodecKind::hevc) {
            // The HEVC unit type is in bits 1 to 6 of the first byte, and type 33 shifted left by
            // one is 0x42. H.264 keeps its type in the low five bits, where 7 is the sequence
            // parameter set.
            if (set.size() > 2 && (set[0] & 0x7E) == 0x42) return readHEVC(set);
        } else if (!set.empty() && (set[0] & 0x1F) == 7) {
            return readH264(set);
        }
    }
    return std::nullopt;
}

}  // namespace ParameterSetInspector

std::string label(const StreamFormat& format) {
    std::string text(display::text(format.codec));
    if (const auto info = ParameterSetInspector::inspect(format.codec, format.parameterSets)) {
        text += " ";
        text += display::label(info->chroma);
        if (info->bitDepthLuma != 8) {
            text += ' ';
            text += std::to_string(info->bitDepthLuma);
            text += "-bit";
        }
    }
    text += ' ';
    text += std::to_string(format.width);
    text += 'x';
    text += std::to_string(format.height);
    return text;
}

}  // namespace vellox::display
