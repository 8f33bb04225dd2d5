#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DisplayCore/DisplayCrop.h"
#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VideoCodecKind.h"
#include "DisplayCore/VideoProof.h"
#include "LinkFraming/LinkMagic.h"

namespace vellox::display {

// The iPad's request to start or stop showing a source, 64 bytes on its tablet link. A stop is
// canonical: zero proofs, the main display, the full crop, drawing quality and no HiDPI.
class DisplayRequest {
public:
    enum class Op : uint8_t { start = 1, stop = 2 };

    static constexpr uint32_t magic = framing::LinkMagics::displayRequest;
    static constexpr uint8_t version = 2;
    static constexpr std::size_t byteCount = 64;
    static constexpr int64_t minSide = 64;
    static constexpr int64_t maxSide = 8192;

    // Nothing for session 0 or a maxSize side outside 64...8,192. A stop drops the given proofs,
    // source, crop, quality and HiDPI for the canonical ones; a start keeps HiDPI only for the
    // virtual display. The proofs are not examined.
    static std::optional<DisplayRequest> make(Op op, VideoCodecKind codec, PixelSize maxSize,
                                              uint32_t session, VideoProofs proofs,
                                              DisplaySource source, DisplayCrop crop,
                                              DisplayQuality quality, bool hiDPI);
    static std::optional<DisplayRequest>
    start(uint32_t session, PixelSize maxSize, VideoProofs proofs, VideoCodecKind codec,
          DisplaySource source, DisplayCrop crop = DisplayCrop::full(),
          DisplayQuality quality = DisplayQuality::drawing, bool hiDPI = false);
    // A canonical stop with H.264 and 1920 x 1080; nothing for session 0.
    static std::optional<DisplayRequest> stop(uint32_t session);

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) {
        return framing::hasLinkMagic(bytes, magic);
    }
    // Nothing unless the bytes are exactly one well-formed request.
    static std::optional<DisplayRequest> decode(std::span<const uint8_t> bytes);

    Op op() const { return op_; }
    VideoCodecKind codec() const { return codec_; }
    PixelSize maxSize() const { return maxSize_; }
    uint32_t session() const { return session_; }
    const VideoProofs& proofs() const { return proofs_; }
    const DisplaySource& source() const { return source_; }
    const DisplayCrop& crop() const { return crop_; }
    DisplayQuality quality() const { return quality_; }
    bool hiDPI() const { return hiDPI_; }

    bool operator==(const DisplayRequest&) const = default;

private:
    DisplayRequest(Op op, VideoCodecKind codec, PixelSize maxSize, uint32_t session,
                   VideoProofs proofs, DisplaySource source, DisplayCrop crop,
                   DisplayQuality quality, bool hiDPI)
        : op_(op), codec_(codec), maxSize_(maxSize), session_(session), proofs_(proofs),
          source_(source), crop_(crop), quality_(quality), hiDPI_(hiDPI) {}

    Op op_;
    VideoCodecKind codec_;
    PixelSize maxSize_;
    uint32_t session_;
    VideoProofs proofs_;
    DisplaySource source_;
    DisplayCrop crop_;
    DisplayQuality quality_;
    bool hiDPI_;
};

}  // namespace vellox::display
