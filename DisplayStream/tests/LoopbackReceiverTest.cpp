/*
 * Drives a loopback receiver by hand: the test writes encoded messages into one end of a socket
 * pair, runs the manual queue, and reads back what the receiver answered. Decoders are in-memory
 * ones, so failures can be produced at will. Since both the queue and its clock move only when
 * told to, the outcomes don't depend on timing. A stream has to open with the hello; the format
 * and the slices follow it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DisplayCodec/MemoryVideoDecoder.h"
#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayStream/LoopbackReceiver.h"
#include "Platform/ManualQueue.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t ms = 1'000'000;

Bytes encoded(VideoMessage message) {
    return message.encoded();
}

// The Mac's end played by the test over a socket pair; the receiver on a manual queue.
class LoopbackReceiverTest : public ::testing::Test {
protected:
    platform::ManualQueue queue{"loopback"};
    // The test's own end of the pair, with -1 meaning there is nothing to close. The other end is
    // handed to the receiver and not closed here.
    int mac = -1;
    std::shared_ptr<LoopbackReceiver> receiver;
    const VideoSecurity security = VideoSecurity::wifi(VideoProofs::random());

    // May be called again for a second receiver, but it overwrites the descriptor, so the old one
    // has to be closed before.
    void start(DecoderMaker decoders) {
        auto pair = SocketPair::make();
        mac = pair->first;
        receiver = LoopbackReceiver::make(queue, pair->second, security, {}, std::move(decoders));
        receiver->start();
        queue.runReady();
    }
    // The receiver goes first and the queue runs once more, so work left by its release is done
    // while the queue and socket still exist.
    ~LoopbackReceiverTest() override {
        receiver.reset();
        queue.runReady();
        if (mac >= 0) ::close(mac);
    }
    void send(const Bytes& bytes) {
        ::send(mac, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        queue.runReady();
    }
    // Drains the socket and drops messages of other kinds, so a later received() won't see them.
    std::vector<KeyframeRequest> keyframeRequests() {
        std::vector<KeyframeRequest> out;
        for (const auto& message : received())
            if (const auto* request = std::get_if<KeyframeRequest>(&message.value))
                out.push_back(*request);
        return out;
    }
    // Takes one read without blocking and a fresh deframer per call, so a message has to be
    // complete within that read. An error or a closed peer gives an empty list.
    std::vector<VideoMessage> received() {
        Bytes all(65536);
        const ssize_t count = ::recv(mac, all.data(), all.size(), MSG_DONTWAIT);
        all.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        VideoChannelDeframer deframer(VideoPeer::mac);
        return deframer.feed(all);
    }
    void streamFormatAndFrames(uint32_t first, uint32_t last, uint16_t width = 64) {
        // The width also goes into the parameter set bytes, so 64 and 96 differ there too. Only
        // its low 8 bits are kept.
        send(encoded({StreamFormat::make(VideoCodecKind::h264, width, 64, 30,
                                         {Bytes{0x67, uint8_t(width)}})}));
        // The id == first flag is true for the opening frame of each run only.
        for (uint32_t id = first; id <= last; ++id)
            send(encoded({VideoSlice::make(id, id == first, 0, 1, 3, 1, 2, 3, 4, Bytes{0, 1, 2})}));
    }
};

TEST_F(LoopbackReceiverTest, DecodesFramesAndReplacesTheDecoderForANewFormat) {
    int made = 0;
    start([&made](const StreamFormat& format, bool hardware) {
        EXPECT_FALSE(hardware);
        ++made;
        return std::make_unique<MemoryVideoDecoder>(format);
    });
    auto summary = receiver->summary();
    EXPECT_EQ(summary.presented, 0);
    EXPECT_TRUE(summary.stages.empty());
    EXPECT_FALSE(summary.lastReport || summary.format);

    send(encoded({VideoHello::mac(security.hello.mac)}));
    ASSERT_EQ(received().size(), 2u);  // answer and key-frame request
    streamFormatAndFrames(1, 3);
    // The new width has to bring a second decoder, while the presented count runs on: 3 + 2 = 5.
    streamFormatAndFrames(4, 5, 96);
    summary = receiver->summary();
    EXPECT_EQ(summary.presented, 5);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(summary.format->width, 96);
    EXPECT_TRUE(summary.stages.count(FrameStage::decode));
    EXPECT_EQ(receiver->closed(), std::nullopt);
}

TEST_F(LoopbackReceiverTest, ADecodeFailureDropsTheDecoderAndAsksForAKeyframeAtMostTwiceASecond) {
    start(MemoryVideoDecoder::maker(VideoDecodeError::session(-1)));
    send(encoded({VideoHello::mac(security.hello.mac)}));
    // Throws away the answers to the hello, among them a key-frame request that would otherwise be
    // counted below.
    received();
    // The hello's request started the half-second limit; 600 ms later the first decode failure may
    // ask at once.
    queue.advance(600 * ms);
    streamFormatAndFrames(1, 1);
    auto requests = keyframeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].reason, KeyframeRequest::Reason::decoderError);
    // No time has passed since the last request, so this failure is counted but must not send
    // another.
    streamFormatAndFrames(2, 2);
    EXPECT_EQ(receiver->summary().decodeErrors, 2);
    EXPECT_TRUE(keyframeRequests().empty());
}

TEST_F(LoopbackReceiverTest, StopsForTheFirstReasonOnly) {
    start(MemoryVideoDecoder::maker());
    send(encoded({VideoSlice::make(1, true, 0, 1, 1, 0, 0, 0, 0, Bytes{1})}));  // before the hello
    EXPECT_EQ(receiver->closed(), "video before hello");
    ::shutdown(mac, SHUT_RDWR);
    // The receiver now sees the socket end as well, yet the first reason has to stay.
    queue.runReady();
    EXPECT_EQ(receiver->closed(), "video before hello");

    receiver.reset();
    ::close(mac);
    start(MemoryVideoDecoder::maker());
    ::close(mac);
    // Keeps the destructor from closing the number a second time, when it might already belong to
    // another descriptor.
    mac = -1;
    queue.runReady();
    EXPECT_EQ(receiver->closed(), "the sender closed the stream");
    // Stopping after the stream has closed, and stopping twice, both have to go through.
    receiver->stop();
    receiver->stop();
}

}  // namespace
}  // namespace vellox::display
