/*
 * Drives the iPad's receiving logic without a network or a real clock: encoded chunks and
 * hand-picked times go in, and the returned actions (send, decode, close) are checked. A
 * connection runs from the Mac's hello, through the answer and a key-frame request, to format and
 * slices, while ticks add pings, reports and timeouts. With a cable the tests hold the Mac's
 * cipher as well, whose counters must advance in step with the core's. The last test covers the
 * backlog that decides whether another frame may go to the decoder.
 */
#include <gtest/gtest.h>

#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/VideoReceiverCore.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;
using Core = VideoReceiverCore;
// Times are in nanoseconds. Starting at ten seconds and not at zero leaves room below t0 and keeps
// an unset time of 0 from passing for a real one.
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t t0 = 10'000 * ms;

platform::crypto::SymmetricKey keyOf(uint8_t fill) {
    platform::crypto::SymmetricKey key;
    key.bytes.fill(fill);
    return key;
}

VideoProofs proofs() {
    return {*VideoProof::make(Bytes(16, 0x11)), *VideoProof::make(Bytes(16, 0x22))};
}

Bytes encoded(VideoMessage message) {
    return message.encoded();
}

// The defaults describe a Mac speaking 2 to 3, which the core accepts. The proof comes from the
// security under test, so only the versions can cause a refusal.
Bytes macHello(const VideoSecurity& security, uint8_t minVersion = 2, uint8_t maxVersion = 3) {
    VideoHello hello = VideoHello::mac(security.hello.mac);
    hello.minVersion = minVersion;
    hello.maxVersion = maxVersion;
    return encoded({hello});
}

// A whole frame in one slice: index 0 of 1, with a frame size of 4 matching the four data bytes.
// The core can thus hand it to the decoder, or discard it, within a single receive.
Bytes slice(uint32_t id, bool key) {
    return encoded({VideoSlice::make(id, key, 0, 1, 4, 1, 2, 3, 4, Bytes{1, 2, 3, 4})});
}

Bytes format() {
    return encoded(
        {StreamFormat::make(VideoCodecKind::h264, 64, 64, 60, {Bytes{0x67}, Bytes{0x68}})});
}

// Looks at the last action only, so a close counts only when nothing follows it. Both an empty
// list and a list ending in something else give nullopt.
std::optional<std::string> closeOf(const Core::Actions& actions) {
    if (actions.empty()) return std::nullopt;
    if (const auto* close = std::get_if<Core::Close>(&actions.back())) return close->reason;
    return std::nullopt;
}

// The messages the core sent, opened with the Mac's cipher when there is one.
std::vector<VideoMessage> sent(const Core::Actions& actions,
                               std::optional<VideoCipher>* mac = nullptr) {
    // A fresh deframer in the Mac's role reads each Send, which also proves that the iPad is
    // allowed to send that kind and that one Send holds exactly one message.
    std::vector<VideoMessage> out;
    for (const auto& action : actions) {
        const auto* send = std::get_if<Core::Send>(&action);
        if (!send) continue;
        VideoChannelDeframer deframer(VideoPeer::mac);
        auto messages = deframer.feed(send->bytes);
        EXPECT_EQ(messages.size(), 1u);
        if (messages.size() != 1) continue;
        auto message = std::move(messages[0]);
        if (mac && *mac && message.kind() == VideoMessageKind::sealed) {
            // Opening advances the Mac cipher's counter. Sealed actions must therefore be passed
            // through here once and in the order they were sent; a second pass over the same
            // actions would be refused as a replay.
            auto opened = (*mac)->open(std::get<SealedMessage>(message.value));
            message = VideoChannelCodec::decode(std::get<Bytes>(opened), VideoPeer::mac);
        }
        out.push_back(std::move(message));
    }
    return out;
}

std::vector<uint32_t> decodedIDs(const Core::Actions& actions) {
    std::vector<uint32_t> ids;
    for (const auto& action : actions)
        if (const auto* decode = std::get_if<Core::Decode>(&action))
            ids.push_back(decode->frame.frameID);
    return ids;
}

TEST(VideoReceiverCoreTest, HelloVersionsAreCheckedAndAnswered) {
    const auto security = VideoSecurity::wifi(proofs());
    {
        Core core(t0, security, VideoDecodeCapabilities::hevc444());
        // 3-4 does not contain version 2, so the connection closes. The 1-3 used below does
        // contain it and is accepted.
        EXPECT_EQ(closeOf(core.receive(macHello(security, 3, 4), t0)),
                  "Mac speaks video channel 3-4; this iPad speaks 2");
        EXPECT_TRUE(core.receive(macHello(security), t0).empty());  // closed for good
    }
    Core core(t0, security, VideoDecodeCapabilities::hevc444());
    const auto actions = core.receive(macHello(security, 1, 3), t0);
    const auto messages = sent(actions);
    // Exactly the answer hello, then the stream-start key-frame request.
    ASSERT_EQ(messages.size(), 2u);
    // Although 2 is the version that must be shared, the answer offers 3, because the Mac's hello
    // allows it and capabilities are carried only from there on.
    const auto& answer = std::get<VideoHello>(messages[0].value);
    EXPECT_EQ(answer.role, VideoPeer::iPad);
    EXPECT_EQ(answer.maxVersion, 3);
    EXPECT_TRUE(answer.capabilities.contains(VideoDecodeCapabilities::hevc444()));
    EXPECT_TRUE(answer.proof == security.hello.iPad);
    EXPECT_EQ(std::get<KeyframeRequest>(messages[1].value),
              (KeyframeRequest{KeyframeRequest::Reason::streamStart, 0}));
    EXPECT_EQ(closeOf(core.receive(macHello(security), t0)), "second hello");
}

TEST(VideoReceiverCoreTest, RefusalsCloseWithTheirTexts) {
    const auto wifi = VideoSecurity::wifi(proofs());
    const auto cable = VideoSecurity::cable(keyOf(7), 9, proofs());
    auto mac = VideoCipher::make(cable, true);
    VideoHello wrongRole = VideoHello::mac(wifi.hello.mac);
    wrongRole.role = VideoPeer::iPad;
    // A Mac hello carrying the iPad's proof: the two are not interchangeable, so one side cannot
    // simply echo what it received.
    VideoHello wrongProof = VideoHello::mac(wifi.hello.iPad);
    // What is sealed is a clock pong. Both cases using it close before the message would be
    // opened, so reusing the same bytes with counter 0 does no harm.
    const Bytes sealedPing = mac->seal(encoded({ClockPong{1, 2, 3, 4}}));
    struct Case {
        const char* name;
        VideoSecurity security;
        std::vector<Bytes> chunks;
        std::string reason;
    };
    // The reasons are compared word for word. On a cable even a valid format must be sealed once
    // the hello is through, whereas on Wi-Fi, where TLS already protects the stream, a sealed
    // message is itself the error.
    const std::vector<Case> cases = {
        {"slice before hello", wifi, {slice(1, true)}, "video before hello"},
        {"format before hello, cable", cable, {format()}, "video before hello"},
        {"sealed before hello, cable", cable, {sealedPing}, "video before hello"},
        {"clear format after hello, cable", cable, {macHello(cable), format()}, "unsealed message"},
        {"sealed on Wi-Fi", wifi, {macHello(wifi), sealedPing}, "sealed message on a TLS stream"},
        {"wrong proof", wifi, {encoded({wrongProof})}, "wrong proof"},
        {"wrong role",
         wifi,
         {encoded({wrongRole})},
         "Mac speaks video channel 2-3; this iPad speaks 2"},
        {"bad magic",
         wifi,
         {Bytes{'X', 'V', 2, 1, 0, 0, 0, 0}},
         std::string("video stream error: ") +
             VideoChannelError(VideoChannelError::BadMagic{}).what()},
    };
    // The reason is overwritten for each chunk, so the close must come from the last one; an
    // earlier close would leave nullopt here, since a closed core returns no actions.
    for (const auto& c : cases) {
        Core core(t0, c.security, {});
        std::optional<std::string> reason;
        for (const auto& chunk : c.chunks)
            reason = closeOf(core.receive(chunk, t0));
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_TRUE(core.isClosed()) << c.name;
    }
}

TEST(VideoReceiverCoreTest, SealedStreamOpensInOrderAndRefusesReplays) {
    const auto cable = VideoSecurity::cable(keyOf(7), 9, proofs());
    std::optional<VideoCipher> mac = VideoCipher::make(cable, true);
    Core core(t0, cable, {});
    const auto hello = core.receive(macHello(cable), t0);
    // The answer goes in the clear, the request sealed.
    EXPECT_EQ(VideoChannelCodec::decodeHeader(std::get<Core::Send>(hello[0]).bytes).kind,
              VideoMessageKind::hello);
    EXPECT_EQ(VideoChannelCodec::decodeHeader(std::get<Core::Send>(hello[1]).bytes).kind,
              VideoMessageKind::sealed);
    // The pass through the Mac's cipher opens the iPad's counter 0. The counter for sealing
    // towards the iPad is separate and still starts at 0 below.
    EXPECT_EQ(std::get<KeyframeRequest>(sent(hello, &mac)[1].value).reason,
              KeyframeRequest::Reason::streamStart);

    // Kept for the replay. The format takes counter 0 and the slice counter 1, so the core then
    // expects 2, and the repeated bytes still say 0.
    const Bytes sealedFormat = mac->seal(format());
    EXPECT_TRUE(core.receive(sealedFormat, t0).empty());
    ASSERT_TRUE(core.format().has_value());
    EXPECT_EQ(decodedIDs(core.receive(mac->seal(slice(1, true)), t0)), std::vector<uint32_t>{1});
    EXPECT_EQ(closeOf(core.receive(sealedFormat, t0)),
              "sealed message refused: counterMismatch(expected 2, got 0)");
}

TEST(VideoReceiverCoreTest, DecodeChainAsksForKeyframesAtMostTwiceASecond) {
    const auto security = VideoSecurity::wifi(proofs());
    Core core(t0, security, {});
    core.receive(macHello(security), t0);
    // Within 500 ms of the hello even the first discard asks nothing: the start request counts.
    const auto early = core.receive(slice(5, false), t0 + 10 * ms);
    EXPECT_TRUE(early.empty());
    EXPECT_EQ(core.window().report().framesDiscardedAwaitingKeyframe, 1u);

    const uint64_t later = t0 + 600 * ms;
    core.receive(format(), later);
    EXPECT_EQ(decodedIDs(core.receive(slice(10, true), later)), std::vector<uint32_t>{10});
    EXPECT_EQ(decodedIDs(core.receive(slice(11, false), later)), std::vector<uint32_t>{11});
    // Frame 12 is missing, so 13 cannot be decoded. The request names 11, the last frame of the
    // unbroken chain.
    const auto lost = core.receive(slice(13, false), later);
    EXPECT_TRUE(decodedIDs(lost).empty());
    ASSERT_EQ(sent(lost).size(), 1u);
    EXPECT_EQ(std::get<KeyframeRequest>(sent(lost)[0].value),
              (KeyframeRequest{KeyframeRequest::Reason::frameLost, 11}));
    // Still waiting for a key frame, but only 100 ms after the last request, so the discard stays
    // silent.
    EXPECT_TRUE(core.receive(slice(14, false), later + 100 * ms).empty());
    EXPECT_EQ(core.window().report().keyframesReceived, 1u);
    // Two requests: the one at stream start and the one for the lost frame. Those held back are
    // not counted.
    EXPECT_EQ(core.window().report().keyframeRequests, 2u);

    // A decoder failure asks again once the half second is over.
    const auto failed = core.decodeFailed(later + 600 * ms);
    ASSERT_EQ(sent(failed).size(), 1u);
    EXPECT_EQ(std::get<KeyframeRequest>(sent(failed)[0].value).reason,
              KeyframeRequest::Reason::decoderError);
    EXPECT_EQ(core.window().report().decodeErrors, 1u);
}

TEST(VideoReceiverCoreTest, TicksPingReportAndTimeOut) {
    const auto security = VideoSecurity::wifi(proofs());
    {
        Core core(t0, security, {});
        // A report is built every second from the start but not sent before the hello.
        EXPECT_TRUE(core.tick(t0 + 1000 * ms).empty());
        EXPECT_TRUE(core.lastReport().has_value());
        // The limit is exclusive: exactly 3000 ms without a hello is still allowed, 3001 is not.
        EXPECT_TRUE(core.tick(t0 + 3000 * ms).empty());
        EXPECT_EQ(closeOf(core.tick(t0 + 3001 * ms)), "no hello from the Mac");
    }
    Core core(t0, security, {});
    core.receive(macHello(security), t0 + 100 * ms);
    auto first = sent(core.tick(t0 + 200 * ms));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(std::get<ClockPing>(first[0].value), (ClockPing{1, t0 + 200 * ms}));
    // Only 249 ms after the first ping, so neither a ping nor a report is due.
    EXPECT_TRUE(core.tick(t0 + 449 * ms).empty());
    // A full second after t0, not after the hello, the report is due too; it follows the ping.
    auto second = sent(core.tick(t0 + 1000 * ms));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(std::get<ClockPing>(second[0].value).id, 2u);
    EXPECT_EQ(second[1].kind(), VideoMessageKind::receiverReport);

    // Pongs for pings never sent, or more than 64 pings old, are ignored.
    core.receive(encoded({ClockPong{7, 1, 2, 3}}), t0 + 1001 * ms);
    EXPECT_TRUE(core.clock().estimates().empty());
    core.receive(encoded({ClockPong{2, t0 + 1000 * ms, 5, 6}}), t0 + 1002 * ms);
    // The times 5 and 6 are arbitrary, so the sample may be taken or rejected. The test only asks
    // that a pong matching a sent ping reaches the clock.
    EXPECT_EQ(core.clock().estimates().size() + core.clock().rejected(), 1u);

    // The last bytes arrived at t0 + 1002 ms, so this is 3001 ms of silence. Ticks and the core's
    // own sends do not count as a sign of life.
    EXPECT_EQ(closeOf(core.tick(t0 + 4003 * ms)), "the Mac went silent");
}

TEST(DecodeBacklogTest, AdmitsUntilTheDecoderFallsBehind) {
    DecodeBacklog backlog;
    // The budget is two frame intervals: 2 s / 60 = 33,333,333 ns. A rate of 0 is treated as 60,
    // and 1000 is capped at 240.
    EXPECT_EQ(DecodeBacklog::budget(60), 33'333'333u);
    EXPECT_EQ(DecodeBacklog::budget(0), 33'333'333u);
    EXPECT_EQ(DecodeBacklog::budget(1000), 2'000'000'000u / 240);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(backlog.admit(100, 60, t0), DecodeBacklog::Admission{DecodeBacklog::Admit{}});
    // 24 frames may be in flight; the 25th is refused for their number.
    EXPECT_EQ(backlog.admit(100, 60, t0),
              DecodeBacklog::Admission{DecodeBacklog::Behind{DecodeBacklog::Frames{}}});
    // One nanosecond past the budget the age of the oldest frame is reported, though the count is
    // still at its limit: staleness is checked first.
    EXPECT_EQ(backlog.admit(100, 60, t0 + 33'333'334),
              DecodeBacklog::Admission{DecodeBacklog::Behind{DecodeBacklog::Stale{33'333'334}}});
    EXPECT_EQ(backlog.refused(), 2);

    backlog.reset();
    // One frame may fill the byte limit exactly; the next single byte is too much.
    EXPECT_EQ(backlog.admit(DecodeBacklog::maxBytes, 60, t0),
              DecodeBacklog::Admission{DecodeBacklog::Admit{}});
    EXPECT_EQ(backlog.admit(1, 60, t0),
              DecodeBacklog::Admission{DecodeBacklog::Behind{DecodeBacklog::Bytes{}}});
    // Service times: 10 ms then 30 ms; the median is the upper middle.
    backlog.finished(t0 + 10 * ms);
    EXPECT_EQ(backlog.admit(1, 60, t0 + 10 * ms), DecodeBacklog::Admission{DecodeBacklog::Admit{}});
    // The second frame was admitted at 10 ms and finishes at 40, hence 30 ms. Each finish also
    // releases the bytes of its frame.
    backlog.finished(t0 + 40 * ms);
    EXPECT_EQ(backlog.medianService(), 30 * ms);
    EXPECT_EQ(backlog.bytes(), 0);
    // Two in flight at 30 ms each project 60 ms: over the 33 ms budget.
    backlog.admit(1, 60, t0 + 40 * ms);
    backlog.admit(1, 60, t0 + 40 * ms);
    EXPECT_EQ(backlog.admit(1, 60, t0 + 41 * ms),
              DecodeBacklog::Admission{DecodeBacklog::Behind{DecodeBacklog::Slow{60 * ms}}});
}

}  // namespace
}  // namespace vellox::display
