/*
 * Pins down the byte layout of the video channel and the error that each malformed input must
 * raise. Small helpers build headers, payloads and one sample message per kind; the tests push
 * these through the codec, the throwing factories, the whole-message reader and then the stream
 * deframer and splitter. Errors are compared as values, so a moved limit or a changed order of
 * checks shows up as a different error and not merely as a throw. Several tests pick samples by
 * position, which makes the order of the sample list part of their meaning.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "DisplayCore/VideoChannelDeframer.h"

namespace vellox::display {

// Googletest finds PrintTo by argument-dependent lookup, which does not search an unnamed
// namespace, so this has to stay outside the one below for failed comparisons to print the error
// text.
void PrintTo(const VideoChannelError& error, std::ostream* out) {
    *out << error.what();
}

namespace {

using protocol::LatencySummary;
using Bytes = std::vector<uint8_t>;

// Builds the 8 header bytes by hand, without the codec, so an encoding mistake cannot cancel out a
// decoding one. The length is little-endian: 32817 is 0x8031 and goes out as 31 80 00 00. Nothing
// checks it against a payload, which lets tests declare lengths that are wrong on purpose.
Bytes header(uint8_t kind, uint32_t length, uint8_t version = 2) {
    return {'V',
            'V',
            version,
            kind,
            static_cast<uint8_t>(length),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24)};
}

// Takes the head by value, so the caller's buffer stays as it was. The length field inside a
// header is not adjusted; the caller must already have declared the right size.
Bytes withPayload(Bytes head, const Bytes& payload) {
    head.insert(head.end(), payload.begin(), payload.end());
    return head;
}

// Runs the call and hands back the error it threw, so tests can compare the exact kind and its
// fields. Other exception types pass through to googletest.
VideoChannelError errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const VideoChannelError& error) {
        return error;
    }
    // The failure is recorded without stopping the test, so a value must still be returned. A test
    // that expects BadMagic fails all the same when nothing was thrown, because of this record.
    ADD_FAILURE() << "no error";
    return VideoChannelError(VideoChannelError::BadMagic{});
}

// Slice 1 of 3, so that changing only the index byte to 3 gives the out-of-range "3/3" used
// further down. The frame size of 70000 covers the whole frame and may therefore exceed the 1200
// bytes carried here.
VideoSlice sampleSlice() {
    return VideoSlice::make(7, true, 1, 3, 70000, 10, 20, 30, 40, Bytes(1200, 0xAB));
}

// The order is relied on: the size table matches it entry by entry, and other tests take [0] as
// the hello, [1] as the format, [3] as the ping and [7] as the sealed message. Inserting a kind in
// the middle shifts them.
std::vector<VideoMessage> everyKind() {
    ReceiverReport report;
    report.windowNanos = 1'000'000'000;
    report.framesPresented = 60;
    report.framesUnmeasured = 2;
    report.offsetUncertainty = 900;
    // Only two stages are filled, so the round trip also covers stages that are left out and must
    // still occupy their place in the fixed-size report.
    report.stages.emplace(FrameStage::transport, LatencySummary(12, 100, 200, 300));
    report.stages.emplace(FrameStage::captureToGlass, LatencySummary(1, 5, 5, 5));
    return {
        {VideoHello::mac(*VideoProof::make(Bytes(16, 3)))},
        {StreamFormat::make(VideoCodecKind::hevc, 1920, 1080, 60,
                            {Bytes{0x40, 1}, Bytes{0x42, 1, 2}})},
        {sampleSlice()},
        {ClockPing{9, 123456789}},
        {ClockPong{9, 123456789, 5, 6}},
        {KeyframeRequest{KeyframeRequest::Reason::frameLost, 41}},
        {report},
        {SealedMessage{5, Bytes(10, 1), Bytes(16, 2)}},
    };
}

TEST(VideoChannelTest, LimitsFollowTheKinds) {
    // The limits nest. A slice payload is at most 48 + 32768 = 32816 bytes, its whole message
    // 32824, and sealing adds an 8-byte counter and a 16-byte tag: 32848. One more 8-byte header
    // gives the 32856 below.
    EXPECT_EQ(maxPayloadBytes(VideoMessageKind::sealed), 32848u);
    EXPECT_EQ(VideoChannel::maxMessageBytes, 32856u);
    EXPECT_EQ(sender(VideoMessageKind::videoSlice), VideoPeer::mac);
    EXPECT_EQ(sender(VideoMessageKind::receiverReport), VideoPeer::iPad);
}

TEST(VideoChannelTest, EveryKindRoundTripsWithItsWireSize) {
    // Payload sizes without the header. The format has 8 fixed bytes, then a 2-byte length before
    // each parameter set: 8 + (2 + 2) + (2 + 3) = 17. The sealed message is counter, 10 bytes of
    // ciphertext and tag.
    const std::size_t sizes[] = {20, 8 + 2 + 2 + 2 + 3, 48 + 1200, 12, 28, 5, 216, 8 + 10 + 16};
    const auto messages = everyKind();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(name(messages[i].kind()));
        const Bytes bytes = messages[i].encoded();
        // Has to be an ASSERT: the subspan(8) further down is undefined on a buffer shorter than
        // the header.
        ASSERT_EQ(bytes.size(), 8 + sizes[i]);
        const auto head = VideoChannelCodec::decodeHeader(bytes);
        EXPECT_EQ(head.kind, messages[i].kind());
        EXPECT_EQ(head.length, sizes[i]);
        EXPECT_EQ(VideoChannelCodec::decodePayload(head.kind, std::span(bytes).subspan(8)),
                  messages[i]);
    }
}

TEST(VideoChannelTest, HeaderRefusalsInOrder) {
    struct Case {
        Bytes bytes;
        VideoChannelError expected;
    };
    // The second entry is wrong in magic, version and kind at once and must report the magic,
    // which fixes that check as the first of the three. Kinds 0 and 9 lie just outside the valid
    // range, and the last two lengths are one byte above the limit of their kind.
    const Case cases[] = {
        {Bytes{'V', 'V', 2, 1, 0, 0, 0}, VideoChannelError::truncated("header")},
        {Bytes{'V', 'W', 9, 9, 0, 0, 0, 0}, {VideoChannelError::BadMagic{}}},
        {header(1, 20, 3), {VideoChannelError::UnsupportedVersion{3}}},
        {header(0, 0), {VideoChannelError::UnknownKind{0}}},
        {header(9, 0), {VideoChannelError::UnknownKind{9}}},
        {header(3, 32817),
         {VideoChannelError::PayloadTooLarge{VideoMessageKind::videoSlice, 32817, 32816}}},
        {header(1, 21), {VideoChannelError::PayloadTooLarge{VideoMessageKind::hello, 21, 20}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { VideoChannelCodec::decodeHeader(c.bytes); }), c.expected)
            << c.expected.what();
    }
    // A length exactly at the limit is accepted, and eight bytes are enough: the header is judged
    // without its payload being there.
    EXPECT_EQ(VideoChannelCodec::decodeHeader(header(8, 32848)).length, 32848u);
}

TEST(VideoChannelTest, PayloadRefusals) {
    Bytes slice = VideoMessage{sampleSlice()}.encoded();
    // Drops the header, because decodePayload takes the payload alone. Offsets in the cases below
    // therefore count from the first payload byte.
    slice.erase(slice.begin(), slice.begin() + 8);
    auto sliceWith = [&](std::size_t at, uint8_t value) {
        Bytes copy = slice;
        copy[at] = value;
        return copy;
    };
    Bytes format = everyKind()[1].encoded();
    format.erase(format.begin(), format.begin() + 8);
    // Payload offsets used below: codec at 0, width at 2 and 3, set count at 6, a reserved byte at
    // 7, the first set's length at 8. That set is two bytes long, so the second length starts at
    // 12.
    auto formatWith = [&](std::size_t at, uint8_t value) {
        Bytes copy = format;
        copy[at] = value;
        return copy;
    };
    // 1920 is 0x0780, with both bytes non-zero, so both must be cleared to get a width of zero.
    Bytes zeroWidth = formatWith(2, 0);
    zeroWidth[3] = 0;
    struct Case {
        VideoMessageKind kind;
        Bytes payload;
        VideoChannelError expected;
    };
    const Bytes proof(16, 1);
    // The proof is well formed here, which leaves the four leading bytes as the only possible
    // cause of a refusal.
    auto hello = [&](uint8_t role, uint8_t minV, uint8_t maxV, uint8_t caps) {
        Bytes b{role, minV, maxV, caps};
        b.insert(b.end(), proof.begin(), proof.end());
        return b;
    };
    // Each entry breaks one rule and leaves the rest valid. Capabilities need maxVersion 3, and
    // minVersion may not exceed maxVersion. Writing 9 at offset 12 claims nine bytes where three
    // remain. A slice cut to 48 bytes is a complete fixed part with no data, so it is invalid and
    // not truncated, while 30 bytes end inside a field. Sealed needs 8 + 16 = 24 bytes at least:
    // 23 fails as a whole, 7 already at the counter.
    const Case cases[] = {
        {VideoMessageKind::hello, hello(0, 2, 3, 0), VideoChannelError::invalid("hello role")},
        {VideoMessageKind::hello, hello(1, 2, 2, 1), VideoChannelError::invalid("hello")},
        {VideoMessageKind::hello, hello(1, 3, 2, 0), VideoChannelError::invalid("hello")},
        {VideoMessageKind::hello, Bytes{1, 2}, VideoChannelError::truncated("maxVersion")},
        {VideoMessageKind::hello, Bytes{1, 2, 3, 0, 5}, VideoChannelError::truncated("proof")},
        {VideoMessageKind::streamFormat, formatWith(0, 3), VideoChannelError::invalid("codec")},
        {VideoMessageKind::streamFormat, formatWith(7, 1), VideoChannelError::invalid("reserved")},
        {VideoMessageKind::streamFormat, formatWith(6, 5),
         VideoChannelError::invalid("parameter set count 5")},
        {VideoMessageKind::streamFormat, formatWith(6, 0),
         VideoChannelError::invalid("parameter set count 0")},
        {VideoMessageKind::streamFormat, formatWith(8, 0),
         VideoChannelError::invalid("parameter set size")},
        {VideoMessageKind::streamFormat, formatWith(12, 9),
         VideoChannelError::truncated("parameterSet")},
        {VideoMessageKind::streamFormat, zeroWidth, VideoChannelError::invalid("stream format")},
        {VideoMessageKind::streamFormat,
         withPayload(format, Bytes{0}),
         {VideoChannelError::TrailingBytes{1}}},
        {VideoMessageKind::videoSlice, sliceWith(4, 2), VideoChannelError::invalid("slice flags")},
        {VideoMessageKind::videoSlice, sliceWith(5, 1), VideoChannelError::invalid("slice flags")},
        {VideoMessageKind::videoSlice, sliceWith(11, 1), VideoChannelError::invalid("reserved")},
        {VideoMessageKind::videoSlice, sliceWith(6, 3),
         VideoChannelError::invalid("slice index 3/3")},
        {VideoMessageKind::videoSlice, Bytes(slice.begin(), slice.begin() + 48),
         VideoChannelError::invalid("slice data 0 bytes")},
        {VideoMessageKind::videoSlice, Bytes(slice.begin(), slice.begin() + 30),
         VideoChannelError::truncated("encodeStart")},
        {VideoMessageKind::keyframeRequest, Bytes{4, 0, 0, 0, 0},
         VideoChannelError::invalid("reason")},
        {VideoMessageKind::ping, Bytes(13, 0), {VideoChannelError::TrailingBytes{1}}},
        {VideoMessageKind::sealed, Bytes(23, 0), VideoChannelError::truncated("sealed")},
        {VideoMessageKind::sealed, Bytes(7, 0), VideoChannelError::truncated("counter")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { VideoChannelCodec::decodePayload(c.kind, c.payload); }), c.expected)
            << name(c.kind) << " " << c.expected.what();
    }
}

TEST(VideoChannelTest, HelloCapabilitiesDependOnVersion) {
    Bytes payload{1, 2, 3, 0xFF};
    payload.resize(20, 7);
    const auto hello = std::get<VideoHello>(
        VideoChannelCodec::decodePayload(VideoMessageKind::hello, payload).value);
    // Unknown capability bits are masked off, not refused: 0xFF becomes 1. A peer that sets
    // further bits can still connect.
    EXPECT_EQ(hello.capabilities.rawValue, 1);
    EXPECT_TRUE(hello.supportsHEVC444());

    const VideoHello old{VideoPeer::iPad, 2, 2, VideoProof::zero(),
                         VideoDecodeCapabilities::hevc444()};
    EXPECT_EQ((VideoMessage{old}.encoded()[8 + 3]), 0);  // not written below version 3
    EXPECT_FALSE(old.supportsHEVC444());

    const auto mac = VideoHello::mac(VideoProof::zero());
    // The answer applies the same mask to the capabilities it is given.
    EXPECT_EQ(VideoHello::answer(mac, VideoProof::zero(), {0xFF}).capabilities.rawValue, 1);
    auto oldMac = mac;
    // The answer follows the Mac's lower maxVersion down to 2, and with that drops its
    // capabilities, as a version 2 hello carrying them would be refused by the decoder.
    oldMac.maxVersion = 2;
    const auto answer = VideoHello::answer(oldMac, VideoProof::zero(), {1});
    EXPECT_EQ(answer.maxVersion, 2);
    EXPECT_EQ(answer.capabilities.rawValue, 0);
}

TEST(VideoChannelTest, ConstructorsRefuseOutOfRangeValues) {
    // The factories enforce the same rules as the decoder, so an invalid message is refused before
    // it can be encoded. The numbers sit one past their limits: 1024 bytes per set, 128 slices,
    // 32768 data bytes and a 4194304-byte frame.
    EXPECT_EQ(errorOf([] { StreamFormat::make(VideoCodecKind::h264, 0, 10, 60, {Bytes{1}}); }),
              VideoChannelError::invalid("zero dimension"));
    EXPECT_EQ(errorOf([] { StreamFormat::make(VideoCodecKind::h264, 10, 10, 60, {}); }),
              VideoChannelError::invalid("parameter set count 0"));
    EXPECT_EQ(errorOf([] { StreamFormat::make(VideoCodecKind::h264, 10, 10, 60, {Bytes(1025)}); }),
              VideoChannelError::invalid("parameter set size"));
    EXPECT_EQ(errorOf([] { VideoSlice::make(1, false, 2, 2, 10, 0, 0, 0, 0, Bytes(5)); }),
              VideoChannelError::invalid("slice index 2/2"));
    EXPECT_EQ(errorOf([] { VideoSlice::make(1, false, 0, 129, 10, 0, 0, 0, 0, Bytes(5)); }),
              VideoChannelError::invalid("slice index 0/129"));
    // The frame size is 40000 so that it exceeds the data and only the slice limit can trip.
    EXPECT_EQ(errorOf([] { VideoSlice::make(1, false, 0, 1, 40000, 0, 0, 0, 0, Bytes(32769)); }),
              VideoChannelError::invalid("slice data 32769 bytes"));
    // A frame cannot be smaller than the slice it contains: 4 against 5 bytes of data.
    EXPECT_EQ(errorOf([] { VideoSlice::make(1, false, 0, 1, 4, 0, 0, 0, 0, Bytes(5)); }),
              VideoChannelError::invalid("frame size 4"));
    EXPECT_EQ(errorOf([] { VideoSlice::make(1, false, 0, 1, 4194305, 0, 0, 0, 0, Bytes(5)); }),
              VideoChannelError::invalid("frame size 4194305"));
}

TEST(VideoChannelTest, ReportStagesWithoutCountAreAbsent) {
    // The report is 48 fixed bytes plus six stages of 28, each a 4-byte count and three 8-byte
    // values: 48 + 6 * 28 = 216. A stage whose fields are all zero decodes as absent, and encoding
    // writes the zeros back.
    const Bytes zeroReport = withPayload(header(7, 216), Bytes(216, 0));
    const auto report =
        std::get<ReceiverReport>(VideoChannelCodec::decode(zeroReport, VideoPeer::mac).value);
    EXPECT_TRUE(report.stages.empty());
    EXPECT_EQ((VideoMessage{report}.encoded()), zeroReport);

    Bytes bad(216, 0);
    bad[48 + 4] = 1;  // count 0 with a non-zero p50
    EXPECT_EQ(
        errorOf([&] { VideoChannelCodec::decodePayload(VideoMessageKind::receiverReport, bad); }),
        VideoChannelError::invalid("summary"));
    Bytes unordered(216, 0);
    unordered[48 + 28] = 1;      // second stage: count 1
    unordered[48 + 28 + 4] = 9;  // p50 9 above p95 0
    EXPECT_EQ(errorOf([&] {
                  VideoChannelCodec::decodePayload(VideoMessageKind::receiverReport, unordered);
              }),
              VideoChannelError::invalid("summary"));
}

TEST(VideoChannelTest, WholeMessageReaderRefusesNestingSenderAndLength) {
    const Bytes ping = VideoMessage{ClockPing{1, 2}}.encoded();
    EXPECT_EQ(VideoChannelCodec::decode(ping, VideoPeer::mac), (VideoMessage{ClockPing{1, 2}}));
    // The second argument is the side that reads. A ping comes from the iPad, so the Mac may read
    // it and the iPad may not.
    EXPECT_EQ(errorOf([&] { VideoChannelCodec::decode(ping, VideoPeer::iPad); }),
              VideoChannelError(VideoChannelError::WrongSender{VideoMessageKind::ping}));
    Bytes longer = ping;
    longer.push_back(0);
    EXPECT_EQ(errorOf([&] { VideoChannelCodec::decode(longer, VideoPeer::mac); }),
              VideoChannelError(VideoChannelError::TrailingBytes{1}));
    const Bytes shorter(ping.begin(), ping.end() - 1);
    // The count is signed, actual minus declared length: one byte too many gives 1, one too few
    // gives -1.
    EXPECT_EQ(errorOf([&] { VideoChannelCodec::decode(shorter, VideoPeer::mac); }),
              VideoChannelError(VideoChannelError::TrailingBytes{-1}));
    // This reader also handles what comes out of a sealed message, so a hello or another sealed
    // message is refused here even though either side may send one on the stream itself.
    EXPECT_EQ(
        errorOf([&] { VideoChannelCodec::decode(everyKind()[0].encoded(), VideoPeer::iPad); }),
        VideoChannelError::invalid("nested hello"));
    EXPECT_EQ(
        errorOf([&] { VideoChannelCodec::decode(everyKind()[7].encoded(), VideoPeer::iPad); }),
        VideoChannelError::invalid("nested sealed"));
}

Bytes stream(const std::vector<VideoMessage>& messages) {
    Bytes out;
    for (const auto& m : messages) {
        const Bytes b = m.encoded();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(VideoChannelTest, DeframerGivesTheSameMessagesHoweverTheStreamIsCut) {
    const auto all = everyKind();
    // What the iPad reads: everything but the iPad's own kinds.
    std::vector<VideoMessage> toIPad;
    for (const auto& m : all)
        if (sender(m.kind()) != VideoPeer::iPad) toIPad.push_back(m);
    const Bytes bytes = stream(toIPad);

    // Cuts of 7, 8 and 9 bytes fall just before, on and just after the end of an 8-byte header; 1
    // forces every field to be pieced together, and the last cut delivers the whole stream at
    // once.
    for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{8},
                            std::size_t{9}, std::size_t{1000}, bytes.size()}) {
        SCOPED_TRACE(cut);
        VideoChannelDeframer deframer(VideoPeer::iPad);
        VideoMessageSplitter splitter;
        std::vector<VideoMessage> got;
        std::vector<Bytes> raw;
        for (std::size_t at = 0; at < bytes.size(); at += cut) {
            // The last piece is usually shorter than the cut; without the min, subspan would reach
            // past the end.
            const auto piece = std::span(bytes).subspan(at, std::min(cut, bytes.size() - at));
            for (auto& m : deframer.feed(piece))
                got.push_back(std::move(m));
            for (auto& r : splitter.feed(piece))
                raw.push_back(std::move(r));
        }
        EXPECT_EQ(got, toIPad);
        ASSERT_EQ(raw.size(), toIPad.size());
        // The splitter must give back the exact wire bytes, header included, while the deframer
        // gives decoded messages.
        for (std::size_t i = 0; i < raw.size(); ++i)
            EXPECT_EQ(raw[i], toIPad[i].encoded());
        EXPECT_FALSE(deframer.failure());
        EXPECT_EQ(deframer.bufferedBytes(), 0u);
    }
}

TEST(VideoChannelTest, DeframerChecksTheSenderOnTheHeaderAndLatches) {
    VideoChannelDeframer mac(VideoPeer::mac);
    // Hello, ping, keyframe request, report and sealed pass a Mac's check.
    const auto all = everyKind();
    for (std::size_t i : {0u, 3u, 5u, 6u, 7u})
        EXPECT_EQ(mac.feed(all[i].encoded()).size(), 1u);

    // A slice header alone is enough to refuse; the ping before it in the same feed survives.
    Bytes bytes = all[3].encoded();
    // 1248 is the real payload size of the sample slice, so the header is valid in itself and only
    // its direction is wrong for a Mac.
    const Bytes sliceHead = header(3, 1248);
    bytes.insert(bytes.end(), sliceHead.begin(), sliceHead.end());
    const auto got = mac.feed(bytes);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(mac.failure(),
              VideoChannelError(VideoChannelError::WrongSender{VideoMessageKind::videoSlice}));
    // After a failure a perfectly valid ping yields nothing and is not buffered either. The
    // deframer has to be replaced, not fed further.
    EXPECT_TRUE(mac.feed(all[3].encoded()).empty());
    EXPECT_EQ(mac.bufferedBytes(), 0u);

    // Seven bytes of a header are not yet anything.
    VideoChannelDeframer partial(VideoPeer::mac);
    EXPECT_TRUE(partial.feed(Bytes{'V', 'V', 2, 1, 20, 0, 0}).empty());
    EXPECT_FALSE(partial.failure());

    // An oversized declaration fails before its payload arrives.
    VideoChannelDeframer ipad(VideoPeer::iPad);
    // 32817 is one above the slice limit. Refusing on the header keeps a peer from making the
    // reader buffer an oversized payload.
    EXPECT_TRUE(ipad.feed(header(3, 32817)).empty());
    EXPECT_EQ(ipad.failure(), VideoChannelError(VideoChannelError::PayloadTooLarge{
                                  VideoMessageKind::videoSlice, 32817, 32816}));

    VideoMessageSplitter splitter;
    // The splitter latches in the same way: the valid ping fed after the bad magic gives nothing.
    EXPECT_TRUE(splitter.feed(Bytes{'X', 'V', 2, 1, 0, 0, 0, 0, 'V'}).empty());
    EXPECT_EQ(splitter.failure(), VideoChannelError(VideoChannelError::BadMagic{}));
    EXPECT_TRUE(splitter.feed(all[3].encoded()).empty());
}

}  // namespace
}  // namespace vellox::display
