/*
 * Carries encoded video in checksummed chunks and the requests for a fresh keyframe. Each class
 * writes its fields in wire order and reads them back in the same order, then hands them to its
 * validating constructor, so a decoded object obeys the same rules as one built locally. Raw codec
 * and reason bytes become enum values only through the FromRaw functions, which give nullopt for
 * unknown numbers.
 */
#include "TabletProtocol/VideoChunk.h"

#include "TabletProtocol/CRC32.h"
#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

namespace {

constexpr uint8_t keyframeFlag = 0x01;

// Shared by the constructor and decode, so both report a bad length as the same case with the same
// allowed range.
[[noreturn]] void badDataLength(int64_t length) {
    throw WireError(WireError::CountOutOfRange{
        "chunkData", length, {1, static_cast<int64_t>(VideoChunk::maxChunkData)}});
}

}  // namespace

std::optional<VideoCodec> videoCodecFromRaw(uint8_t raw) {
    if (raw != 1) return std::nullopt;
    return VideoCodec::h264;
}

VideoChunk::VideoChunk(uint32_t frameID, uint16_t chunkIndex, uint16_t chunkCount,
                       MonotonicInstant presentationTime, bool isKeyframe, VideoCodec codec,
                       std::vector<uint8_t> data)
    : frameID_(frameID), chunkIndex_(chunkIndex), chunkCount_(chunkCount),
      presentationTime_(presentationTime), isKeyframe_(isKeyframe), codec_(codec),
      data_(std::move(data)) {
    if (chunkCount < 1 || chunkCount > maxChunkCount || chunkIndex >= chunkCount)
        throw WireError(WireError::ValueOutOfRange{"chunkIndex"});
    // Tests the member, because the data parameter has already been moved from by the initializer
    // list.
    if (data_.empty() || data_.size() > maxChunkData)
        badDataLength(static_cast<int64_t>(data_.size()));
}

void VideoChunk::encode(WireWriter& writer) const {
    writer.writeU32(frameID_, "u32");
    writer.writeU16(chunkIndex_, "u16");
    writer.writeU16(chunkCount_, "u16");
    writer.writeU64(presentationTime_.nanoseconds, "u64");
    writer.writeU8(isKeyframe_ ? keyframeFlag : 0, "u8");
    writer.writeU8(static_cast<uint8_t>(codec_), "u8");
    // Covers the data bytes only, so a damaged frameID or index is not caught by this checksum.
    writer.writeU32(CRC32::checksum(data_), "u32");
    // The cast loses nothing: the constructor limits the data to 1136 bytes.
    writer.writeU16(static_cast<uint16_t>(data_.size()), "u16");
    writer.writeBytes(data_, "chunkData");
}

VideoChunk VideoChunk::decode(WireReader& reader) {
    const uint32_t frameID = reader.readU32("frameID");
    const uint16_t index = reader.readU16("chunkIndex");
    const uint16_t count = reader.readU16("chunkCount");
    const MonotonicInstant presentation{reader.readU64("presentationTime")};
    const uint8_t flags = reader.readU8("videoFlags");
    // Refuses a byte with any bit set besides the lowest, for example 2 or 3, and leaves only 0
    // and 1 for the keyframe test below.
    if (flags > keyframeFlag) throw WireError(WireError::UnknownEnumValue{"videoFlags", flags});
    const VideoCodec codec = reader.readEnum("codec", videoCodecFromRaw);
    const uint32_t crc = reader.readU32("crc32");
    const uint16_t length = reader.readU16("chunkLength");
    // Judged before the bytes are taken, so a length of 2000 is reported as a count error even
    // when the input is also too short for it.
    if (length < 1 || length > maxChunkData) badDataLength(length);
    const auto data = reader.take(length, "chunkData");
    const uint32_t actual = CRC32::checksum(data);
    if (actual != crc) throw WireError(WireError::ChecksumMismatch{crc, actual});
    // Copies the bytes out of the reader's view into the chunk's own vector. The constructor then
    // checks index against count, for example refusing index 4 of 4.
    return VideoChunk(frameID, index, count, presentation, flags == keyframeFlag, codec,
                      std::vector<uint8_t>(data.begin(), data.end()));
}

std::optional<KeyframeRequestReason> keyframeRequestReasonFromRaw(uint8_t raw) {
    // The range test must come before the cast, which would accept any number. It relies on the
    // reasons being numbered 1 to 3 without gaps, so a new reason needs the upper bound raised.
    if (raw < 1 || raw > 3) return std::nullopt;
    return static_cast<KeyframeRequestReason>(raw);
}

VideoKeyframeRequest::VideoKeyframeRequest(uint32_t requestID, uint32_t lastCompleteFrameID,
                                           KeyframeRequestReason reason)
    : requestID_(requestID), lastCompleteFrameID_(lastCompleteFrameID), reason_(reason) {
    if (requestID == 0) throw WireError(WireError::ValueOutOfRange{"requestID"});
}

void VideoKeyframeRequest::encode(WireWriter& writer) const {
    writer.writeU32(requestID_, "u32");
    writer.writeU32(lastCompleteFrameID_, "u32");
    writer.writeU8(static_cast<uint8_t>(reason_), "u8");
}

VideoKeyframeRequest VideoKeyframeRequest::decode(WireReader& reader) {
    const uint32_t requestID = reader.readU32("requestID");
    const uint32_t lastComplete = reader.readU32("lastCompleteFrameID");
    const KeyframeRequestReason reason = reader.readEnum("reason", keyframeRequestReasonFromRaw);
    // A zero requestID is refused here by the constructor, after the reason was read, so an
    // unknown reason is the error reported when both are wrong.
    return VideoKeyframeRequest(requestID, lastComplete, reason);
}

}  // namespace vellox::protocol
