/*
 * Checks two video wires: one directly over a socket, and one that lends a long-lived stream to a
 * succession of attachments. Both report bytes, ends and room to write through the same three
 * callbacks, which are recorded for comparison. Manual queues hold the callbacks until a test runs
 * them, so the order of events is fixed. A write answers with the count taken, with 0 when the
 * writer must wait for the writable signal, or with no value once the wire is over.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "DisplayCore/VideoMessage.h"
#include "DisplayStream/LoopbackReceiver.h"
#include "DisplayStream/SharedVideoStream.h"
#include "DisplayStream/SocketVideoWire.h"
#include "Platform/ManualQueue.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;

// Filled through references held by the wire's callbacks, so it has to live as long as they can
// still run.
struct Recorded {
    std::vector<Bytes> bytes;
    std::vector<VideoWireEnd> ends;
    int writable = 0;
};

void startRecording(VideoWire& wire, platform::SerialQueue& queue, Recorded& into) {
    wire.start(
        queue,
        [&into](std::span<const uint8_t> bytes) {
            // The span is only a view for the callback, so its bytes are copied.
            into.bytes.emplace_back(bytes.begin(), bytes.end());
        },
        [&into](VideoWireEnd end) { into.ends.push_back(end); }, [&into] { ++into.writable; });
}

// Stops at the first recv that gives nothing, whether the socket is empty for now, closed or in
// error.
Bytes drain(int fd) {
    Bytes all;
    uint8_t buffer[65536];
    ssize_t count;
    while ((count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        all.insert(all.end(), buffer, buffer + count);
    return all;
}

TEST(SocketVideoWireTest, AFullSocketTurnsTheWriterAwayUntilThePeerReads) {
    platform::ManualQueue queue;
    auto pair = SocketPair::make();
    ASSERT_TRUE(pair);
    SocketVideoWire wire(pair->first);
    Recorded recorded;
    startRecording(wire, queue, recorded);
    const Bytes chunk(65536, 0x5a);
    std::size_t taken = 0;
    // Never blocks: writes are short or turned away once the buffers are full.
    for (int i = 0; i < 64; ++i) {
        // May be less than the chunk; only what was reported as taken is added up. At most 64 ×
        // 65,536 bytes, 4 MiB, are offered before the loop gives up.
        const auto count = wire.write(chunk);
        ASSERT_TRUE(count.has_value());
        if (*count == 0) break;
        taken += *count;
    }
    EXPECT_EQ(wire.write(chunk), std::optional<std::size_t>(0));
    // Being turned away is what starts the watch for room.
    EXPECT_TRUE(wire.isWatchingWritable());
    queue.advance(5'000'000);
    // As long as the peer reads nothing, passing time brings no signal.
    EXPECT_EQ(recorded.writable, 0);
    // The peer gets exactly the bytes that were reported as taken, and reading them makes the room
    // the next step waits for.
    EXPECT_EQ(drain(pair->second).size(), taken);
    queue.advance(2'000'000);
    // At least one, because the signal may repeat while there is room and the watch is on.
    EXPECT_GE(recorded.writable, 1);
    wire.pauseWritable();
    const int before = recorded.writable;
    queue.advance(5'000'000);
    // Room is still there, but after the pause it is no longer announced.
    EXPECT_EQ(recorded.writable, before);

    // Bytes in, then the peer's end.
    const Bytes hello{1, 2, 3};
    ASSERT_EQ(::send(pair->second, hello.data(), hello.size(), 0), 3);
    queue.runReady();
    ASSERT_EQ(recorded.bytes.size(), 1u);
    EXPECT_EQ(recorded.bytes[0], hello);
    ::close(pair->second);
    queue.runReady();
    EXPECT_EQ(recorded.ends, std::vector<VideoWireEnd>{VideoWireEnd::closedByPeer()});
    // No value, unlike the 0 of a full socket: waiting for room would be pointless.
    EXPECT_EQ(wire.write(hello), std::nullopt);
    // Closing a second time is allowed and leaves the wire closed.
    wire.close();
    wire.close();
    EXPECT_TRUE(wire.isClosed());
}

TEST(SocketVideoWireTest, ClosingWhileWatchingForRoomClosesTheDescriptor) {
    platform::ManualQueue queue;
    auto pair = SocketPair::make();
    {
        SocketVideoWire wire(pair->first);
        Recorded recorded;
        startRecording(wire, queue, recorded);
        const Bytes chunk(65536, 1);
        // value_or(0) ends the loop both when the socket is full and when the wire is over.
        while (wire.write(chunk).value_or(0) > 0) {
        }
        EXPECT_TRUE(wire.isWatchingWritable());
        wire.close();
        // Work left queued by the close runs while the wire and the record still exist.
        queue.runReady();
    }
    // The peer sees the end: the descriptor was closed.
    drain(pair->second);
    uint8_t byte;
    // A result of 0 is the end of the stream; a socket that was merely empty would give -1.
    EXPECT_EQ(::recv(pair->second, &byte, 1, MSG_DONTWAIT), 0);
    ::close(pair->second);
}

class SharedVideoStreamTest : public ::testing::Test {
protected:
    // The stream works on one queue and delivers to the writer's queue, so tests can hold back
    // either side.
    platform::ManualQueue streamQueue{"wifi-stream"};
    platform::ManualQueue streamerQueue{"streamer"};
    // Borrowed: the stream owns the connection, so this is valid only as long as the current
    // stream lives.
    MemoryVideoStreamConnection* connection = nullptr;
    std::shared_ptr<SharedVideoStream> stream;

    void SetUp() override {
        auto made = std::make_unique<MemoryVideoStreamConnection>();
        connection = made.get();
        stream = SharedVideoStream::make(std::move(made), streamQueue);
    }

    // Work on one queue can post to the other and back, so a single pass over both may leave some
    // behind.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            streamQueue.runReady();
            streamerQueue.runReady();
        }
    }
};

TEST_F(SharedVideoStreamTest, InFlightLimitTurnsWritersAwayAndOneCompletionWakesThemOnce) {
    auto attachment = stream->attachment();
    Recorded recorded;
    startRecording(*attachment, streamerQueue, recorded);
    EXPECT_TRUE(connection->started());
    const Bytes big(100'000, 7);
    EXPECT_EQ(attachment->write(big), std::optional<std::size_t>(big.size()));  // idle: taken whole
    // With 100,000 bytes in flight even ten are turned away.
    EXPECT_EQ(attachment->write(Bytes(10)), std::optional<std::size_t>(0));
    EXPECT_EQ(attachment->write(Bytes(10)), std::optional<std::size_t>(0));
    connection->completeSend();
    settle();
    // Two refusals, one signal: waiting is a state of the writer, not a count of its attempts.
    EXPECT_EQ(recorded.writable, 1);
    EXPECT_EQ(attachment->write(Bytes(10)), std::optional<std::size_t>(10));
}

TEST_F(SharedVideoStreamTest, ACompletionBetweenTheTwoLocksStillWakesTheWriter) {
    auto attachment = stream->attachment();
    Recorded recorded;
    startRecording(*attachment, streamerQueue, recorded);
    ASSERT_EQ(attachment->write(Bytes(67'000)), std::optional<std::size_t>(67'000));
    // The completion lands after the stream lock is released and before the writer is marked
    // waiting: it finds nobody waiting and signals nothing.
    stream->setWaitingHookForTesting([this] {
        // Runs inside the write below, on the same thread, and so puts the completion exactly into
        // the gap.
        connection->completeSend();
        streamQueue.runReady();
    });
    // Still 0, although the send has finished by now. The writer has been told to wait, so
    // somebody has to wake it.
    EXPECT_EQ(attachment->write(Bytes(1'000)), std::optional<std::size_t>(0));
    // Cleared so that no later write completes a send again.
    stream->setWaitingHookForTesting({});
    settle();
    // Without a second look after marking the writer as waiting, this would stay 0 and the writer
    // would wait forever.
    EXPECT_EQ(recorded.writable, 1);
    EXPECT_FALSE(attachment->isWaiting());
}

TEST_F(SharedVideoStreamTest, MessagesAreCutWholeAndAPartialOneSurvivesANewAttachment) {
    const Bytes ping = VideoMessage{ClockPing{1, 2}}.encoded();
    auto first = stream->attachment();
    Recorded one;
    startRecording(*first, streamerQueue, one);
    settle();
    Bytes two = ping;
    // One whole message and the first five bytes of the next.
    two.insert(two.end(), ping.begin(), ping.begin() + 5);
    connection->deliver(two);
    settle();
    // Only the whole message is passed on; the five bytes are held by the stream.
    ASSERT_EQ(one.bytes.size(), 1u);
    EXPECT_EQ(one.bytes[0], ping);

    first->close();
    // Completes the held message. Had the five bytes been dropped with the attachment, these would
    // be read as the start of a message and the stream would lose its place.
    connection->deliver(Bytes(ping.begin() + 5, ping.end()));
    settle();
    EXPECT_EQ(one.bytes.size(), 1u);  // completed while nobody was attached: dropped

    auto second = stream->attachment();
    Recorded other;
    startRecording(*second, streamerQueue, other);
    // Split again, now for the new attachment, which gets the message in one piece.
    connection->deliver(Bytes(ping.begin(), ping.begin() + 3));
    settle();
    connection->deliver(Bytes(ping.begin() + 3, ping.end()));
    settle();
    ASSERT_EQ(other.bytes.size(), 1u);
    EXPECT_EQ(other.bytes[0], ping);
    // Closing an attachment doesn't end the connection underneath.
    EXPECT_FALSE(connection->cancelled());
    EXPECT_TRUE(stream->isAlive());
    // A replaced attachment is no longer served.
    EXPECT_EQ(first->write(ping), std::nullopt);
}

TEST_F(SharedVideoStreamTest, EndsReachTheCurrentAttachmentOnceAndTheStreamStaysDead) {
    struct Row {
        const char* name;
        std::function<void(MemoryVideoStreamConnection&)> act;
        VideoWireEnd end;
    };
    // A cause with an errno keeps it, as with ECONNRESET and EPIPE. The two without one get
    // negative numbers: -2 for bytes that are no message, -1 for a failed state that names no
    // error.
    const Row rows[] = {
        {"garbage",
         [](MemoryVideoStreamConnection& c) {
             c.deliver(Bytes{'X', 'X', 2, 1, 0, 0, 0, 0});
         },
         VideoWireEnd::readFailed(-2)},
        {"finished", [](MemoryVideoStreamConnection& c) { c.finish(); },
         VideoWireEnd::closedByPeer()},
        {"receive error", [](MemoryVideoStreamConnection& c) { c.failReceive(ECONNRESET); },
         VideoWireEnd::readFailed(ECONNRESET)},
        {"failed",
         [](MemoryVideoStreamConnection& c) {
             c.changeState({VideoStreamConnection::State::Kind::failed, std::nullopt});
         },
         VideoWireEnd::readFailed(-1)},
        {"send error", [](MemoryVideoStreamConnection& c) { c.completeSend(EPIPE); },
         VideoWireEnd::writeFailed(EPIPE)},
    };
    for (const auto& row : rows) {
        // A dead stream can't be revived, so each row builds a new stream and connection.
        SetUp();
        auto attachment = stream->attachment();
        Recorded recorded;
        startRecording(*attachment, streamerQueue, recorded);
        // Puts a send in flight, which the send error row then fails.
        attachment->write(Bytes(10));
        settle();
        row.act(*connection);
        settle();
        EXPECT_EQ(recorded.ends, std::vector<VideoWireEnd>{row.end}) << row.name;
        EXPECT_FALSE(stream->isAlive()) << row.name;
        EXPECT_TRUE(connection->cancelled()) << row.name;
        stream->close();  // a later failure delivers nothing more
        settle();
        EXPECT_EQ(recorded.ends.size(), 1u) << row.name;
        // Attaching to a dead stream is told at once.
        auto late = stream->attachment();
        Recorded lateRecorded;
        startRecording(*late, streamerQueue, lateRecorded);
        settle();
        // A late attachment isn't given the original cause: it is closedByPeer in every row.
        EXPECT_EQ(lateRecorded.ends, std::vector<VideoWireEnd>{VideoWireEnd::closedByPeer()})
            << row.name;
    }
}

}  // namespace
}  // namespace vellox::display
