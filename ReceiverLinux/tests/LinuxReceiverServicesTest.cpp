#include "ReceiverLinux/LinuxReceiverServices.h"
#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputCore/RecordingEventSink.h"
#include "ReceiverLinux/LinuxReceiverDesktop.h"
#include "ReceiverLinux/UsbmuxdAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vellox;
using namespace vellox::receiver;

namespace {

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
        EXPECT_EQ(usbmuxdSocketPath(c.address), c.path) << (c.address ? c.address : "(unset)");
    }
}

mapping::MacDisplay display(double x, double y, double width, double height) {
    mapping::MacDisplay d;
    d.frame = *mapping::MapRect::checked(x, y, width, height);
    return d;
}

TEST(LinuxReceiverDesktopTest, MeasuresTheMainDisplayAndTheUnionOfAll) {
    std::vector<mapping::MacDisplay> displays{display(0, 0, 1920, 1080),
                                              display(-1280, 200, 1280, 1024)};
    LinuxReceiverDesktop desktop([&] { return displays; }, [] { return probe::HeldInput{}; });
    const probe::DisplayRect main = desktop.mainDisplay();
    EXPECT_EQ(main.width(), 1920);
    EXPECT_EQ(main.height(), 1080);
    EXPECT_EQ(desktop.allDisplays(), mapping::MapRect::checked(-1280, 0, 3200, 1224));
    EXPECT_TRUE(desktop.naturalScrolling()) << "scrolling follows the fingers unless told";

    displays.clear();
    EXPECT_THROW(desktop.mainDisplay(), probe::CoreGraphicsAdapterError);
    EXPECT_EQ(desktop.allDisplays(), std::nullopt);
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

    choices.usbmuxdSocketPath.reset();
    ::setenv("USBMUXD_SOCKET_ADDRESS", "10.0.0.1:27015", 1);
    EXPECT_THROW(linuxReceiverServices(choices), std::invalid_argument);
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/tmp/elsewhere", 1);
    EXPECT_EQ(linuxReceiverServices(choices).services.usbmuxdSocketPath, "/tmp/elsewhere");
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

}  // namespace
