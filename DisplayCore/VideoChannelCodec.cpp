/*
 * Turns video-channel messages into bytes and back. Outgoing, encode() measures the payload,
 * writes a header carrying that size and then the fields. Incoming, decodeHeader() checks the
 * fixed part and bounds the length by kind, and decodePayload() hands the rest to the reader for
 * that kind; decode() joins both steps for messages that may be neither hello nor sealed. Fields
 * carry no tags, so readers and writers must agree on their order and width.
 */
#include "DisplayCore/VideoChannelCodec.h"

#include <limits>
#include <string_view>

#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::display {

using protocol::LatencySummary;
using protocol::WireReader;
using protocol::WireWriter;

namespace {

// Reads through the shared wire reader, but checks the room first so that a short field is the
// channel's own truncated(<name>) and the reader itself never throws.
class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> bytes) : reader(bytes) {}

    // In these four reads the comma operator finishes need() before the wire reader runs. With 3
    // bytes left, u32("count") throws truncated("count"); in the other order the wire reader would
    // meet the short input first.
    uint8_t u8(std::string_view name) { return need(1, name), reader.readU8(name); }
    uint16_t u16(std::string_view name) { return need(2, name), reader.readU16(name); }
    uint32_t u32(std::string_view name) { return need(4, name), reader.readU32(name); }
    uint64_t u64(std::string_view name) { return need(8, name), reader.readU64(name); }
    std::span<const uint8_t> take(std::size_t count, std::string_view name) {
        need(count, name);
        return reader.take(static_cast<int64_t>(count), name);
    }
    std::size_t remaining() const { return reader.remaining(); }

    // Called after the last field, so that surplus bytes are an error rather than ignored.
    // readSlice() and readSealed() don't need it, because their last take() uses up whatever is
    // left.
    void finish() const {
        if (reader.remaining() != 0)
            throw VideoChannelError(
                VideoChannelError::TrailingBytes{static_cast<int64_t>(reader.remaining())});
    }

private:
    void need(std::size_t count, std::string_view name) const {
        if (reader.remaining() < count) throw VideoChannelError::truncated(std::string(name));
    }

    WireReader reader;
};

std::vector<uint8_t> toVector(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

VideoHello readHello(FieldReader& in) {
    VideoHello hello;
    const uint8_t role = in.u8("role");
    // Tested here rather than with videoPeerFromRaw(), which would let 0 (either) through; a hello
    // has to name one side.
    if (role != 1 && role != 2) throw VideoChannelError::invalid("hello role");
    hello.role = static_cast<VideoPeer>(role);
    hello.minVersion = in.u8("minVersion");
    hello.maxVersion = in.u8("maxVersion");
    const uint8_t capabilities = in.u8("capabilities");
    // The version range must not be inverted, and a peer that stops at version 2 must leave the
    // capabilities byte zero. A range of 2 to 2 with capabilities 1 is refused, while 2 to 3 with
    // the same byte goes on to the mask below.
    if (hello.maxVersion < hello.minVersion || (hello.maxVersion <= 2 && capabilities != 0))
        throw VideoChannelError::invalid("hello");
    // Later versions may define more bits; only the ones we know are taken in.
    if (hello.maxVersion >= 3)
        hello.capabilities.rawValue = capabilities & VideoDecodeCapabilities::hevc444Bit;
    const auto proof = in.take(VideoProof::byteCount, "proof");
    // take() has delivered exactly byteCount bytes or thrown, so the result of make() is
    // dereferenced without a test.
    hello.proof = *VideoProof::make(proof);
    in.finish();
    return hello;
}

StreamFormat readStreamFormat(FieldReader& in) {
    StreamFormat format;
    const auto codec = videoCodecKindFromRaw(in.u8("codec"));
    if (!codec) throw VideoChannelError::invalid("codec");
    format.codec = *codec;
    format.framesPerSecond = in.u8("fps");
    format.width = in.u16("width");
    format.height = in.u16("height");
    const uint8_t count = in.u8("parameterSetCount");
    if (in.u8("reserved") != 0) throw VideoChannelError::invalid("reserved");
    // Must come before the reserve and the loop, which rely on count being 1 to 4.
    if (count < 1 || count > VideoChannel::maxParameterSets)
        throw VideoChannelError::invalid("parameter set count " + std::to_string(count));
    format.parameterSets.reserve(count);
    for (uint8_t i = 0; i < count; ++i) {
        // Each set is a two-byte length followed by its bytes. Four sets of 1,024 bytes give 8 + 4
        // * (2 + 1024) = 4,112, exactly the payload limit for this kind.
        const uint16_t length = in.u16("parameterSetLength");
        if (length < 1 || length > VideoChannel::maxParameterSetBytes)
            throw VideoChannelError::invalid("parameter set size");
        format.parameterSets.push_back(toVector(in.take(length, "parameterSet")));
    }
    // Tested only after the sets are read, so a message with both a zero width and a cut-off set
    // reports the truncation. The frame rate is taken as sent, 0 included.
    if (format.width == 0 || format.height == 0) throw VideoChannelError::invalid("stream format");
    in.finish();
    return format;
}

VideoSlice readSlice(FieldReader& in) {
    VideoSlice slice;
    slice.frameID = in.u32("frameID");
    const uint8_t flags = in.u8("flags");
    const uint8_t reserved = in.u8("reserved");
    // Only the lowest flag bit is in use: 1 marks a keyframe, 0 any other frame, and 2 or more is
    // refused.
    if (flags > 1 || reserved != 0) throw VideoChannelError::invalid("slice flags");
    slice.isKeyframe = flags == 1;
    slice.sliceIndex = in.u16("sliceIndex");
    slice.sliceCount = in.u16("sliceCount");
    if (in.u16("reserved") != 0) throw VideoChannelError::invalid("reserved");
    slice.frameBytes = in.u32("frameBytes");
    slice.captureTime = in.u64("captureTime");
    slice.encodeStart = in.u64("encodeStart");
    slice.encodeEnd = in.u64("encodeEnd");
    slice.sendTime = in.u64("sendTime");
    // The data has no length field; everything behind the 48 fixed bytes belongs to it. A payload
    // of 1,048 bytes carries 1,000 data bytes, and one of 48 bytes carries none, which validate()
    // then refuses.
    slice.data = toVector(in.take(in.remaining(), "sliceData"));
    VideoSlice::validate(slice.sliceIndex, slice.sliceCount, slice.frameBytes, slice.data.size());
    return slice;
}

ReceiverReport readReport(FieldReader& in) {
    ReceiverReport report;
    report.windowNanos = in.u64("windowNanos");
    report.framesPresented = in.u32("framesPresented");
    report.framesIncomplete = in.u32("framesIncomplete");
    report.framesDiscardedAwaitingKeyframe = in.u32("framesDiscarded");
    report.framesSkippedByPresenter = in.u32("framesSkipped");
    report.decodeErrors = in.u32("decodeErrors");
    report.keyframesReceived = in.u32("keyframesReceived");
    report.keyframeRequests = in.u32("keyframeRequests");
    report.framesUnmeasured = in.u32("framesUnmeasured");
    report.offsetUncertainty = in.u64("offsetUncertainty");
    // Rows carry no stage tag, so the order of allFrameStages is part of the format and must be
    // the same on both sides. A row takes 4 + 3 * 8 = 28 bytes; six of them behind the 48 fixed
    // bytes make the 216 of a report.
    for (FrameStage stage : allFrameStages) {
        const uint32_t count = in.u32("count");
        const uint64_t p50 = in.u64("p50");
        const uint64_t p95 = in.u64("p95");
        const uint64_t max = in.u64("max");
        try {
            // Built before count is looked at, so a row with count 0 goes through the constructor
            // as well. Such a row is then left out of the map, and the writer fills the gap with
            // LatencySummary::empty().
            const LatencySummary summary(count, p50, p95, max);
            if (count != 0) report.stages.emplace(stage, summary);
        } catch (const protocol::WireError&) {
            // Translated so that callers which catch only VideoChannelError, such as the session
            // reader, also see a bad summary.
            throw VideoChannelError::invalid("summary");
        }
    }
    in.finish();
    return report;
}

SealedMessage readSealed(FieldReader& in) {
    SealedMessage sealed;
    sealed.counter = in.u64("counter");
    constexpr std::size_t tagBytes = 16;
    // Guards the unsigned subtraction in the next step, which would wrap to a huge count with
    // fewer than 16 bytes left. With exactly 16 left, the ciphertext is empty and the message is
    // still accepted.
    if (in.remaining() < tagBytes) throw VideoChannelError::truncated("sealed");
    sealed.ciphertext = toVector(in.take(in.remaining() - tagBytes, "ciphertext"));
    sealed.tag = toVector(in.take(tagBytes, "tag"));
    return sealed;
}

// Writes 2 + 1 + 1 + 4 = 8 bytes. decodeHeader() reads the same fields at fixed offsets 0, 2, 3
// and 4, so a change here needs one there too.
void writeHeader(WireWriter& out, VideoMessageKind kind, std::size_t payloadBytes) {
    out.writeBytes(VideoChannel::magic, "magic");
    out.writeU8(VideoChannel::version, "version");
    out.writeU8(static_cast<uint8_t>(kind), "kind");
    out.writeU32(static_cast<uint32_t>(payloadBytes), "length");
}

// Gives the payload size that goes into the header before any field is written. Each result must
// equal what WritePayload writes for the same type, or the receiver would cut the stream in the
// wrong place. A pong, for example, is one 4-byte id and three 8-byte times, 4 + 24 = 28. A field
// added to a writer has to be added here and to maxPayloadBytes() as well.
struct PayloadSize {
    std::size_t operator()(const VideoHello&) const { return 20; }
    std::size_t operator()(const StreamFormat& f) const {
        std::size_t size = 8;
        for (const auto& set : f.parameterSets)
            size += 2 + set.size();
        return size;
    }
    std::size_t operator()(const VideoSlice& s) const {
        return VideoChannel::sliceFieldBytes + s.data.size();
    }
    std::size_t operator()(const ClockPing&) const { return 12; }
    std::size_t operator()(const ClockPong&) const { return 28; }
    std::size_t operator()(const KeyframeRequest&) const { return 5; }
    std::size_t operator()(const ReceiverReport&) const { return 216; }
    std::size_t operator()(const SealedMessage& s) const {
        return 8 + s.ciphertext.size() + s.tag.size();
    }
};

struct WritePayload {
    WireWriter& out;

    void operator()(const VideoHello& h) const {
        out.writeU8(static_cast<uint8_t>(h.role), "role");
        out.writeU8(h.minVersion, "minVersion");
        out.writeU8(h.maxVersion, "maxVersion");
        // A version 2 hello must carry 0 here, because readHello() refuses anything else for it.
        out.writeU8(h.maxVersion >= 3 ? h.capabilities.rawValue : 0, "capabilities");
        out.writeBytes(h.proof.bytes, "proof");
    }
    void operator()(const StreamFormat& f) const {
        out.writeU8(static_cast<uint8_t>(f.codec), "codec");
        out.writeU8(f.framesPerSecond, "fps");
        out.writeU16(f.width, "width");
        out.writeU16(f.height, "height");
        // The narrowing casts here and in the loop lose nothing for a format from make(), which
        // allows at most 4 sets of 1,024 bytes.
        out.writeU8(static_cast<uint8_t>(f.parameterSets.size()), "parameterSetCount");
        out.writeU8(0, "reserved");
        for (const auto& set : f.parameterSets) {
            out.writeU16(static_cast<uint16_t>(set.size()), "parameterSetLength");
            out.writeBytes(set, "parameterSet");
        }
    }
    void operator()(const VideoSlice& s) const {
        out.writeU32(s.frameID, "frameID");
        out.writeU8(s.isKeyframe ? 1 : 0, "flags");
        out.writeU8(0, "reserved");
        out.writeU16(s.sliceIndex, "sliceIndex");
        out.writeU16(s.sliceCount, "sliceCount");
        out.writeU16(0, "reserved");
        out.writeU32(s.frameBytes, "frameBytes");
        out.writeU64(s.captureTime, "captureTime");
        out.writeU64(s.encodeStart, "encodeStart");
        out.writeU64(s.encodeEnd, "encodeEnd");
        out.writeU64(s.sendTime, "sendTime");
        out.writeBytes(s.data, "sliceData");
    }
    void operator()(const ClockPing& p) const {
        out.writeU32(p.id, "id");
        out.writeU64(p.sentAt, "sentAt");
    }
    void operator()(const ClockPong& p) const {
        out.writeU32(p.id, "id");
        out.writeU64(p.pingSentAt, "pingSentAt");
        out.writeU64(p.pingReceivedAt, "pingReceivedAt");
        out.writeU64(p.pongSentAt, "pongSentAt");
    }
    void operator()(const KeyframeRequest& k) const {
        out.writeU8(static_cast<uint8_t>(k.reason), "reason");
        out.writeU32(k.lastGoodFrameID, "lastGoodFrameID");
    }
    void operator()(const ReceiverReport& r) const {
        out.writeU64(r.windowNanos, "windowNanos");
        out.writeU32(r.framesPresented, "framesPresented");
        out.writeU32(r.framesIncomplete, "framesIncomplete");
        out.writeU32(r.framesDiscardedAwaitingKeyframe, "framesDiscarded");
        out.writeU32(r.framesSkippedByPresenter, "framesSkipped");
        out.writeU32(r.decodeErrors, "decodeErrors");
        out.writeU32(r.keyframesReceived, "keyframesReceived");
        out.writeU32(r.keyframeRequests, "keyframeRequests");
        out.writeU32(r.framesUnmeasured, "framesUnmeasured");
        out.writeU64(r.offsetUncertainty, "offsetUncertainty");
        for (FrameStage stage : allFrameStages) {
            const auto found = r.stages.find(stage);
            // A stage without samples is still written, as an empty summary, so that the following
            // rows stay at their fixed places.
            const LatencySummary summary =
                found == r.stages.end() ? LatencySummary::empty() : found->second;
            out.writeU32(summary.count(), "count");
            out.writeU64(summary.p50(), "p50");
            out.writeU64(summary.p95(), "p95");
            out.writeU64(summary.max(), "max");
        }
    }
    void operator()(const SealedMessage& s) const {
        out.writeU64(s.counter, "counter");
        out.writeBytes(s.ciphertext, "ciphertext");
        out.writeBytes(s.tag, "tag");
    }
};

}  // namespace

// Offers versions 2 to 3 and claims no decode capabilities, as the Mac is the side that sends
// video.
VideoHello VideoHello::mac(const VideoProof& proof) {
    return {VideoPeer::mac, 2, VideoChannel::maxHelloVersion, proof,
            VideoDecodeCapabilities::none()};
}

// Fits the iPad's hello to the Mac's. If the Mac reaches version 3, the answer offers 2 to 3 with
// the known capability bits; if it stops at 2, the answer is 2 to 2 with none, so the capabilities
// byte stays zero as that version demands.
VideoHello VideoHello::answer(const VideoHello& to, const VideoProof& proof,
                              VideoDecodeCapabilities capabilities) {
    if (to.maxVersion > 2) {
        // Masked with the same bit that readHello() keeps, so bits unknown to this code are not
        // announced.
        const VideoDecodeCapabilities known{
            static_cast<uint8_t>(capabilities.rawValue & VideoDecodeCapabilities::hevc444Bit)};
        return {VideoPeer::iPad, 2, VideoChannel::maxHelloVersion, proof, known};
    }
    return {VideoPeer::iPad, 2, 2, proof, VideoDecodeCapabilities::none()};
}

// Applies the limits of readStreamFormat() on the sending side, so a format built here is one the
// reader accepts. Throws before anything is moved from parameterSets.
StreamFormat StreamFormat::make(VideoCodecKind codec, uint16_t width, uint16_t height,
                                uint8_t framesPerSecond,
                                std::vector<std::vector<uint8_t>> parameterSets) {
    if (width == 0 || height == 0) throw VideoChannelError::invalid("zero dimension");
    if (parameterSets.empty() || parameterSets.size() > VideoChannel::maxParameterSets)
        throw VideoChannelError::invalid("parameter set count " +
                                         std::to_string(parameterSets.size()));
    for (const auto& set : parameterSets) {
        if (set.empty() || set.size() > VideoChannel::maxParameterSetBytes)
            throw VideoChannelError::invalid("parameter set size");
    }
    return {codec, width, height, framesPerSecond, std::move(parameterSets)};
}

// Shared by make() and readSlice(), which keeps both directions under one set of rules. It judges
// a slice alone: whether the slices of a frame add up to frameBytes can't be seen here.
void VideoSlice::validate(uint16_t sliceIndex, uint16_t sliceCount, uint32_t frameBytes,
                          std::size_t dataBytes) {
    // The index counts from 0, so slice 2 of 2 is refused as "slice index 2/2" and 1/2 is the last
    // valid one. The limits fit together: 128 slices of 32,768 bytes make 4,194,304, the largest
    // frame.
    if (sliceCount < 1 || sliceCount > VideoChannel::maxSlices || sliceIndex >= sliceCount)
        throw VideoChannelError::invalid("slice index " + std::to_string(sliceIndex) + "/" +
                                         std::to_string(sliceCount));
    if (dataBytes < 1 || dataBytes > VideoChannel::maxSliceBytes)
        throw VideoChannelError::invalid("slice data " + std::to_string(dataBytes) + " bytes");
    if (frameBytes < 1 || frameBytes > VideoChannel::maxFrameBytes || frameBytes < dataBytes)
        throw VideoChannelError::invalid("frame size " + std::to_string(frameBytes));
}

VideoSlice VideoSlice::make(uint32_t frameID, bool isKeyframe, uint16_t sliceIndex,
                            uint16_t sliceCount, uint32_t frameBytes, uint64_t captureTime,
                            uint64_t encodeStart, uint64_t encodeEnd, uint64_t sendTime,
                            std::vector<uint8_t> data) {
    // Has to run before data is moved into the result, since it needs the size.
    validate(sliceIndex, sliceCount, frameBytes, data.size());
    return {frameID,     isKeyframe,  sliceIndex, sliceCount, frameBytes,
            captureTime, encodeStart, encodeEnd,  sendTime,   std::move(data)};
}

std::vector<uint8_t> VideoMessage::encoded() const {
    return VideoChannelCodec::encode(*this);
}

namespace VideoChannelCodec {

std::vector<uint8_t> encode(const VideoMessage& message) {
    // Measured first because the length stands in front of the payload. Nothing is range-checked
    // in encode(); the narrowing casts in the writers rely on a message already within the
    // channel's limits.
    const std::size_t payloadBytes = std::visit(PayloadSize{}, message.value);
    WireWriter out(std::numeric_limits<std::size_t>::max());
    out.reserve(VideoChannel::headerBytes + payloadBytes);
    writeHeader(out, message.kind(), payloadBytes);
    std::visit(WritePayload{out}, message.value);
    return std::move(out).takeBytes();
}

// Needs only the first 8 bytes, so a caller can check a message before its payload has arrived.
// The size test comes first because the lines after it index the span directly; it also guarantees
// the four bytes for the length.
Header decodeHeader(std::span<const uint8_t> bytes) {
    if (bytes.size() < VideoChannel::headerBytes) throw VideoChannelError::truncated("header");
    if (bytes[0] != VideoChannel::magic[0] || bytes[1] != VideoChannel::magic[1])
        throw VideoChannelError(VideoChannelError::BadMagic{});
    if (bytes[2] != VideoChannel::version)
        throw VideoChannelError(VideoChannelError::UnsupportedVersion{bytes[2]});
    const auto kind = videoMessageKindFromRaw(bytes[3]);
    if (!kind) throw VideoChannelError(VideoChannelError::UnknownKind{bytes[3]});
    WireReader lengthReader(bytes.subspan(4, 4));
    const uint32_t length = lengthReader.readU32("length");
    // The limit depends on the kind, hence the order of the checks. A slice announcing 32,816
    // bytes passes and 32,817 is refused, without waiting for the data.
    if (length > maxPayloadBytes(*kind))
        throw VideoChannelError(
            VideoChannelError::PayloadTooLarge{*kind, length, maxPayloadBytes(*kind)});
    return {*kind, length};
}

// Expects the payload without its header and takes its size from the span, so the caller must have
// cut it to the announced length. It doesn't check who sent the message; decode() does that before
// it calls here.
VideoMessage decodePayload(VideoMessageKind kind, std::span<const uint8_t> payload) {
    FieldReader in(payload);
    switch (kind) {
    case VideoMessageKind::hello: return {readHello(in)};
    case VideoMessageKind::streamFormat: return {readStreamFormat(in)};
    case VideoMessageKind::videoSlice: return {readSlice(in)};
    case VideoMessageKind::ping: {
        ClockPing ping;
        ping.id = in.u32("id");
        ping.sentAt = in.u64("sentAt");
        in.finish();
        return {ping};
    }
    case VideoMessageKind::pong: {
        ClockPong pong;
        pong.id = in.u32("id");
        pong.pingSentAt = in.u64("pingSentAt");
        pong.pingReceivedAt = in.u64("pingReceivedAt");
        pong.pongSentAt = in.u64("pongSentAt");
        in.finish();
        return {pong};
    }
    case VideoMessageKind::keyframeRequest: {
        KeyframeRequest request;
        const uint8_t reason = in.u8("reason");
        // Checked before the cast, so the enum never holds a reason outside 1 to 3.
        if (reason < 1 || reason > 3) throw VideoChannelError::invalid("reason");
        request.reason = static_cast<KeyframeRequest::Reason>(reason);
        request.lastGoodFrameID = in.u32("lastGoodFrameID");
        in.finish();
        return {request};
    }
    case VideoMessageKind::receiverReport: return {readReport(in)};
    case VideoMessageKind::sealed: return {readSealed(in)};
    }
    // Reached only with a kind value outside the enum, as the switch returns for all eight.
    throw VideoChannelError(VideoChannelError::UnknownKind{static_cast<uint8_t>(kind)});
}

// Decodes one complete message as seen by the side named in local. Hello and sealed are refused
// here, so they have to be read through decodeHeader() and decodePayload(), as the session reader
// does with its hello.
VideoMessage decode(std::span<const uint8_t> bytes, VideoPeer local) {
    const Header header = decodeHeader(bytes);
    if (header.kind == VideoMessageKind::hello) throw VideoChannelError::invalid("nested hello");
    if (header.kind == VideoMessageKind::sealed) throw VideoChannelError::invalid("nested sealed");
    // A kind that only this side may send can't arrive from the other: with local set to iPad, an
    // incoming ping is a wrongSender error. The two kinds open to either side are already gone at
    // this point.
    if (sender(header.kind) == local)
        throw VideoChannelError(VideoChannelError::WrongSender{header.kind});
    // Zero only when the span holds exactly one message. A ping in 20 bytes gives 20 - 8 - 12 = 0,
    // and in 21 bytes it gives 1. The arithmetic is signed because a span shorter than announced
    // makes the difference negative.
    const int64_t extra = static_cast<int64_t>(bytes.size()) -
                          static_cast<int64_t>(VideoChannel::headerBytes) -
                          static_cast<int64_t>(header.length);
    if (extra != 0) throw VideoChannelError(VideoChannelError::TrailingBytes{extra});
    return decodePayload(header.kind, bytes.subspan(VideoChannel::headerBytes));
}

}  // namespace VideoChannelCodec

}  // namespace vellox::display
