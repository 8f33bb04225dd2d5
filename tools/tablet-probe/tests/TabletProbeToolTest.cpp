// The tablet-probe program run as a process, on the in-memory test desktop: nothing it posts
// reaches a real desktop.

#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/FileSecretStore.h"
#include "TestSupport/CableVideoReceiver.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "VelloxCompanionCore/PairingShortCode.h"
#include "tools/tablet-probe/ProbeCommandLine.h"
#include "tools/tablet-probe/tests/ToolProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vellox::probe::tool::testing;

TEST(TabletProbeTool, HelpPrintsTheUsage) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"--help"}, {"help"}, {"stroke", "--rate", "-h"}}) {
        const Finished help = run(arguments, false);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, std::string(vellox::probe::ProbeCommandLine::usage) + "\n");
        EXPECT_EQ(help.err, "");
    }
}

// --version alone says the version; with anything more it is as unknown as any other word.
TEST(TabletProbeTool, VersionPrintsTheVersion) {
    const Finished version = run({"--version"}, false);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tablet-probe " VELLOX_VERSION "\n");
    EXPECT_EQ(version.err, "");
    const Finished more = run({"--version", "check"}, false);
    EXPECT_EQ(more.status, 2);
    EXPECT_EQ(more.err, "tablet-probe: unknown command '--version'\n"
                        "Run 'tablet-probe help' for the usage.\n");
}

TEST(TabletProbeTool, UsageErrors) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"stroke", "--rate", "500"},
         2,
         "tablet-probe: rate must be within 30.0...480.0\n"
         "Run 'tablet-probe help' for the usage.\n"},
        {{"draw"},
         2,
         "tablet-probe: unknown command 'draw'\nRun 'tablet-probe help' for the usage.\n"},
        {{"stroke", "--hover", "nan"},
         2,
         "tablet-probe: hover is not a finite number\nRun 'tablet-probe help' for the usage.\n"},
        {{"stroke", "--dry-run", "--rect", "1800,0,200,100"},
         2,
         "tablet-probe: --rect must lie within the main display (x=0.0 y=0.0 w=1920.0 "
         "h=1080.0)\n"},
    };
    for (const auto& c : cases) {
        const Finished finished = run(c.arguments);
        EXPECT_EQ(finished.status, c.status) << c.arguments[0];
        EXPECT_EQ(finished.err, c.err);
        EXPECT_EQ(finished.out, "");
    }
}

TEST(TabletProbeTool, CheckReportsPostingAndDisplays) {
    const Finished check = run({"check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(linesOf(check.out),
              (std::vector<std::string>{
                  "event posting: allowed, into the test desktop's recording sink",
                  "displays: 1 (global points, main first)",
                  "  main    id=1 x=0.0 y=0.0 w=1920.0 h=1080.0", "Posted nothing."}));
}

TEST(TabletProbeTool, DryRunPrintsThePlan) {
    const Finished dry = run({"stroke", "--dry-run", "--countdown", "0"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    const auto lines = linesOf(dry.out);
    ASSERT_EQ(lines.size(), 5u + 964u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{
                  "mode: tablet  proximity: tabletProximityEvent",
                  "rate: 240 Hz  hover: 1.00 s  stroke: 2.00 s  countdown: 0 s",
                  "display: x=0.0 y=0.0 w=1920.0 h=1080.0",
                  "drawing rect: x=384.0 y=216.0 w=1152.0 h=648.0",
                  "events: 964 (proximityEnter=1 hover=480 down=1 drag=480 up=1 proximityExit=1); "
                  "last at +4.013 s"}));
    EXPECT_TRUE(
        lines[5].starts_with("+0.0000s proximityEnter (499.2, 313.2) p=0.000 tilt=(0.60, "
                             "0.00) rot=0.0  -> tabletProximity [tabletProximityEventVendorID="))
        << lines[5];
    EXPECT_TRUE(lines[5].ends_with(" tabletProximityEventEnterProximity=1]")) << lines[5];
    EXPECT_TRUE(lines[5 + 241].starts_with(
        "+1.0042s down           (384.0, 540.0) p=0.020 tilt=(0.60, 0.00) rot=0.0  -> "
        "leftMouseDown [mouseEventButtonNumber=0 mouseEventClickState=1 mouseEventSubtype=1 "
        "mouseEventPressure=0.020 tabletEventPointX=6553 tabletEventPointY=16384 "))
        << lines[5 + 241];
    EXPECT_TRUE(lines.back().starts_with("+4.0125s proximityExit  (1420.8, 766.8) p=0.000 "
                                         "tilt=(-0.60, -0.00) rot=90.0  -> tabletProximity ["))
        << lines.back();
    EXPECT_TRUE(lines.back().ends_with(" tabletProximityEventEnterProximity=0]"));

    // Plain mouse events: proximity is not posted, and the hover moves carry no tablet fields.
    const Finished plain = run(
        {"stroke", "--dry-run", "--no-tablet-fields", "--hover", "0", "--rect", "100,100,400,300"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    const auto plainLines = linesOf(plain.out);
    ASSERT_EQ(plainLines.size(), 5u + 484u);
    EXPECT_EQ(plainLines[0], "mode: plainMouse  proximity: tabletProximityEvent");
    EXPECT_EQ(plainLines[3], "drawing rect: x=100.0 y=100.0 w=400.0 h=300.0");
    EXPECT_EQ(plainLines[5], "+0.0000s proximityEnter (140.0, 145.0) p=0.000 tilt=(0.60, 0.00) "
                             "rot=0.0  -> (not posted in this mode)");
    EXPECT_EQ(plainLines[6], "+0.0042s down           (100.0, 250.0) p=0.020 tilt=(0.60, 0.00) "
                             "rot=0.0  -> leftMouseDown [mouseEventButtonNumber=0 "
                             "mouseEventClickState=1]");
}

TEST(TabletProbeTool, ARunPostsAndReleases) {
    const Finished finished =
        run({"stroke", "--countdown", "0", "--hover", "0", "--duration", "0.2", "--rate", "60"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    const auto lines = linesOf(finished.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "done: 16 events posted");
    EXPECT_EQ(lines.back(), "pen lifted and out of proximity");
}

TEST(TabletProbeTool, SignalsReleaseThePenBeforeExit) {
    // SIGXCPU (sent, or a CPU-time limit's warning) lets go the same way, says so, then ends the
    // probe by its own action: the status stays the signal's.
    for (int signal : {SIGINT, SIGTSTP, SIGQUIT, SIGTERM, SIGHUP, SIGXCPU}) {
        ToolProcess tool({"stroke", "--countdown", "0", "--hover", "0", "--duration", "10"});
        ASSERT_TRUE(tool.waitForOutput("posting ")) << strsignal(signal);
        // Well into the drag: the pen is down.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tool.sendSignal(signal);
        const Finished finished = tool.finish();
        if (signal == SIGXCPU) {
            EXPECT_EQ(finished.signal, SIGXCPU);
            EXPECT_EQ(finished.err, "tablet-probe: stopped by SIGXCPU (CPU time limit exceeded)\n");
        } else {
            EXPECT_EQ(finished.signal, 0) << strsignal(signal);
            EXPECT_EQ(finished.status, 1) << strsignal(signal);
        }
        const auto lines = linesOf(finished.out);
        ASSERT_GE(lines.size(), 3u) << finished.out;
        EXPECT_TRUE(lines[lines.size() - 3].starts_with("cancelled: ")) << strsignal(signal);
        EXPECT_EQ(lines[lines.size() - 2], "release posted: up, proximityExit");
        EXPECT_EQ(lines.back(), "pen lifted and out of proximity");
    }

    // During the countdown nothing is posted at all, and the signal ends the countdown there: a
    // minute-long one never reaches its last second.
    ToolProcess counting({"stroke", "--countdown", "60"});
    ASSERT_TRUE(counting.waitForOutput("60...\n"));
    counting.sendSignal(SIGINT);
    const Finished finished = counting.finish();
    EXPECT_EQ(finished.out.find("\n1...\n"), std::string::npos) << finished.out;
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(linesOf(finished.out).back(), "cancelled before the first event; nothing was posted");
}

TEST(TabletProbeTool, UsbDevicesReportsAttachAndDetach) {
    using vellox::usb::FakeUsbmuxd;
    using vellox::usb::UsbDevice;
    vellox::platform::AsioSerialQueue queue("fake-usbmuxd");
    std::unique_ptr<FakeUsbmuxd> daemon;
    queue.runSync([&] {
        daemon = std::make_unique<FakeUsbmuxd>(queue);
        daemon->attach(UsbDevice{4, "USB", 0x12AB, "SERIAL4"});
    });
    std::string socketPath;
    queue.runSync([&] { socketPath = daemon->socketPath(); });

    ToolProcess tool({"usb-devices", "--seconds", "30"}, false,
                     {"USBMUXD_SOCKET_ADDRESS=UNIX:" + socketPath});
    ASSERT_TRUE(tool.waitForOutput("attached  id=4"));
    queue.runSync([&] {
        daemon->detach(4);
        daemon->attach(UsbDevice{9, "Network", std::nullopt, std::nullopt});
    });
    ASSERT_TRUE(tool.waitForOutput("attached  id=9"));
    tool.sendSignal(SIGINT);
    const Finished finished = tool.finish();
    queue.runSync([&] { daemon.reset(); });

    EXPECT_EQ(finished.status, 0) << finished.err;
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(finished.out)) {
        // Drop the time stamps: "+0.012s listening".
        lines.push_back(line.starts_with("+") ? line.substr(line.find(' ') + 1) : line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "watching usbmuxd at " + socketPath +
                             " for 30 s; posts nothing and needs no permission",
                         "listening",
                         "attached  id=4 productID=0x12ab connection=USB filter=accept",
                         "detached  id=4",
                         "attached  id=9 productID=unknown connection=Network filter=notUSB",
                         "stopped early: 2 attached, 1 detached",
                     }));
    // Nothing was connected to.
    EXPECT_EQ(finished.err, "");
}

TEST(TabletProbeTool, UsbDevicesWithoutTheDaemon) {
    const Finished missing = ToolProcess({"usb-devices", "--seconds", "1"}, false,
                                         {"USBMUXD_SOCKET_ADDRESS=UNIX:/nonexistent/usbmuxd"})
                                 .finish();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "tablet-probe: usbmuxd did not answer at /nonexistent/usbmuxd; is it running?\n");
    EXPECT_TRUE(missing.out.ends_with("done: 0 attached, 0 detached\n")) << missing.out;

    const Finished tcp =
        ToolProcess({"usb-devices"}, false, {"USBMUXD_SOCKET_ADDRESS=127.0.0.1:27015"}).finish();
    EXPECT_EQ(tcp.status, 1);
    EXPECT_EQ(tcp.err, "tablet-probe: USBMUXD_SOCKET_ADDRESS must be UNIX:<path>; other "
                       "addresses are not supported\n");
}

namespace {

// A simulated iPad behind a usbmuxd double on a queue of its own thread, and a data folder of its
// own for the receiver's identity and trust list.
class ReceiveRun : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vellox-probe-receive-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        data = folder;
        queue.runSync([&] {
            usbmuxd = std::make_unique<vellox::usb::FakeUsbmuxd>(queue);
            iPad = std::make_unique<vellox::ipadsim::SimulatedIPad>(
                queue, *usbmuxd, vellox::ipadsim::SimulatedIPad::Options{});
        });
    }
    void TearDown() override {
        queue.runSync([&] {
            iPad.reset();
            usbmuxd.reset();
        });
        std::filesystem::remove_all(data);
    }
    // A runtime folder of its own too, for the receivers' stand-in locks.
    std::vector<std::string> environment() const {
        return {"USBMUXD_SOCKET_ADDRESS=UNIX:" + usbmuxd->socketPath(), "XDG_DATA_HOME=" + data,
                "XDG_RUNTIME_DIR=" + data + "/runtime"};
    }
    template <typename F> auto onSim(F f) {
        decltype(f()) result{};
        queue.runSync([&] { result = f(); });
        return result;
    }
    // What runs the probe with `folder` bound read-only, in a mount namespace of the probe's own
    // as root of a user namespace; nothing when no such namespace can be had here.
    std::optional<std::vector<std::string>> underReadOnly(const std::string& folder) const {
        if (std::system(("/usr/bin/unshare -r -m --propagation private /bin/sh -c 'mount --bind "
                         "-o ro \"$0\" \"$0\"' '" +
                         data + "' 2>/dev/null")
                            .c_str()) != 0)
            return std::nullopt;
        return std::vector<std::string>{"/usr/bin/unshare",
                                        "-r",
                                        "-m",
                                        "--propagation",
                                        "private",
                                        "/bin/sh",
                                        "-c",
                                        "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                        folder};
    }

    vellox::platform::AsioSerialQueue queue{"ipad-sim"};
    std::unique_ptr<vellox::usb::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<vellox::ipadsim::SimulatedIPad> iPad;
    std::string data;
};

TEST_F(ReceiveRun, PairsOnTheCodeTheIPadShowsDrawsAndReleasesOnASignal) {
    ToolProcess probe({"receive", "--usb"}, true, environment());
    ASSERT_TRUE(probe.waitForOutput("usbmuxd is listening for devices."));
    queue.runSync([&] { iPad->plugIn(); });
    ASSERT_TRUE(probe.waitForOutput("any other line declines."));
    // The probe has no settings window: it names its own way to pair.
    EXPECT_NE(probe.output().find("Pair this iPad to use it: type the code \"Test iPad\" shows "
                                  "and press Return."),
              std::string::npos)
        << probe.output();
    EXPECT_EQ(probe.output().find("Settings"), std::string::npos) << probe.output();

    // The receiver shows the code both screens compute; typing it pairs.
    const std::smatch shown = [&] {
        std::smatch match;
        static const std::regex pattern("cable code ([0-9A-F-]+)\\.");
        std::regex_search(probe.output(), match, pattern);
        return match;
    }();
    ASSERT_EQ(shown.size(), 2u);
    const std::string code = shown[1];
    auto mac = onSim([&] { return iPad->provenMac(); });
    for (int i = 0; i < 100 && !mac; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        mac = onSim([&] { return iPad->provenMac(); });
    }
    ASSERT_TRUE(mac);
    EXPECT_EQ(code, vellox::companion::PairingShortCode::cableCode(*mac, iPad->fingerprint()));
    probe.writeLine(code);
    ASSERT_TRUE(probe.waitForOutput("Paired over USB: \"Test iPad\""));
    EXPECT_TRUE(onSim([&] { return iPad->pair(); }));
    ASSERT_TRUE(probe.waitForOutput("iPad connected over USB: \"Test iPad\""));

    // The receiver logs the admission before the iPad's side has read the Mac's answer: the
    // iPad can seal pen frames once it has.
    using Kind = vellox::framing::SpikePacket::Kind;
    bool hovering = onSim([&] { return iPad->pen(Kind::hover, 0.5f, 0.5f); });
    for (int i = 0; i < 100 && !hovering; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hovering = onSim([&] { return iPad->pen(Kind::hover, 0.5f, 0.5f); });
    }
    ASSERT_TRUE(hovering);

    // Display mode is the app's: asked for it, the probe answers at once that it is not here.
    std::vector<std::string> notes;
    queue.runSync(
        [&] { iPad->onNote = [&notes](const std::string& line) { notes.push_back(line); }; });
    ASSERT_TRUE(onSim([&] {
        const auto key = iPad->videoKey();
        const auto request =
            key ? vellox::ipadsim::CableDisplayRequest::start(
                      *key, vellox::display::DisplaySource::mainDisplay(), {1920, 1080})
                : std::nullopt;
        return request && iPad->send(request->payload);
    }));
    ASSERT_TRUE(probe.waitForOutput("Display mode: tablet-probe shows no screen"));
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
        queue.runSync([&] { answered = !notes.empty(); });
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(answered);
    queue.runSync([&] {
        EXPECT_TRUE(notes[0].starts_with("display stopped (session ")) << notes[0];
        EXPECT_TRUE(notes[0].ends_with("): Display mode is not allowed here")) << notes[0];
        iPad->onNote = nullptr;
    });

    ASSERT_TRUE(onSim([&] { return iPad->pen(Kind::contact, 0.5f, 0.5f, 0.7f); }));
    ASSERT_TRUE(probe.waitForOutput("controller USB; pen touching"));

    probe.sendSignal(SIGINT);
    const Finished finished = probe.finish();
    EXPECT_EQ(finished.status, 0) << finished.err;
    // Each event once, in the receiver's words: its fixed-form diagnostics go to the journal
    // alone, never echoed on the terminal.
    const std::string released = "receiver stopped: pen lifted and out of proximity.";
    ASSERT_NE(finished.out.find(released), std::string::npos) << finished.out;
    EXPECT_EQ(finished.out.find(released), finished.out.rfind(released));
    EXPECT_EQ(finished.out.find("diagnostic:"), std::string::npos) << finished.out;
    EXPECT_EQ(finished.out.find("receiver: stopped; everything released"), std::string::npos);
    EXPECT_EQ(finished.err.find("vellox["), std::string::npos) << finished.err;

    // The iPad is in the probe's trust list now; forgetting empties it.
    const Finished listed = ToolProcess({"trust", "list"}, true, environment()).finish();
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(linesOf(listed.out),
              (std::vector<std::string>{
                  "Trusted iPads (tablet-probe's own list, not the Stylora app's):",
                  "\"Test iPad\" " + iPad->fingerprint().shortText() + " (USB cable)"}));
    EXPECT_EQ(ToolProcess({"trust", "forget"}, true, environment()).finish().status, 0);
    EXPECT_EQ(ToolProcess({"trust"}, true, environment()).finish().out,
              "No iPad is trusted (tablet-probe's own list, not the Stylora app's).\n");
}

// A damaged trust list, receiving on the cable alone, is said as the cable's problem, and a
// damaged link identity on Wi-Fi as Wi-Fi's, each with the probe's own way of starting again
// (the app's button is not there) and, once, that the run receives nothing meanwhile.
TEST_F(ReceiveRun, ADamagedListOrIdentityNamesTheRouteAndTheProbesOwnRemedyOnce) {
    const struct {
        const char* route;
        const char* service;
        const char* account;
        const char* said;
    } cases[] = {
        {"--usb", "com.merrowfeld.vellox.link.trust", "mac",
         "error: USB: The trusted-iPad list is damaged. Run 'tablet-probe trust forget' to start "
         "again."},
        {"--wifi", "com.merrowfeld.vellox.link.mac-identity", "private-key",
         "error: Wi-Fi: This computer's link identity is damaged ("},
    };
    const std::string once = "Until then tablet-probe receives nothing: start it again once that "
                             "is done (Ctrl-C ends it).";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const auto folder = std::filesystem::path(data) / "vellox";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / vellox::platform::FileSecretStore::itemName(c.service, c.account))
            << "not an item";
        ToolProcess probe({"receive", c.route}, true, environment());
        EXPECT_TRUE(probe.waitForOutput(once));
        probe.sendSignal(SIGTERM);
        const Finished finished = probe.finish();
        EXPECT_NE(finished.out.find(c.said), std::string::npos) << finished.out;
        EXPECT_EQ(finished.out.find(once), finished.out.rfind(once)) << finished.out;
        EXPECT_EQ(finished.out.find(std::string(c.route) == "--usb" ? "Wi-Fi:" : "USB:"),
                  std::string::npos)
            << finished.out;
        EXPECT_EQ(finished.out.find("Forget all iPads"), std::string::npos) << finished.out;
    }
}

// A data folder on a read-only disk, holding the identity and a paired iPad: the probe receives
// on them, lets that iPad in to draw, and says that no pairing can be stored there. The folder is
// bound read-only in a mount namespace of the probe's own, as root of a user namespace.
TEST_F(ReceiveRun, AReadOnlyDataFolderLetsItsPairedIPadInAndSaysPairingsCannotBeStored) {
    const std::string folder = data + "/vellox";
    const auto bound = underReadOnly(folder);
    if (!bound) GTEST_SKIP() << "no mount namespace of its own to bind the folder read-only in";
    const std::vector<std::string>& readOnly = *bound;

    {
        ToolProcess probe({"receive", "--usb"}, true, environment());
        ASSERT_TRUE(probe.waitForOutput("usbmuxd is listening for devices."));
        queue.runSync([&] { iPad->plugIn(); });
        ASSERT_TRUE(probe.waitForOutput("any other line declines."));
        std::smatch shown;
        const std::string output = probe.output();
        ASSERT_TRUE(std::regex_search(output, shown, std::regex("cable code ([0-9A-F-]+)\\.")));
        probe.writeLine(shown[1].str());
        ASSERT_TRUE(probe.waitForOutput("Paired over USB: \"Test iPad\""));
        EXPECT_TRUE(onSim([&] { return iPad->pair(); }));
        ASSERT_TRUE(probe.waitForOutput("iPad connected over USB: \"Test iPad\""));
        probe.sendSignal(SIGTERM);
        EXPECT_EQ(probe.finish().status, 0);
    }
    queue.runSync([&] { iPad->unplug(); });

    // Another receiver that holds the lock there still keeps this one out.
    const int lock = ::open((folder + "/receiver.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string line = std::to_string(::getpid()) + " other-receiver\n";
    ASSERT_EQ(::pwrite(lock, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    const Finished refused =
        ToolProcess({"receive", "--usb"}, true, environment(), readOnly).finish();
    // Ended in order, it leaves no name: the next holder there cannot write its own.
    ASSERT_EQ(::ftruncate(lock, 0), 0);
    ::close(lock);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tablet-probe: other-receiver (process " + std::to_string(::getpid()) +
                               ") is receiving with " + folder +
                               "; quit it before receiving here\n");

    ToolProcess probe({"receive", "--usb"}, true, environment(), readOnly);
    ASSERT_TRUE(probe.waitForOutput("usbmuxd is listening for devices.")) << probe.output();
    queue.runSync([&] { iPad->plugIn(); });
    ASSERT_TRUE(probe.waitForOutput("iPad connected over USB: \"Test iPad\"")) << probe.output();
    using Kind = vellox::framing::SpikePacket::Kind;
    bool touching = false;
    for (int i = 0; i < 100 && !touching; ++i) {
        touching = onSim([&] { return iPad->pen(Kind::contact, 0.5f, 0.5f, 0.7f); });
        if (!touching) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(touching);
    ASSERT_TRUE(probe.waitForOutput("controller USB; pen touching"));
    // Its lock is held on the file it can only read: a second receiver there is refused, and
    // told who holds it by the stand-in it holds beside it.
    const Finished second =
        ToolProcess({"receive", "--usb"}, true, environment(), readOnly).finish();
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_EQ(second.err, "tablet-probe: tablet-probe (process " +
                              std::to_string(probe.processId()) + ") is receiving with " + folder +
                              "; quit it before receiving here\n");
    probe.sendSignal(SIGINT);
    const Finished finished = probe.finish();
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.err, "tablet-probe: the data folder " + folder +
                                " cannot be written: it is on a read-only disk. iPads paired "
                                "already can connect, but no pairing can be stored there: make "
                                "that disk writable, then receive again.\n");
    EXPECT_EQ(finished.out.find("Link identity unavailable"), std::string::npos) << finished.out;
}

// A read-only data folder without its lock file, and the place of the lock's stand-in taken by a
// file: holding neither, the probe would keep no other receiver out, and two would answer one iPad.
// It does not receive, and says where the stand-in was refused and why, and what clears either.
TEST_F(ReceiveRun, AReadOnlyDataFolderWithoutItsLockOrAStandInIsNotReceivedWith) {
    const std::string folder = data + "/vellox";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(data + "/runtime");
    std::ofstream(data + "/runtime/vellox") << "";
    const auto readOnly = underReadOnly(folder);
    if (!readOnly) GTEST_SKIP() << "no mount namespace of its own to bind the folder read-only in";

    ToolProcess probe({"receive", "--usb"}, true, environment(), *readOnly);
    const bool received = probe.waitForOutput("usbmuxd is listening for devices.");
    if (received) probe.sendSignal(SIGTERM);
    const Finished finished = probe.finish();
    EXPECT_FALSE(received) << finished.out;
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, "tablet-probe: the data folder " + folder +
                                " cannot be used: it is on a read-only disk, and its lock cannot "
                                "be held elsewhere either (" +
                                data +
                                "/runtime/vellox is a file, not a folder). Make that disk "
                                "writable, or remove " +
                                data +
                                "/runtime/vellox so that its lock can be held there, then "
                                "receive again.\n");
}

TEST_F(ReceiveRun, AnyOtherLineDeclinesTheOffer) {
    ToolProcess probe({"receive", "--usb"}, true, environment());
    ASSERT_TRUE(probe.waitForOutput("usbmuxd is listening for devices."));
    queue.runSync([&] { iPad->plugIn(); });
    ASSERT_TRUE(probe.waitForOutput("any other line declines."));
    probe.writeLine("yes");
    ASSERT_TRUE(probe.waitForOutput("Not paired: that is not the code of this offer."));
    ASSERT_TRUE(probe.waitForOutput("The cable pairing offer ended."));
    probe.sendSignal(SIGTERM);
    const Finished finished = probe.finish();
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.out.find("Paired over USB"), std::string::npos);
    EXPECT_EQ(ToolProcess({"trust", "list"}, true, environment()).finish().out,
              "No iPad is trusted (tablet-probe's own list, not the Stylora app's).\n");
}

}  // namespace

// The receiver's events in fixed form reach the journal under the category the app logs them in,
// `output`, where one filter finds them from either program. The journal is a socket of the
// test's own, bound in a mount namespace of the probe's own where the system's journal is looked
// for.
TEST_F(ReceiveRun, ItsFixedFormLinesReachTheJournalUnderOutput) {
    const std::string root = data + "/run-systemd";
    std::filesystem::create_directories(root + "/journal");
    const std::string socketPath = root + "/journal/socket";
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(journal, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string bindJournal = "mount --bind \"$0\" /run/systemd";
    if (std::system(("/usr/bin/unshare -r -m --propagation private /bin/sh -c '" + bindJournal +
                     "' '" + root + "' 2>/dev/null")
                        .c_str()) != 0) {
        ::close(journal);
        GTEST_SKIP() << "no mount namespace of its own to put the test's journal in";
    }

    ToolProcess probe({"receive", "--usb"}, true, environment(),
                      {"/usr/bin/unshare", "-r", "-m", "--propagation", "private", "/bin/sh", "-c",
                       bindJournal + " && exec \"$@\"", root});
    ASSERT_TRUE(probe.waitForOutput("usbmuxd is listening for devices.")) << probe.output();
    probe.sendSignal(SIGTERM);
    const Finished finished = probe.finish();
    EXPECT_EQ(finished.status, 0) << finished.err;

    // Each entry: its message and its category.
    std::vector<std::pair<std::string, std::string>> entries;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(journal, buffer, sizeof buffer, 0)) > 0;) {
        std::string message;
        std::string category;
        for (const std::string& field : linesOf(std::string(buffer, static_cast<size_t>(n)))) {
            if (field.starts_with("MESSAGE=")) message = field.substr(8);
            if (field.starts_with("VELLOX_CATEGORY=")) category = field.substr(16);
        }
        entries.emplace_back(message, category);
    }
    ::close(journal);
    using Entry = std::pair<std::string, std::string>;
    for (const Entry& expected :
         {Entry{"receiver: started", "output"}, Entry{"input: on", "output"},
          Entry{"receiver: stopped; everything released", "output"}})
        EXPECT_NE(std::find(entries.begin(), entries.end(), expected), entries.end())
            << expected.first << " under " << expected.second << ", among "
            << ::testing::PrintToString(entries);
    for (const Entry& entry : entries)
        EXPECT_EQ(entry.second, "output") << entry.first;
}

// A receiver killed with the pen down left its name in the data folder's lock: the probe taking
// the lock over releases what it may have left pressed, as the app does.
TEST_F(ReceiveRun, TakingOverAKilledReceiversLockReleasesWhatItMayHaveHeld) {
    std::filesystem::create_directories(data + "/vellox");
    std::ofstream(data + "/vellox/receiver.lock") << "4194000 vellox\n";
    ToolProcess probe({"receive", "--usb"}, true, environment());
    ASSERT_TRUE(probe.waitForOutput("usbmuxd is listening for devices."));
    probe.sendSignal(SIGTERM);
    const Finished finished = probe.finish();
    EXPECT_EQ(finished.status, 0) << finished.err;
    // Pen up and out of proximity, the secondary button and five modifiers.
    EXPECT_NE(finished.out.find("vellox (process 4194000) ended without shutting down; 8 pen "
                                "button and key releases posted\n"),
              std::string::npos)
        << finished.out;

    // Ended in order, it leaves nothing for the next one to release.
    ToolProcess next({"receive", "--usb"}, true, environment());
    ASSERT_TRUE(next.waitForOutput("usbmuxd is listening for devices."));
    next.sendSignal(SIGTERM);
    EXPECT_EQ(next.finish().out.find("ended without shutting down"), std::string::npos);
}

// One receiver per data folder, always. The folder's parent removed and made again while the probe
// receives: the probe holds its lock there again, and a second probe is refused naming it. Made
// again with the lock taken meanwhile by another process (a folder renamed into place with its
// lock held): the probe stops receiving and says who has it.
TEST_F(ReceiveRun, OneReceiverPerDataFolderAfterItsParentIsMadeAgain) {
    namespace fs = std::filesystem;
    const fs::path home = data;  // XDG_DATA_HOME, the data folder's parent
    ToolProcess probe({"receive", "--usb"}, true, environment());
    ASSERT_TRUE(probe.waitForOutput("usbmuxd is listening for devices."));

    fs::remove_all(home);
    fs::create_directories(home / "vellox");
    // A line of the run in words, after its level: no "tablet-probe:" line, which is standard
    // error's.
    const bool retaken =
        probe.waitForOutput("\ninfo: The data folder " + (home / "vellox").string() +
                            " was replaced; tablet-probe goes on with the one there now and "
                            "keeps any other receiver from starting with it.\n");
    ToolProcess beside({"receive", "--usb"}, true, environment());
    const bool ranBeside = beside.waitForOutput("status: running");
    if (ranBeside) beside.sendSignal(SIGTERM);
    const Finished second = beside.finish();
    EXPECT_TRUE(retaken) << probe.output();
    EXPECT_FALSE(ranBeside) << second.out;
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_EQ(second.err, "tablet-probe: tablet-probe (process " +
                              std::to_string(probe.processId()) + ") is receiving with " +
                              (home / "vellox").string() + "; quit it before receiving here\n");

    const fs::path staged = home.string() + "-staged";
    fs::create_directories(staged / "vellox");
    const int lock =
        ::open((staged / "vellox" / "receiver.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string line = std::to_string(::getpid()) + " other-receiver\n";
    ASSERT_EQ(::write(lock, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    fs::remove_all(home);
    fs::rename(staged, home);
    const bool stopped = probe.waitForOutput("Stopping: releasing everything held.");
    if (!stopped) probe.sendSignal(SIGTERM);
    const Finished finished = probe.finish();
    ::close(lock);
    ASSERT_TRUE(stopped) << finished.out;
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.err, "tablet-probe: other-receiver (process " + std::to_string(::getpid()) +
                                ") is receiving with " + (home / "vellox").string() +
                                ", which was replaced while this receiver ran; stopped "
                                "receiving\n");
    EXPECT_EQ(("\n" + finished.out).find("\ntablet-probe:"), std::string::npos) << finished.out;
}

// A receiver that cannot hold its lock does not run: a data folder that cannot be used is said in
// words, with what to do.
TEST_F(ReceiveRun, ADataFolderThatCannotHoldTheLockIsNotReceivedWith) {
    std::ofstream(data + "/vellox") << "a file where the data folder should be";
    ToolProcess probe({"receive", "--usb"}, true, environment());
    const bool ran = probe.waitForOutput("status: running");
    if (ran) probe.sendSignal(SIGTERM);
    const Finished refused = probe.finish();
    EXPECT_FALSE(ran) << refused.out;
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tablet-probe: the data folder " + data +
                               "/vellox cannot be used: it is a file, not a folder. Move that file "
                               "away, then receive again.\n");
}

// With no data folder at its path (moved away for a while), a forget has nothing to forget, and
// says so rather than that it forgot.
TEST_F(ReceiveRun, AForgetWithNoDataFolderSaysThereIsNothingToForget) {
    const Finished forget = ToolProcess({"trust", "forget"}, true, environment()).finish();
    EXPECT_EQ(forget.status, 0);
    EXPECT_EQ(forget.out, "Nothing to forget: there is no data folder at " + data +
                              "/vellox (tablet-probe's own list, not the Stylora app's).\n");
    EXPECT_FALSE(std::filesystem::exists(data + "/vellox")) << "nothing is made in its place";
}
