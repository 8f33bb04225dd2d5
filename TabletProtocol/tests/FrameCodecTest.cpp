/*
 * Pins the frame format at three levels: building a Frame, encoding and decoding it with
 * WireCodec, and cutting frames out of a byte stream with StreamDeframer. A frame is a 40-byte
 * header and its payload, and the tests assemble the same bytes by hand to compare. Where an input
 * breaks two rules, the expected error shows which is judged first. The deframer keeps state
 * between pushes: the bytes of an unfinished frame, and a failure once it has met one.
 */
#include "TabletProtocol/StreamDeframer.h"
#include "TabletProtocol/WireCodec.h"

#include "TabletProtocol/tests/PayloadTestSupport.h"

#include <gtest/gtest.h>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;
using vellox::platform::Uuid;

namespace {

// Sixteen consecutive values, so S runs from 0x10 to 0x1F. As no two bytes are alike, a swapped or
// shifted byte shows up in a comparison.
Uuid session(uint8_t first) {
    Uuid id;
    for (uint8_t i = 0; i < 16; ++i)
        id.bytes[i] = static_cast<uint8_t>(first + i);
    return id;
}

const Uuid S = session(0x10);

// The 5 fills the eight header bytes between the sequence and the payload.
Frame ping(uint64_t sequence, uint32_t id = 7) {
    return Frame(S, sequence, {5}, Ping{id});
}

// HelloAck demands a chosen version on acceptance and refuses one otherwise, so the version has to
// follow the result.
HelloAck ack(HelloResult result) {
    return HelloAck(result,
                    result == HelloResult::accepted ? std::optional<uint8_t>(1) : std::nullopt,
                    {1, 1}, PeerCapabilities(3), 1200, "1.0");
}

WirePenSample moved(uint64_t sequence, PencilPhase phase = PencilPhase::contactMoved) {
    return WirePenSample(sequence, 4, {sequence}, phase, SampleOrigin::measured, {}, {},
                         SurfacePoint{}, UnitValue16{9}, Altitude16{}, Turn16{}, std::nullopt,
                         std::nullopt);
}

// Builds just the first eight of the 40 header bytes: magic, wire version, type, message version,
// flags and payload length. The length is whatever the caller says, so it can disagree with the
// bytes that follow.
Bytes header(uint8_t type, uint16_t length, uint8_t flags = 0) {
    Bytes b{'V', 'X', 1, type, 1, flags};
    put16(b, length);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

TEST(WireCodec, PingFrameBytes) {
    const Frame frame = ping(1);
    // 8 fixed bytes, 16 of session, 8 of sequence, 8 for the value 5 and 4 of payload make the 44
    // checked below.
    Bytes expected = header(3, 4);
    expected.insert(expected.end(), S.bytes.begin(), S.bytes.end());
    put64(expected, 1);
    put64(expected, 5);
    put32(expected, 7);
    const Bytes bytes = WireCodec::encode(frame);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.size(), 44u);
    EXPECT_EQ(WireCodec::decode(bytes), frame);
    EXPECT_EQ(WireCodec::decodeHeader(bytes), (FrameHeader{MessageType::ping, 1, 4}));
}

TEST(WireCodec, RoundTripsAcrossTypesAndLanes) {
    const Frame frames[] = {
        Frame(std::nullopt, 1, {0}, Hello({1, 1}, PeerCapabilities(0xFFFFFFFFu), 1500, "iPad 2.3")),
        Frame(S, 2, {1}, ack(HelloResult::accepted)),
        Frame(std::nullopt, 3, {2}, ack(HelloResult::controllerBusy)),
        Frame(S, 4, {3}, Pong{1, {2}, {3}}),
        Frame(S, 5, {4}, Goodbye{GoodbyeReason::heartbeatTimeout}),
        Frame(S, 6, {5}, PenSamples({moved(1), moved(2)})),
        Frame(S, 7, {6}, ProximityChange{ProximityState::entered, {9}}),
        Frame(S, 8, {7}, ExpressKeyEvent(2, 3, KeyTransition::down, {1})),
    };
    for (const Frame& frame : frames) {
        const Bytes bytes = WireCodec::encode(frame);
        EXPECT_EQ(bytes.size(),
                  WireProtocol::headerBytes + WireCodec::decodeHeader(bytes).payloadLength);
        EXPECT_EQ(WireCodec::decode(bytes), frame) << name(frame.message().type());
    }
    // The lane follows from the message, as none is passed to Frame. One contactEnded sample is
    // enough to take a whole batch off inputStream, whose standard policy drops the oldest entry
    // when full, and put it on inputTransition, which refuses new entries instead.
    EXPECT_EQ(frames[5].lane(), Lane::inputStream);
    EXPECT_EQ(Frame(S, 1, {}, PenSamples({moved(1), moved(2, PencilPhase::contactEnded)})).lane(),
              Lane::inputTransition);
    EXPECT_EQ(frames[6].lane(), Lane::inputTransition);
    EXPECT_EQ(frames[0].lane(), Lane::control);
}

TEST(Frame, SequenceThenSessionRule) {
    // This frame has a zero sequence and also lacks the session a ping needs. The sequence is the
    // one reported.
    EXPECT_EQ(failure([] { Frame(std::nullopt, 0, {}, Ping{1}); }),
              WireError(WireError::ZeroSequence{}));
    EXPECT_EQ(failure([] { Frame(std::nullopt, 1, {}, Ping{1}); }),
              WireError(WireError::SessionRule{MessageType::ping}));
    EXPECT_EQ(failure([] {
                  Frame(S, 1, {}, Hello({1, 1}, {}, 1200, "1"));
              }),
              WireError(WireError::SessionRule{MessageType::hello}));
    // For an ack the session rule depends on the result: an accepted one needs a session, a
    // refused one must not have it.
    EXPECT_EQ(failure([] { Frame(S, 1, {}, ack(HelloResult::controllerBusy)); }),
              WireError(WireError::SessionRule{MessageType::helloAck}));
    EXPECT_EQ(failure([] { Frame(std::nullopt, 1, {}, ack(HelloResult::accepted)); }),
              WireError(WireError::SessionRule{MessageType::helloAck}));
    EXPECT_EQ(failure([] { Frame(std::nullopt, 1, {}, ack(HelloResult::controllerBusy)); }),
              std::nullopt);
}

TEST(WireCodec, DecoderRefusalsInOrder) {
    const Bytes good = WireCodec::encode(ping(1));
    // Offsets into good: 0 magic, 2 wire version, 3 type, 4 message version, 5 flags, 6 length, 8
    // session, 24 sequence, 40 payload.
    auto changed = [&](std::size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes zeroSession = good;
    // Sixteen zero bytes in the session field are read as no session.
    std::fill(zeroSession.begin() + 8, zeroSession.begin() + 24, 0);
    Bytes samplePlusOne = WireCodec::encode(Frame(S, 1, {}, PenSamples({moved(1)})));
    samplePlusOne.push_back(0);
    // Byte 6 is the low byte of the length. Raising it along with the added byte keeps the
    // declared and real lengths equal, so the surplus is found only after the sample has been
    // read.
    samplePlusOne[6] += 1;

    struct Case {
        const char* what;
        Bytes bytes;
        WireError expected;
    };
    // The zero-filled 4736 bytes have no magic either, but size is judged first. A hello holds at
    // most 1 + 1 + 4 + 2 + 1 + 32 = 41 bytes, so 42 is refused before its payload is missed.
    // Length mismatches report the bytes beyond the 40-byte header: 10 - 40 is -30 and 43 - 40 is
    // 3. The ping declaring 3 really has 3, so it passes that check and fails on its four-byte id.
    const Case cases[] = {
        {"4736 bytes", Bytes(4736, 0), WireError(WireError::FrameTooLarge{4736, 4735})},
        {"one byte", {'V'}, truncated("magic")},
        {"bad magic", {'V', 'Y'}, WireError(WireError::BadMagic{})},
        {"wire version 2", changed(2, 2), WireError(WireError::UnsupportedWireVersion{2})},
        {"type 6", changed(3, 6), WireError(WireError::UnknownMessageType{6})},
        {"message version 0", changed(4, 0),
         WireError(WireError::UnsupportedMessageVersion{MessageType::ping, 0})},
        {"flags 1", changed(5, 1), WireError(WireError::ReservedFlagsSet{1})},
        {"short length", Bytes{'V', 'X', 1, 3, 1, 0, 4}, truncated("payloadLength")},
        {"hello of 42", header(1, 42),
         WireError(WireError::PayloadTooLarge{MessageType::hello, 42, 41})},
        {"ten bytes declaring 0", concat({header(3, 0), {0, 0}}),
         WireError(WireError::PayloadLengthMismatch{0, -30})},
        {"one byte missing", Bytes(good.begin(), good.end() - 1),
         WireError(WireError::PayloadLengthMismatch{4, 3})},
        {"ping declaring 3", concat({header(3, 3), Bytes(good.begin() + 8, good.end() - 1)}),
         truncated("id")},
        {"sample and one extra byte", samplePlusOne,
         WireError(WireError::TrailingBytes{MessageType::penSamples, 1})},
        {"sequence 0 before the session",
         concat({Bytes(good.begin(), good.begin() + 8), Bytes(16, 0), Bytes(8, 0),
                 Bytes(good.begin() + 32, good.end())}),
         WireError(WireError::ZeroSequence{})},
        {"ping without a session", zeroSession,
         WireError(WireError::SessionRule{MessageType::ping})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure([&] { WireCodec::decode(c.bytes); }), c.expected) << c.what;

    // The largest frame passes the size check and is judged on its contents.
    Bytes largest = header(0x11, 4695);
    // 40 header bytes and 4695 of payload make exactly the 4735 limit. The zero fill leaves the
    // sequence at 0, so decoding still has to fail, only not for size.
    largest.resize(4735, 0);
    const auto error = failure([&] { WireCodec::decode(largest); });
    ASSERT_TRUE(error);
    EXPECT_FALSE(std::holds_alternative<WireError::FrameTooLarge>(error->error()));
}

TEST(StreamDeframer, OneBytePerPush) {
    const Frame frame = Frame(S, 3, {4}, PenSamples({moved(1), moved(2)}));
    const Bytes bytes = WireCodec::encode(frame);
    StreamDeframer deframer;
    // Stops one byte short, so the frame can only be completed by the push after the loop.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        const auto out = deframer.push(std::span(&bytes[i], 1));
        EXPECT_TRUE(out.frames.empty());
        EXPECT_FALSE(out.failure);
    }
    EXPECT_EQ(deframer.bufferedByteCount(), bytes.size() - 1);
    const auto out = deframer.push(std::span(&bytes.back(), 1));
    EXPECT_EQ(out.frames, std::vector<Frame>{frame});
    EXPECT_EQ(deframer.bufferedByteCount(), 0u);
}

TEST(StreamDeframer, EveryCutGivesTheSameFrames) {
    // The sequences run 1, 1, 2, 2. The deframer hands frames on in stream order and does not
    // judge their sequence numbers.
    const std::vector<Frame> frames = {ping(1), Frame(S, 1, {}, PenSamples({moved(1)})), ping(2, 9),
                                       Frame(S, 2, {}, Goodbye{GoodbyeReason::userDisconnect})};
    Bytes stream;
    for (const Frame& frame : frames) {
        const Bytes bytes = WireCodec::encode(frame);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // The steps crowd the edges where a partial read could go wrong: 7 to 9 around the eight fixed
    // bytes, 39 to 41 around the full header, and 45 just past a 44-byte ping.
    for (std::size_t step : {1u, 2u, 3u, 7u, 8u, 9u, 39u, 40u, 41u, 45u, 100u, 1000u}) {
        StreamDeframer deframer;
        std::vector<Frame> got;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            const auto out =
                deframer.push(std::span(stream).subspan(at, std::min(step, stream.size() - at)));
            ASSERT_FALSE(out.failure) << step;
            got.insert(got.end(), out.frames.begin(), out.frames.end());
        }
        EXPECT_EQ(got, frames) << "cut every " << step;
    }

    // Two frames and half a third in one push: two out, the half kept.
    const std::size_t firstTwo =
        WireCodec::encode(frames[0]).size() + WireCodec::encode(frames[1]).size();
    StreamDeframer deframer;
    // The third frame is a 44-byte ping, so 20 bytes reach past its length field but stop inside
    // its header.
    const auto out = deframer.push(std::span(stream).first(firstTwo + 20));
    EXPECT_EQ(out.frames, std::vector<Frame>(frames.begin(), frames.begin() + 2));
    EXPECT_EQ(deframer.bufferedByteCount(), 20u);
}

TEST(StreamDeframer, FailsAtTheHeaderAndStaysFailed) {
    StreamDeframer waiting;
    // WireCodec::decode refuses these two bytes at once, but the deframer judges nothing until it
    // has the eight fixed bytes. The next push brings the other six, and the failure also empties
    // the buffer.
    EXPECT_FALSE(waiting.push(Bytes{'V', 'Y'}).failure);
    const auto failed = waiting.push(Bytes{1, 3, 1, 0, 4, 0});
    EXPECT_EQ(failed.failure, WireError(WireError::BadMagic{}));
    EXPECT_EQ(waiting.bufferedByteCount(), 0u);

    StreamDeframer deframer;
    const Bytes stream = concat({WireCodec::encode(ping(1)), header(3, 4, 1), Bytes(100, 0)});
    // One result can hold both frames and a failure: the ping ahead of the bad header is still
    // delivered. A caller that looks at the failure alone would lose it.
    const auto out = deframer.push(stream);
    EXPECT_EQ(out.frames, std::vector<Frame>{ping(1)});
    EXPECT_EQ(out.failure, WireError(WireError::ReservedFlagsSet{1}));
    // Even a valid ping now yields no frame and the first error again, since the deframer does not
    // look for a new starting point.
    const auto later = deframer.push(WireCodec::encode(ping(2)));
    EXPECT_TRUE(later.frames.empty());
    EXPECT_EQ(later.failure, WireError(WireError::ReservedFlagsSet{1}));
    EXPECT_EQ(deframer.failure(), WireError(WireError::ReservedFlagsSet{1}));

    // A frame whose payload is bad fails once it is whole.
    StreamDeframer payload;
    Bytes bad = WireCodec::encode(Frame(S, 1, {}, ProximityChange{ProximityState::entered, {}}));
    // Offset 40 is the first payload byte, here the proximity state.
    bad[40] = 2;
    EXPECT_EQ(payload.push(bad).failure, unknownEnum("state", 2));
}
