/*
 * Exercises the step that opens a video socket, using a fake usbmuxd for the USB route and a real
 * loopback listener for the simulator route. The fixture builds the fake on its own serial queue
 * and changes its settings there, while the test thread makes the blocking connector calls.
 * Because each change is run synchronously, a reply mode set before a connect is in force when the
 * request arrives. Failures are thrown as VideoConnectError, which the fixture turns into a value
 * that can be compared.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "DisplayStream/VideoConnector.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/FakeUsbmuxd.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;

// Polls for the whole window even after bytes have come, so a second write that lands later is
// still collected. A closed peer or an error gives no bytes and only leads to another 5 ms sleep.
Bytes readFor(int fd, std::chrono::milliseconds window) {
    Bytes all;
    const auto end = std::chrono::steady_clock::now() + window;
    uint8_t buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        // MSG_DONTWAIT keeps a silent socket from holding the loop past its end time.
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0)
            all.insert(all.end(), buffer, buffer + count);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

// The daemon double runs on a queue of its own thread while the connector blocks this one.
class VideoConnectorTest : public ::testing::Test {
protected:
    // Declared before the fake, so the queue outlives it.
    platform::AsioSerialQueue queue{"usbmuxd"};
    std::unique_ptr<usb::FakeUsbmuxd> fake;
    // Device number 4 is what the tests pass to connectUSB and what the peer label shows.
    const usb::UsbDevice iPad{4, "USB", 0x12AB, std::nullopt};

    void SetUp() override {
        // SetUp returns only after the fake is built and the device attached, so its socket path
        // can be used at once.
        queue.runSync([&] {
            fake = std::make_unique<usb::FakeUsbmuxd>(queue);
            fake->appPort = VideoConnector::videoPort;
            fake->attach(iPad);
        });
    }
    void TearDown() override {
        // The fake is destroyed on the queue it works on, before the queue itself goes away.
        queue.runSync([&] { fake.reset(); });
    }
    // Blocks until the body has run, so bodies may capture the test's locals by reference.
    template <typename Body> void onQueue(Body body) {
        queue.runSync([&] { body(*fake); });
    }

    // Lets any other exception type through to the test runner. If nothing is thrown the test is
    // marked as failed, so a case that expects noDevice can't pass by way of the fallback value.
    VideoConnectError connectError(std::function<void()> body) {
        try {
            body();
        } catch (const VideoConnectError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return VideoConnectError::noDevice();
    }
};

TEST_F(VideoConnectorTest, BytesThatArriveWithTheAnswerAreKeptAsLeftover) {
    // The app's first bytes in the same write as the daemon's answer, then in a write of their own:
    // either way the channel starts with the same bytes.
    Bytes together, apart;
    // The first round fills `together`, the second `apart`.
    for (bool withResult : {true, false}) {
        onQueue([&](usb::FakeUsbmuxd& f) { f.app.helloWithResult = withResult; });
        auto socket = VideoConnector::connectUSB(iPad.deviceID, VideoConnector::videoPort, 1.5,
                                                 fake->socketPath());
        EXPECT_EQ(socket.route(), VideoRoute::usb);
        EXPECT_EQ(socket.peerLabel(), "iPad on USB (device 4)");
        ASSERT_TRUE(socket.fd());
        // Leftover bytes were read off the socket first, so they go in front of what the
        // descriptor still yields.
        Bytes stream = socket.leftover();
        const Bytes later = readFor(*socket.fd(), std::chrono::milliseconds(100));
        stream.insert(stream.end(), later.begin(), later.end());
        (withResult ? together : apart) = stream;
        // Checked only for the joint write: with separate writes, whether the app's bytes were
        // already picked up depends on timing.
        if (withResult) {
            EXPECT_FALSE(socket.leftover().empty());
        }
    }
    // Two empty streams would also compare equal.
    EXPECT_FALSE(together.empty());
    EXPECT_EQ(together, apart);
    onQueue([&](usb::FakeUsbmuxd& f) {
        // One request for each round. The assertion leaves only this lambda, which is enough to
        // keep the indexing below off a short list.
        ASSERT_EQ(f.connectRequests().size(), 2u);
        EXPECT_EQ(f.connectRequests()[0].port, VideoConnector::videoPort);
        EXPECT_EQ(f.connectRequests()[0].progName, "Vellox");
        EXPECT_EQ(f.connectRequests()[0].clientVersion, "vellox-usb-1");
    });
}

TEST_F(VideoConnectorTest, RefusalsAndSilenceBecomeConnectErrors) {
    onQueue([](usb::FakeUsbmuxd& f) {
        f.connectReply = usb::FakeUsbmuxd::ConnectReply::refuse;
        f.connectRefusal = 2;
    });
    const auto refused = connectError(
        [&] { VideoConnector::connectUSB(4, VideoConnector::videoPort, 1.5, fake->socketPath()); });
    // Result code 2 is turned into the name badDevice, and what() wraps that detail in a sentence
    // for the user.
    EXPECT_EQ(refused, VideoConnectError::refused("usbmuxd result badDevice"));
    EXPECT_STREQ(refused.what(), "the iPad app is not listening (usbmuxd result badDevice)");

    // A notice where the answer belongs is passed over: the wait runs out.
    onQueue([](usb::FakeUsbmuxd& f) { f.connectReply = usb::FakeUsbmuxd::ConnectReply::notice; });
    // This case sits out its full time limit, hence 0.2 s instead of 1.5.
    EXPECT_EQ(connectError([&] { VideoConnector::connectUSB(4, 47282, 0.2, fake->socketPath()); }),
              VideoConnectError::usbmuxd("no answer to Connect"));

    onQueue(
        [](usb::FakeUsbmuxd& f) { f.connectReply = usb::FakeUsbmuxd::ConnectReply::malformed; });
    const auto malformed =
        connectError([&] { VideoConnector::connectUSB(4, 47282, 1.5, fake->socketPath()); });
    EXPECT_EQ(malformed.kind(), VideoConnectError::Kind::usbmuxd);
    // rfind with start 0 tests for a prefix; the rest of the text is left open.
    EXPECT_EQ(malformed.message().rfind("bad reply: ", 0), 0u);

    // With "/tmp/" this makes 205 characters, while a Linux Unix socket address has room for 108
    // bytes.
    const std::string longPath(200, 'x');
    EXPECT_EQ(connectError([&] { VideoConnector::connectUSB(4, 47282, 1.5, "/tmp/" + longPath); }),
              VideoConnectError::usbmuxd("socket path too long"));
    EXPECT_EQ(connectError([&] { VideoConnector::connect(VideoRoute::wifi, 47282, 1.5, ""); }),
              VideoConnectError::socket("a Wi-Fi video stream is opened on the link"));
}

TEST_F(VideoConnectorTest, ListeningFindsAnIPadAndWaitsAtMostAHalfSecondOrSo) {
    EXPECT_EQ(VideoConnector::listenForDevice(fake->socketPath(), 1.5).deviceID, 4);
    auto socket = VideoConnector::connect(VideoRoute::usb, VideoConnector::videoPort, 1.5,
                                          fake->socketPath());
    EXPECT_TRUE(socket.fd());

    // Both changes happen in one queue block, so the listener can't connect between them and still
    // find device 4.
    onQueue([&](usb::FakeUsbmuxd& f) {
        f.detach(4);
        f.attach(usb::UsbDevice{5, "USB", 0x9999, std::nullopt});  // not an iPad
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connectError([&] { VideoConnector::listenForDevice(fake->socketPath(), 1.5); }),
              VideoConnectError::noDevice());
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that a device is given time to appear, the upper one that the search
    // gives up well before the 1.5 s limit it was passed.
    EXPECT_GE(waited, std::chrono::milliseconds(550));
    EXPECT_LT(waited, std::chrono::milliseconds(1'200));
}

// The environment belongs to the whole process, so the three cases share one test and the variable
// is unset again at the end.
TEST(VideoConnectorPathTest, TheDaemonAddressComesFromTheEnvironment) {
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    EXPECT_EQ(VideoConnector::usbmuxdPath(), "/var/run/usbmuxd");
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/tmp/mux", 1);
    // The "UNIX:" prefix is cut off and the rest is the path.
    EXPECT_EQ(VideoConnector::usbmuxdPath(), "/tmp/mux");
    ::setenv("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:27015", 1);
    // A host and port can't be expressed as a socket path, so there is no value.
    EXPECT_EQ(VideoConnector::usbmuxdPath(), std::nullopt);
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

TEST(VideoConnectorPathTest, TheSimulatorRouteIsLoopbackTcp) {
    // A port nobody listens on: refused with its errno.
    const auto error = [] {
        try {
            VideoConnector::connectSimulator(1);
        } catch (const VideoConnectError& e) {
            return e;
        }
        // Reached only if the connect succeeds; its kind then fails the check for refused.
        return VideoConnectError::noDevice();
    }();
    EXPECT_EQ(error.kind(), VideoConnectError::Kind::refused);
    EXPECT_EQ(error.message().rfind("127.0.0.1:1 errno ", 0), 0u);
    EXPECT_EQ(label(VideoRoute::simulator), "Simulator (this computer, test pattern only)");

    // Something listening: the connection names its peer as this computer's simulator.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes the handshake for a listening socket by itself, so the connect below
    // returns although this thread never calls accept.
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const auto connected = VideoConnector::connectSimulator(ntohs(address.sin_port));
    EXPECT_EQ(connected.peerLabel(), "Simulator on this computer");
    EXPECT_EQ(connected.route(), VideoRoute::simulator);
    ::close(listener);
    EXPECT_FALSE(carriesScreen(VideoRoute::simulator));
    EXPECT_EQ(videoRouteFromRaw("wifi"), VideoRoute::wifi);
    EXPECT_EQ(videoRouteFromRaw("cable"), std::nullopt);
}

}  // namespace
}  // namespace vellox::display
