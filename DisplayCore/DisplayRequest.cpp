/*
 * Builds, encodes and decodes the fixed 64-byte display request. start and stop both go through
 * make, which checks the session and size and normalises the fields that depend on the operation
 * or source, so encode can write the members as they are. decode is stricter: it refuses what make
 * would have normalised, rather than correcting it. The offsets read in decode must stay in step
 * with the order of writes in encode.
 */
#include "DisplayCore/DisplayRequest.h"

#include "LinkFraming/LinkBytes.h"

namespace vellox::display {

namespace {

bool sideInRange(int64_t side) {
    return side >= DisplayRequest::minSide && side <= DisplayRequest::maxSide;
}

}  // namespace

std::optional<DisplayRequest> DisplayRequest::make(Op op, VideoCodecKind codec, PixelSize maxSize,
                                                   uint32_t session, VideoProofs proofs,
                                                   DisplaySource source, DisplayCrop crop,
                                                   DisplayQuality quality, bool hiDPI) {
    if (session == 0 || !sideInRange(maxSize.width) || !sideInRange(maxSize.height))
        return std::nullopt;
    // The codec and size are kept, and the size has passed the same check as for a start; the
    // other fields take the only values decode accepts in a stop.
    if (op == Op::stop)
        return DisplayRequest(op, codec, maxSize, session, VideoProofs::zero(),
                              DisplaySource::mainDisplay(), DisplayCrop::full(),
                              DisplayQuality::drawing, false);
    // decode refuses a HiDPI flag on any source but the virtual display, so a start for a window
    // with hiDPI true is stored with false instead of encoding to a refused message.
    const bool keepHiDPI = hiDPI && source.which() == DisplaySource::Case::virtualDisplay;
    return DisplayRequest(op, codec, maxSize, session, proofs, source, crop, quality, keepHiDPI);
}

std::optional<DisplayRequest> DisplayRequest::start(uint32_t session, PixelSize maxSize,
                                                    VideoProofs proofs, VideoCodecKind codec,
                                                    DisplaySource source, DisplayCrop crop,
                                                    DisplayQuality quality, bool hiDPI) {
    return make(Op::start, codec, maxSize, session, proofs, source, crop, quality, hiDPI);
}

std::optional<DisplayRequest> DisplayRequest::stop(uint32_t session) {
    // A stop still carries a codec and a size on the wire. 1920 and 1080 both lie within 64 to
    // 8,192, which leaves session 0 as the only cause of failure.
    return make(Op::stop, VideoCodecKind::h264, {1920, 1080}, session, VideoProofs::zero(),
                DisplaySource::mainDisplay(), DisplayCrop::full(), DisplayQuality::drawing, false);
}

std::vector<uint8_t> DisplayRequest::encode() const {
    using namespace framing::bytes;
    std::vector<uint8_t> out;
    out.reserve(byteCount);
    framing::appendLinkMagic(out, magic);
    out.push_back(version);
    out.push_back(static_cast<uint8_t>(op_));
    out.push_back(static_cast<uint8_t>(codec_));
    out.push_back(static_cast<uint8_t>(quality_));
    // With maxSide at 8,192 each side fits in 16 bits and the cast loses nothing; a limit above
    // 65,535 would need a wider field.
    appendU16(out, static_cast<uint16_t>(maxSize_.width));
    appendU16(out, static_cast<uint16_t>(maxSize_.height));
    appendU32(out, session_);
    out.insert(out.end(), proofs_.mac.bytes.begin(), proofs_.mac.bytes.end());
    out.insert(out.end(), proofs_.iPad.bytes.begin(), proofs_.iPad.bytes.end());
    out.push_back(source_.kind());
    out.push_back(hiDPI_ ? 1 : 0);
    // Fills bytes 50 and 51, which decode requires to be zero, and so puts the source id at offset
    // 52.
    appendU16(out, 0);
    appendU32(out, source_.id());
    appendU16(out, crop_.x());
    appendU16(out, crop_.y());
    appendU16(out, crop_.width());
    appendU16(out, crop_.height());
    return out;
}

std::optional<DisplayRequest> DisplayRequest::decode(std::span<const uint8_t> bytes) {
    using namespace framing::bytes;
    // The exact length is settled first because the direct indexing below has no bounds checks of
    // its own.
    if (bytes.size() != byteCount || !framing::hasLinkHeader(bytes, magic, version))
        return std::nullopt;
    const uint8_t hiDPIByte = bytes[49];
    if (hiDPIByte > 1 || bytes[50] != 0 || bytes[51] != 0) return std::nullopt;
    const uint8_t opByte = bytes[5];
    if (opByte != 1 && opByte != 2) return std::nullopt;
    const auto codec = videoCodecKindFromRaw(bytes[6]);
    const auto quality = displayQualityFromRaw(bytes[7]);
    if (!codec || !quality) return std::nullopt;
    const auto source = DisplaySource::make(bytes[48], readU32(bytes, 52));
    if (!source) return std::nullopt;
    const auto crop = DisplayCrop::read(bytes, 56);
    if (!crop) return std::nullopt;
    const bool isVirtual = source->which() == DisplaySource::Case::virtualDisplay;
    if (hiDPIByte == 1 && !isVirtual) return std::nullopt;

    const auto op = static_cast<Op>(opByte);
    VideoProofs proofs;
    proofs.mac = *VideoProof::make(bytes.subspan(16, VideoProof::byteCount));
    proofs.iPad = *VideoProof::make(bytes.subspan(32, VideoProof::byteCount));
    // A start needs two nonzero proofs that differ from each other. make does not check this, so a
    // start built with zero proofs encodes but is refused here.
    if (op == Op::start) {
        // Non-short-circuiting so every comparison runs in full.
        const bool macZero = proofs.mac.isZero();
        const bool iPadZero = proofs.iPad.isZero();
        const bool same = proofs.mac == proofs.iPad;
        if (macZero | iPadZero | same) return std::nullopt;
    } else {
        if (!proofs.mac.isZero() || !proofs.iPad.isZero() ||
            source->which() != DisplaySource::Case::mainDisplay || !crop->isFull() ||
            bytes[7] != 0 || hiDPIByte != 0)
            return std::nullopt;
    }
    const uint32_t session = readU32(bytes, 12);
    const PixelSize maxSize{readU16(bytes, 8), readU16(bytes, 10)};
    if (session == 0 || !sideInRange(maxSize.width) || !sideInRange(maxSize.height))
        return std::nullopt;
    return DisplayRequest(op, *codec, maxSize, session, proofs, *source, *crop, *quality,
                          hiDPIByte == 1 && op == Op::start);
}

}  // namespace vellox::display
