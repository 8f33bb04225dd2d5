// `tablet-probe receive --wifi` run as a process on the in-memory test desktop, with iPads dialling
// it over loopback QUIC with the link client, and `tablet-probe trust` listing what they became.

#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "VelloxQUIC/tests/QuicLinkTestSupport.h"
#include "tools/tablet-probe/tests/ToolProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vellox;
using namespace vellox::probe::tool::testing;
using quic::testing::IPad;

const std::string macName = "Probe Mac";

// What the pattern's first group matched in the text, or "".
std::string found(const std::string& text, const std::string& pattern) {
    std::smatch match;
    const std::regex compiled(pattern);
    return std::regex_search(text, match, compiled) ? match[1].str() : std::string();
}

// A data folder of the probe's own and iPads on a queue of their own thread.
class WifiReceiveRun : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vellox-probe-wifi-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        data = folder;
    }
    void TearDown() override {
        queue.runSync([&] { iPads.clear(); });
        std::filesystem::remove_all(data);
    }
    // A runtime folder of its own too, for the receivers' stand-in locks.
    std::vector<std::string> environment() const {
        return {"XDG_DATA_HOME=" + data, "XDG_RUNTIME_DIR=" + data + "/runtime"};
    }

    // Starts the probe on Wi-Fi alone and reads the port it listens on.
    std::unique_ptr<ToolProcess> startProbe() {
        auto probe = std::make_unique<ToolProcess>(
            std::vector<std::string>{"receive", "--wifi", "--name", macName}, true, environment());
        EXPECT_TRUE(probe->waitForOutput("; wifi ready"));
        port = static_cast<uint16_t>(
            std::atoi(found(probe->output(), "listening on port ([0-9]+) ").c_str()));
        EXPECT_NE(port, 0);
        return probe;
    }

    // An iPad this computer does not know yet; ready, when given, runs on the queue before it
    // dials.
    IPad& dialingIPad(const std::string& name, const std::function<void(IPad&)>& ready) {
        auto identity = quic::testing::makeIdentity(name);
        auto trust =
            std::make_shared<quic::TrustAuthority>(std::make_shared<quic::MemoryTrustBookStore>());
        IPad* made = nullptr;
        queue.runSync([&] {
            iPads.push_back(std::make_unique<IPad>(IPad{identity, trust, nullptr, {}, {}, {}, {}}));
            made = iPads.back().get();
            made->client = quic::QuicLinkClient::make(identity, trust, queue, transport);
            made->client->onAllowCode = [made](link::AllowCode code) {
                made->allowCodes.push_back(code);
            };
            ready(*made);
            made->client->connect("127.0.0.1", port, macName, false, false);
        });
        return *made;
    }

    bool eventually(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            bool now = false;
            queue.runSync([&] { now = done(); });
            if (now) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The listed iPads, after the heading that says whose list it is.
    std::string trustList() {
        const Finished listed = ToolProcess({"trust", "list"}, true, environment()).finish();
        EXPECT_EQ(listed.status, 0) << listed.err;
        const std::string heading =
            "Trusted iPads (tablet-probe's own list, not the Stylora app's):\n";
        if (!listed.out.starts_with(heading)) return listed.out;
        return listed.out.substr(heading.size());
    }

    platform::AsioSerialQueue queue{"ipad"};
    std::shared_ptr<platform::NgtcpQuicTransport> transport =
        std::make_shared<platform::NgtcpQuicTransport>();
    std::vector<std::unique_ptr<IPad>> iPads;
    std::string data;
    uint16_t port = 0;
};

struct PairingWay {
    const char* name;
    bool qr;
    const char* pairedBy;
};

void PrintTo(const PairingWay& way, std::ostream* out) {
    *out << way.name;
}

class WifiPairingAtTheProbe : public WifiReceiveRun,
                              public ::testing::WithParamInterface<PairingWay> {};

TEST_P(WifiPairingAtTheProbe, PrintsTheOfferAndPairsAnIPadWithWhatItPrinted) {
    auto probe = startProbe();
    ASSERT_TRUE(probe->waitForOutput("On the iPad, type the pairing code"));
    const std::string code = found(
        probe->output(), "\\(5 wrong codes end it\\): pairing code ([0-9A-Z]{5}-[0-9A-Z]{5})\n");
    const std::string invitation =
        found(probe->output(), "\nQR invitation: (VELLOX-PAIR:[A-Za-z0-9_-]+)\n");
    ASSERT_FALSE(code.empty()) << probe->output();
    ASSERT_FALSE(invitation.empty()) << probe->output();

    // The iPad types the code or scans the invitation as printed.
    IPad& iPad = dialingIPad("Drawing iPad", [&](IPad& made) {
        const auto source =
            GetParam().qr ? link::PairingTicket::Source{link::PairingInvitation::parse(invitation)}
                          : link::PairingTicket::Source{link::PairingCode::parse(code)};
        made.trust->storeTicket(link::PairingTicket(source, macName, queue.now()));
    });
    ASSERT_TRUE(eventually([&] { return iPad.established(); }));
    const std::string who = "\"Drawing iPad\" " + iPad.identity.fingerprint().shortText();
    ASSERT_TRUE(
        probe->waitForOutput("Paired with " + who + " using the " + GetParam().pairedBy + "."));
    ASSERT_TRUE(probe->waitForOutput("The Wi-Fi pairing offer ended."));
    probe->sendSignal(SIGINT);
    const Finished finished = probe->finish();
    EXPECT_EQ(finished.status, 0) << finished.err;
    // Shown once, and to the terminal only: nothing of it reaches the log on standard error.
    EXPECT_EQ(finished.out.find(code), finished.out.rfind(code));
    EXPECT_EQ(finished.err.find(code), std::string::npos);
    EXPECT_EQ(finished.err.find(invitation.substr(12)), std::string::npos);
    // The probe stayed for its goodbye to leave.
    ASSERT_TRUE(eventually([&] { return iPad.closed(); }));
    queue.runSync([&] {
        EXPECT_EQ(iPad.closeReason(), (link::LinkCloseReason{link::LinkCloseReason::PeerGoodbye{
                                          link::ControlRecord::GoodbyeReason::shutdown}}));
    });

    EXPECT_EQ(trustList(), who + " (" + GetParam().pairedBy + ")\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, WifiPairingAtTheProbe,
                         ::testing::Values(PairingWay{"Code", false, "code"},
                                           PairingWay{"QRInvitation", true, "QR code"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WifiReceiveRun, AllowsAnIPadWhenTheCodeItShowsIsTyped) {
    auto probe = startProbe();
    IPad& iPad = dialingIPad("Sketch iPad", [&](IPad& made) {
        made.client->allowName = "Sketch iPad";
        made.trust->openAllowIntent(queue.now());
    });
    const std::string who = "\"Sketch iPad\" " + iPad.identity.fingerprint().shortText();
    ASSERT_TRUE(probe->waitForOutput("To allow, type the code the iPad shows"));
    const std::string shown =
        found(probe->output(),
              "\nAllow request: " + std::regex_replace(who, std::regex("[\"-]"), ".") +
                  " asks to be allowed on Wi-Fi; allow code ([0-9A-F]{4}-[0-9A-F]{4})\\.\n");
    ASSERT_FALSE(shown.empty()) << probe->output();
    ASSERT_TRUE(eventually([&] { return !iPad.allowCodes.empty(); }));
    std::string onIPad;
    queue.runSync([&] { onIPad = iPad.allowCodes.front().text(); });
    EXPECT_EQ(shown, onIPad) << "both screens show the same code";

    // Both people agree: the iPad confirms and the code is typed at the terminal.
    queue.runSync([&] { iPad.client->confirmAllow(); });
    probe->writeLine(onIPad);
    ASSERT_TRUE(probe->waitForOutput("Allowed " + who + " on Wi-Fi."));
    ASSERT_TRUE(eventually([&] { return iPad.established(); }));
    ASSERT_TRUE(probe->waitForOutput("The Wi-Fi allow request ended."));
    probe->sendSignal(SIGTERM);
    const Finished finished = probe->finish();
    EXPECT_EQ(finished.status, 0) << finished.err;

    EXPECT_EQ(trustList(), who + " (Allow on Wi-Fi)\n");
    EXPECT_EQ(ToolProcess({"trust", "forget"}, true, environment()).finish().status, 0);
    EXPECT_EQ(trustList(),
              "No iPad is trusted (tablet-probe's own list, not the Stylora app's).\n");
}

// With its standard input at its end no answer can be typed: an iPad asking to be allowed is
// declined at once, as a line other than the code declines it, and the probe says why, rather
// than printing a code to type and leaving the iPad waiting.
TEST_F(WifiReceiveRun, WithNothingLeftToReadAnAllowRequestIsDeclinedAtOnce) {
    auto probe = startProbe();
    probe->closeInput();
    IPad& iPad = dialingIPad("Sketch iPad", [&](IPad& made) {
        made.client->allowName = "Sketch iPad";
        made.trust->openAllowIntent(queue.now());
    });
    const std::string who = "\"Sketch iPad\" " + iPad.identity.fingerprint().shortText();
    ASSERT_TRUE(probe->waitForOutput(
        "Not allowed: no answer can be typed (standard input is at its end)."));
    ASSERT_TRUE(eventually([&] { return iPad.closed(); }));
    queue.runSync([&] {
        EXPECT_EQ(iPad.closeReason(), (link::LinkCloseReason{link::LinkCloseReason::AllowRefused{
                                          link::AllowResult::declined()}}));
    });
    probe->sendSignal(SIGTERM);
    const Finished finished = probe->finish();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_NE(finished.out.find("Allow request: " + who + " asks to be allowed on Wi-Fi"),
              std::string::npos);
    EXPECT_EQ(finished.out.find("To allow, type the code"), std::string::npos) << finished.out;
    EXPECT_EQ(trustList(),
              "No iPad is trusted (tablet-probe's own list, not the Stylora app's).\n");
}

}  // namespace
