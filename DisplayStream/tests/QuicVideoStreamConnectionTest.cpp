// A stream of the Wi-Fi link driven from another queue: calls hop onto the link's queue, answers
// hop back, and dropping the connection cancels the stream.

#include "DisplayStream/QuicVideoStreamConnection.h"

#include <gtest/gtest.h>

#include "Platform/ManualQueue.h"
#include "Platform/MemoryQuicStream.h"

using namespace vellox;
using namespace vellox::display;

TEST(QuicVideoStreamConnection, CarriesBytesBothWaysAcrossQueuesAndCancelsWhenDropped) {
    platform::ManualQueue link{"link"};
    platform::ManualQueue video{"video"};
    auto stream = std::make_shared<platform::MemoryQuicStream>(link, 5);
    auto connection = std::make_unique<QuicVideoStreamConnection>(stream, link);

    std::vector<VideoStreamConnection::State::Kind> states;
    connection->start(video, [&](VideoStreamConnection::State state) {
        EXPECT_TRUE(video.isCurrent());
        states.push_back(state.kind);
    });
    std::optional<VideoStreamConnection::Received> received;
    connection->receive(1, 100, [&](VideoStreamConnection::Received r) {
        EXPECT_TRUE(video.isCurrent());
        received = std::move(r);
    });
    std::optional<std::optional<int32_t>> sent;
    connection->send({1, 2, 3}, [&](std::optional<int32_t> error) { sent = error; });
    link.runReady();
    EXPECT_TRUE(stream->started());
    ASSERT_EQ(stream->sent().size(), 1u);
    EXPECT_EQ(stream->sent()[0], (std::vector<uint8_t>{1, 2, 3}));
    stream->deliver({9, 8});
    link.runReady();
    EXPECT_FALSE(received) << "answers wait for the video queue";
    video.runReady();
    EXPECT_EQ(states, (std::vector{VideoStreamConnection::State::Kind::ready}));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->content, (std::vector<uint8_t>{9, 8}));
    EXPECT_FALSE(received->error);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(*sent);

    // A failed read reaches the owner as an error; a dropped connection cancels the stream and
    // answers nothing more.
    bool answered = false;
    connection->receive(1, 100, [&](VideoStreamConnection::Received r) {
        answered = true;
        EXPECT_TRUE(r.error);
    });
    link.runReady();
    stream->fail({"reset by peer"});
    link.runReady();
    video.runReady();
    EXPECT_TRUE(answered);
    connection.reset();
    link.runReady();
    EXPECT_TRUE(stream->cancelled());
}
