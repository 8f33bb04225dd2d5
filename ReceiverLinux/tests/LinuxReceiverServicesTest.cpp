/*
 * Checks how the Linux receiver finds the usbmuxd socket, answers questions about displays and
 * held input, and assembles its services from a program's choices. The desktop is built from two
 * callables, one reading displays and one reading held input, so a test decides what a reading
 * finds and can count the readings. A new display reading goes through two steps:
 * readDisplaysAgain reads and returns a callable, and calling that changes the answers and may
 * notify the setTakenUp handler. The services test changes USBMUXD_SOCKET_ADDRESS for the whole
 * process, so it unsets it at its end.
 */
#include "ReceiverLinux/LinuxReceiverServices.h"
#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputCore/RecordingEventSink.h"
#include "ReceiverLinux/LinuxReceiverDesktop.h"
#include "ReceiverLinux/UsbmuxdAddress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace vellox;
using namespace vellox::receiver;

namespace {

// An unset and an empty address both mean the default socket. Otherwise the text must start with
// UNIX: in capitals and have a path after it; a bare prefix, a lower-case prefix or host:port
// gives nullopt, not the default.
TEST(UsbmuxdAddressTest, ReadsTheAddressAsLibusbmuxdDoes) {
    struct Case {
        const char* address;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {nullptr, "/var/run/usbmuxd"},
        {"", "/var/run/usbmuxd"},
        {"UNIX:/tmp/muxd.sock", "/tmp/muxd.sock"},
        {"UNIX:", std::nullopt},
        {"127.0.0.1:27015", std::nullopt},
        {"unix:/tmp/muxd.sock", std::nullopt},
    };
    for (const Case& c : cases) {
        // The "(unset)" text tells the null row from the empty-string row in a failure message.
        EXPECT_EQ(usbmuxdSocketPath(c.address), c.path) << (c.address ? c.address : "(unset)");
    }
}

mapping::MacDisplay display(double x, double y, double width, double height) {
    mapping::MacDisplay d;
    // checked gives an optional that is dereferenced untested here, so callers must pass a
    // rectangle it accepts.
    d.frame = *mapping::MapRect::checked(x, y, width, height);
    return d;
}

// The displays are read where the desktop is made and then only when asked, and answered from
// what was last taken up: a reading answers nothing until the receiver takes it up, and one that
// found no display keeps the displays before it. The sink is handed each layout that differs,
// and the first after it took up a new X server.
TEST(LinuxReceiverDesktopTest, AnswersFromTheDisplaysTakenUpAndKeepsThemWhenNoneIsRead) {
    std::vector<mapping::MacDisplay> displays{display(0, 0, 1920, 1080),
                                              display(-1280, 200, 1280, 1024)};
    // The reader below captures this and displays by reference, so assigning to displays changes
    // what the next reading finds.
    int reads = 0;
    LinuxReceiverDesktop desktop(
        [&] {
            ++reads;
            return displays;
        },
        [] { return probe::HeldInput{}; });
    std::vector<std::vector<mapping::MacDisplay>> handed;
    // The span is copied into a vector so the layout can be compared after the handler has
    // returned.
    desktop.setTakenUp([&](std::span<const mapping::MacDisplay> list) {
        handed.emplace_back(list.begin(), list.end());
    });
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(desktop.mainDisplay().width(), 1920);
    // The union runs from x -1280 to 1920, so 3200 wide, and from y 0 to the lower of the bottoms
    // 1080 and 200 + 1024 = 1224.
    EXPECT_EQ(desktop.allDisplays(), mapping::MapRect::checked(-1280, 0, 3200, 1224));
    EXPECT_TRUE(desktop.naturalScrolling()) << "scrolling follows the fingers unless told";

    displays = {display(0, 0, 1280, 800)};
    // The reading happens in this call, which is why reads is 2 before take has run.
    const auto take = desktop.readDisplaysAgain();
    ASSERT_TRUE(take);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(desktop.mainDisplay().width(), 1920) << "not taken up yet";
    take();
    EXPECT_EQ(desktop.mainDisplay().width(), 1280);
    EXPECT_EQ(desktop.allDisplays(), mapping::MapRect::checked(0, 0, 1280, 800));
    // One entry also shows that the layout read in the constructor was not handed over when the
    // handler was set.
    EXPECT_EQ(handed, (std::vector<std::vector<mapping::MacDisplay>>{displays}));

    desktop.readDisplaysAgain()();
    EXPECT_EQ(handed.size(), 1u) << "the same layout again";
    // Marks the next layout as one to hand over even if it equals the last, so the count goes from
    // 1 to 2 with displays unchanged.
    desktop.replaced();
    desktop.readDisplaysAgain()();
    EXPECT_EQ(handed.size(), 2u) << "the first reading after a new X server";

    displays.clear();
    // An empty reading returns an empty callable, so a caller must test it before calling it.
    EXPECT_FALSE(desktop.readDisplaysAgain());
    EXPECT_EQ(desktop.mainDisplay().width(), 1280);

    // With no earlier display to fall back on, mainDisplay throws while allDisplays answers
    // nullopt.
    LinuxReceiverDesktop none([] { return std::vector<mapping::MacDisplay>{}; }, {});
    EXPECT_THROW(none.mainDisplay(), probe::CoreGraphicsAdapterError);
    EXPECT_EQ(none.allDisplays(), std::nullopt);
}

// Once the sink gives held input a road of its own, that road answers, on the caller's thread,
// whatever it answers (nothing included), and the desktop's own reader is not asked.
TEST(LinuxReceiverDesktopTest, HeldInputTakesTheSinksRoadOnceGiven) {
    std::atomic<int> readerReads = 0;
    LinuxReceiverDesktop desktop([] { return std::vector<mapping::MacDisplay>{}; },
                                 [&] {
                                     ++readerReads;
                                     return probe::HeldInput{true, false, {}};
                                 });
    // Differs from the reader's {true, false}, so an answer from the wrong source would not
    // compare equal.
    std::optional<probe::HeldInput> answer = probe::HeldInput{false, true, {}};
    std::thread::id askedOn;
    desktop.setHeldInputRoad([&] {
        askedOn = std::this_thread::get_id();
        return answer;
    });
    EXPECT_EQ(desktop.systemHeldInput(), answer);
    EXPECT_EQ(askedOn, std::this_thread::get_id());
    // An empty answer must not make the desktop fall back to its reader; readerReads staying 0
    // proves it.
    answer.reset();
    EXPECT_EQ(desktop.systemHeldInput(), std::nullopt) << "nothing read is nothing held";
    EXPECT_EQ(readerReads, 0);
}

TEST(LinuxReceiverServicesTest, KeepsWhatTheProgramGivesAndRefusesAnotherUsbmuxdAddress) {
    LinuxReceiverChoices choices;
    auto sink = std::make_shared<probe::RecordingEventSink>(receiverEventEncoder());
    choices.sink = sink;
    choices.sinkNote = "recording";
    choices.desktop = std::make_shared<MemoryReceiverDesktop>();
    choices.permissionCheck = [] { return true; };
    choices.sessionCheck = [] { return platform::LoginSessionState{false, true}; };
    choices.usbmuxdSocketPath = "/tmp/vellox-test-muxd";
    LinuxReceiverParts parts = linuxReceiverServices(choices);
    EXPECT_EQ(parts.services.sink, sink);
    EXPECT_EQ(parts.sinkNote, "recording");
    EXPECT_EQ(parts.services.desktop, choices.desktop);
    EXPECT_EQ(parts.services.usbmuxdSocketPath, "/tmp/vellox-test-muxd");
    EXPECT_TRUE(parts.services.systemLog);
    EXPECT_TRUE(parts.permissionCheck());

    // With no path chosen the environment decides. A host:port address is refused with an
    // exception instead of being replaced by the default path.
    choices.usbmuxdSocketPath.reset();
    ::setenv("USBMUXD_SOCKET_ADDRESS", "10.0.0.1:27015", 1);
    EXPECT_THROW(linuxReceiverServices(choices), std::invalid_argument);
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/tmp/elsewhere", 1);
    EXPECT_EQ(linuxReceiverServices(choices).services.usbmuxdSocketPath, "/tmp/elsewhere");
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

}  // namespace
