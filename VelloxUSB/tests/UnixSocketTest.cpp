/*
 * Tests UnixSocket against real Unix-domain sockets in a temporary folder. Each test builds a
 * Listener and connects to its folder or path; where data matters, it also accepts the other end
 * and plays the peer with plain read and write calls. Descriptor leaks show up as a change in the
 * lowest free descriptor number between two samples, so whatever a test opens in between must be
 * closed before the second one. Read callbacks run on a ManualQueue that the test drives itself.
 */
#include "VelloxUSB/UnixSocket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/ManualQueue.h"
#include "TestSupport/BrokenPipeWatch.h"

using namespace vellox::usb;
using vellox::platform::ManualQueue;

namespace {

// A temporary folder with a listening socket in it, removed afterwards.
class Listener {
public:
    // A pathLength above the default path's length pads the file name with x to reach it exactly.
    // The folder name has 23 characters, so 107 gives 83 of them: 23 + 1 + 83.
    explicit Listener(std::size_t pathLength = 0) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char templ[] = "/tmp/vellox-sock-XXXXXX";
        folder = ::mkdtemp(templ);
        path = folder + "/s";
        if (pathLength > path.size())
            path = folder + "/" + std::string(pathLength - folder.size() - 1, 'x');
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so a shorter path is already terminated; 107 bytes leave the
        // last of Linux's 108 for the terminator.
        std::memcpy(address.sun_path, path.data(), path.size());
        // Kept in a member because gtest's fatal assertions cannot be used in a constructor.
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 8) == 0;
    }
    ~Listener() {
        ::close(fd);
        // Closing a bound socket leaves its file behind, so the whole folder is deleted.
        std::filesystem::remove_all(folder);
    }
    // Blocks until a connection is waiting, so call it after connect. The caller owns the returned
    // descriptor and closes it.
    int accept() { return ::accept(fd, nullptr, nullptr); }

    std::string folder;
    std::string path;
    int fd = -1;
    bool bound = false;
};

// The lowest free descriptor number: unchanged when nothing leaked.
int nextFreeDescriptor() {
    // dup picks the lowest free number, and closing it at once keeps the sample from disturbing
    // the next one.
    int fd = ::dup(0);
    ::close(fd);
    return fd;
}

}  // namespace

TEST(UnixSocket, ThePathLimitIsLinuxs107Bytes) {
    Listener longest(107);
    ASSERT_TRUE(longest.bound);
    ASSERT_EQ(longest.path.size(), 107u);
    auto socket = UnixSocket::connect(longest.path);
    EXPECT_FALSE(socket->isClosed());

    // Taken while the first socket is open, so that descriptor counts in both samples and only the
    // refused connect is measured.
    int before = nextFreeDescriptor();
    try {
        UnixSocket::connect(longest.path + "y");
        FAIL();
    } catch (const UnixSocket::ConnectError& error) {
        EXPECT_EQ(error, UnixSocket::ConnectError::pathTooLong());
        EXPECT_STREQ(error.what(), "pathTooLong");
    }
    EXPECT_EQ(nextFreeDescriptor(), before);
}

TEST(UnixSocket, ConnectFailuresCarryLinuxErrnoAndLeaveNoDescriptor) {
    Listener listener;
    int before = nextFreeDescriptor();
    try {
        UnixSocket::connect(listener.folder + "/missing");
        FAIL();
    } catch (const UnixSocket::ConnectError& error) {
        EXPECT_EQ(error, UnixSocket::ConnectError::connect(ENOENT));
        EXPECT_STREQ(error.what(), "connect(2)");
    }
    // A socket file nobody listens on any more.
    std::string stale = listener.folder + "/stale";
    {
        // Bind creates the file and close does not remove it, so connect finds a file without a
        // listener: ECONNREFUSED, 111 on Linux.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, stale.data(), stale.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    try {
        UnixSocket::connect(stale);
        FAIL();
    } catch (const UnixSocket::ConnectError& error) {
        EXPECT_STREQ(error.what(), "connect(111)");
    }
    EXPECT_EQ(nextFreeDescriptor(), before);
}

TEST(UnixSocket, IsNonBlockingWithAQuarterMegabyteSendBuffer) {
    Listener listener;
    auto socket = UnixSocket::connect(listener.path);
    // Two separate flag sets: O_NONBLOCK is a file status flag, read with F_GETFL, while
    // FD_CLOEXEC belongs to the descriptor and needs F_GETFD.
    EXPECT_NE(::fcntl(socket->fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(socket->fd(), F_GETFD) & FD_CLOEXEC, 0);
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(socket->fd(), SOL_SOCKET, SO_SNDBUF, &size, &length);
    EXPECT_GE(size, 212'992);  // Linux doubles the request, capped by net.core.wmem_max
}

TEST(UnixSocket, ReadsNothingYetThenBytesThenTheEnd) {
    Listener listener;
    auto socket = UnixSocket::connect(listener.path);
    int peer = listener.accept();
    // The peer is open but silent, which must be told apart from the end of the stream.
    EXPECT_EQ(socket->read().kind, UnixSocket::ReadOutcome::Kind::nothingYet);

    std::vector<uint8_t> big(5000, 7);
    ASSERT_EQ(::write(peer, big.data(), big.size()), 5000);
    auto first = socket->read();
    EXPECT_EQ(first.kind, UnixSocket::ReadOutcome::Kind::bytes);
    EXPECT_EQ(first.bytes.size(), 4096u);  // at most 4096 a read
    // The rest of the 5000 bytes: 5000 - 4096 = 904. This also drains the socket, so the peer's
    // close below is the next thing read.
    EXPECT_EQ(socket->read().bytes.size(), 904u);

    ASSERT_TRUE(socket->writeAll(std::vector<uint8_t>{1, 2, 3}));
    uint8_t got[3];
    ASSERT_EQ(::read(peer, got, 3), 3);

    ::close(peer);
    EXPECT_EQ(socket->read().kind, UnixSocket::ReadOutcome::Kind::end);
    // Writing to a peer that went away fails instead of raising SIGPIPE.
    vellox::testsupport::BrokenPipeWatch brokenPipes;
    EXPECT_FALSE(socket->writeAll(std::vector<uint8_t>{1}));
    EXPECT_FALSE(socket->write(std::vector<uint8_t>{1}));
    EXPECT_FALSE(brokenPipes.raised());
}

TEST(UnixSocket, WriteTakesWhatFitsAndZeroWhenFull) {
    Listener listener;
    auto socket = UnixSocket::connect(listener.path);
    int peer = listener.accept();
    std::vector<uint8_t> chunk(65'536, 1);
    std::size_t total = 0;
    // The peer does not read, so the buffers fill up. The limit of 1000 rounds, about 65 MB, ends
    // the loop even if write never reports zero.
    for (int i = 0; i < 1000; ++i) {
        auto written = socket->write(chunk);
        ASSERT_TRUE(written);
        if (*written == 0) break;
        total += *written;
    }
    EXPECT_GT(total, 0u);
    // Full is a present 0, meaning nothing was taken; a broken connection gives an empty optional,
    // as in the test above.
    EXPECT_EQ(socket->write(chunk), std::optional<std::size_t>(0));
    EXPECT_FALSE(socket->writeAll(chunk));  // a full buffer fails a whole-buffer write
    ::close(peer);
}

TEST(UnixSocket, AfterCloseEverythingReportsTheEnd) {
    Listener listener;
    // Sampled before connect, so an equal number at the end shows that close gave the descriptor
    // back.
    int before = nextFreeDescriptor();
    auto socket = UnixSocket::connect(listener.path);
    socket->close();
    EXPECT_TRUE(socket->isClosed());
    EXPECT_EQ(socket->read().kind, UnixSocket::ReadOutcome::Kind::end);
    EXPECT_FALSE(socket->writeAll(std::vector<uint8_t>{1}));
    socket->close();
    EXPECT_EQ(nextFreeDescriptor(), before);

    ManualQueue queue;
    bool called = false;
    socket->startReading(queue, [&] { called = true; });
    EXPECT_FALSE(socket->isReading());
}

TEST(UnixSocket, ReadsOnTheQueueAndClosesThroughTheSource) {
    Listener listener;
    ManualQueue queue;
    int before = nextFreeDescriptor();
    auto socket = UnixSocket::connect(listener.path);
    int peer = listener.accept();
    int firstCalls = 0;
    int secondCalls = 0;
    std::vector<uint8_t> received;
    socket->startReading(queue, [&] {
        ++firstCalls;
        auto outcome = socket->read();
        received.insert(received.end(), outcome.bytes.begin(), outcome.bytes.end());
    });
    // A second startReading is ignored while one is active: its callback stays at zero calls when
    // data arrives.
    socket->startReading(queue, [&] { ++secondCalls; });  // the first source stays
    ASSERT_EQ(::write(peer, "abc", 3), 3);
    queue.runReady();
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(received, (std::vector<uint8_t>{'a', 'b', 'c'}));

    ::close(peer);
    socket->close();
    EXPECT_FALSE(socket->isReading());
    // The peer's close is still unread here, yet firstCalls stays at 1: after close the callback
    // is not run again. The descriptor is compared only after this last run of the queue.
    queue.runReady();
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(nextFreeDescriptor(), before);
}
