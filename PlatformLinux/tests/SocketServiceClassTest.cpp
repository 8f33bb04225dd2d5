/*
 * Checks how a socket is marked for voice traffic by reading the options back from the kernel.
 * Sockets of each family are marked directly and compared as a set of three values, where -1 means
 * an option that does not apply. A pipe provides the failure case, and fixed failures check the
 * wording of the report. The last test goes through the QUIC transport and finds its listener's
 * socket by port number, as the test has no handle to it.
 */
#include "PlatformLinux/SocketServiceClass.h"

#include "Platform/ManualQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "PlatformLinux/tests/TestCertificate.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

using namespace vellox::platform;
using ServiceClass = QuicRouteOptions::ServiceClass;

namespace {

// Returns -1 when the option cannot be read, and also records a test failure, so it is not
// mistaken for a mark that does not apply.
int option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0) << name;
    return value;
}

struct Marks {
    int tos = -1;     // IPv4 type of service; -1 on an IPv6-only socket
    int tclass = -1;  // IPv6 traffic class; -1 on an IPv4 socket
    int priority = -1;

    bool operator==(const Marks&) const = default;
};

// Lets a failed comparison print the three values instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Marks& m) {
    return os << "tos " << m.tos << " tclass " << m.tclass << " priority " << m.priority;
}

// The socket's own domain decides which options are read. An IPv6 socket that is not IPv6-only
// also sends IPv4 packets, so its IPv4 type of service is read too.
Marks marksOf(int fd) {
    Marks marks;
    int family = option(fd, SOL_SOCKET, SO_DOMAIN);
    bool ipv4 = family == AF_INET;
    if (family == AF_INET6) {
        marks.tclass = option(fd, IPPROTO_IPV6, IPV6_TCLASS);
        ipv4 = option(fd, IPPROTO_IPV6, IPV6_V6ONLY) == 0;
    }
    if (ipv4) marks.tos = option(fd, IPPROTO_IP, IP_TOS);
    marks.priority = option(fd, SOL_SOCKET, SO_PRIORITY);
    return marks;
}

// The UDP socket of this process bound to the port.
int socketOnPort(uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Entries in this folder are named after the open descriptor numbers, so the name converts
        // straight to an fd.
        int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        // Descriptors that are not sockets, such as the one used to read this folder, fail here
        // and are passed over.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
        if (local.ss_family == AF_INET6 &&
            ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port) == port) {
            return fd;
        }
        if (local.ss_family == AF_INET &&
            ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

TEST(SocketServiceClass, InteractiveVoiceMarksEveryFamilyTheSocketCarries) {
    struct Case {
        int family;
        int v6only;
        Marks expected;
    };
    // 0xB8 is 184, the DSCP value 46 (EF) shifted left by 2, because the lowest two bits of the
    // byte belong to ECN.
    const Case cases[] = {
        {AF_INET, 0, {0xB8, -1, 6}},
        {AF_INET6, 0, {0xB8, 0xB8, 6}},  // dual-stack: IPv4-mapped packets too
        {AF_INET6, 1, {-1, 0xB8, 6}},
    };
    for (const Case& c : cases) {
        int fd = socket(c.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (c.family == AF_INET6) {
            // Set explicitly for both values, since the default for new sockets is a system
            // setting.
            ASSERT_EQ(setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &c.v6only, sizeof c.v6only), 0);
        }
        EXPECT_EQ(markServiceClass(fd, ServiceClass::interactiveVoice), std::nullopt);
        EXPECT_EQ(marksOf(fd), c.expected) << c.family << " v6only " << c.v6only;
        close(fd);
    }

    int plain = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(markServiceClass(plain, ServiceClass::bestEffort), std::nullopt);
    // The IPv4 value is 0 and not -1 because this socket is dual-stack by default.
    EXPECT_EQ(marksOf(plain), (Marks{0, 0, 0})) << "best effort is left unmarked";
    close(plain);
}

TEST(SocketServiceClass, AFailureToMarkIsReportedNotThrown) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe end is a valid descriptor but not a socket, so the marking fails at finding the
    // family, before any mark is set.
    const auto failure = markServiceClass(fds[0], ServiceClass::interactiveVoice);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->refused.find("socket family"), std::string::npos) << failure->refused;
    EXPECT_FALSE(failure->networkMarked);
    close(fds[0]);
    close(fds[1]);
}

// The line says what the network sees: packets whose type of service took are voice to it, even
// where the socket priority was refused (as in a sandbox that refuses SO_PRIORITY).
TEST(SocketServiceClass, TheLineSaysWhichMarksTook) {
    // The flag in each failure tells whether the network mark took, and it selects the sentence.
    // Each row has a part that must appear and one that would contradict it.
    const struct {
        ServiceClassFailure failure;
        const char* says;
        const char* never;
    } cases[] = {
        {{"SO_PRIORITY: Operation not permitted", true},
         "marked as interactive voice on the network (DSCP EF, type of service 184), but not "
         "given socket priority 6 on this computer (SO_PRIORITY: Operation not permitted)",
         "best effort"},
        {{"IP_TOS: Operation not permitted", false},
         "not marked as interactive voice (IP_TOS: Operation not permitted); the network carries "
         "them as best effort",
         "are marked"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.failure.sentence().find(c.says), std::string::npos) << c.failure.sentence();
        EXPECT_EQ(c.failure.sentence().find(c.never), std::string::npos) << c.failure.refused;
    }
}

TEST(SocketServiceClass, TheWifiListenersSocketIsMarkedForInteractiveVoice) {
    ManualQueue queue{"quic"};
    std::vector<std::string> failures;
    NgtcpQuicTransport transport([&](const std::string& text) { failures.push_back(text); });
    QuicListenerParameters listen;
    listen.identity = makeTestIdentity("listener");
    listen.route.serviceClass = ServiceClass::interactiveVoice;
    listen.host = "::";
    // A listener needs a verify callback, but no peer connects in this test; it would refuse one.
    listen.verify = [](const std::string&, std::vector<std::vector<uint8_t>>,
                       QuicVerifyCompletion done) { done(false); };
    auto listener = transport.makeListener(listen, queue);
    // The descriptor belongs to the listener, so the test reads its options and leaves closing it
    // to the listener.
    const int fd = socketOnPort(listener->port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(marksOf(fd), (Marks{0xB8, 0xB8, 6}));
    EXPECT_TRUE(failures.empty());
    listener->cancel();
}
