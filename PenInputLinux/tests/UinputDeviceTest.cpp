/*
 * Checks the tables behind the virtual input devices, then the devices themselves. The key tests
 * compare the Mac to Linux key mapping with known pairs and look for gaps and doubles; the
 * description tests check the keys, axes and identity each device would announce, without touching
 * the system. Only the last two tests call UinputDevice::create, one on the real uinput file where
 * it is accessible and one on a path that does not exist.
 */
#include "PenInputLinux/UinputDevice.h"
#include "PenInputLinux/EvdevKeyTable.h"
#include "TabletProtocol/MacKeys.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <set>
#include <unistd.h>

using namespace vellox::probe;

namespace {

bool has(const std::vector<uint16_t>& codes, uint16_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Returns a pointer into the description's own list, or null if the axis is absent. The
// description must outlive the pointer, so callers keep it in a named variable.
const AbsoluteAxis* axis(const VirtualDeviceDescription& d, uint16_t code) {
    for (const auto& a : d.absoluteAxes) {
        if (a.code == code) return &a;
    }
    return nullptr;
}

}  // namespace

TEST(EvdevKeyTable, MapsPositionsAndModifiersByConvention) {
    struct Case {
        uint16_t mac;
        std::optional<uint16_t> evdev;
    };
    // Codes with no Linux counterpart must give an empty optional, up to 65535, the largest a
    // uint16_t holds.
    const Case cases[] = {
        {0, KEY_A},          {6, KEY_Z},
        {12, KEY_Q},         {49, KEY_SPACE},
        {36, KEY_ENTER},     {48, KEY_TAB},
        {51, KEY_BACKSPACE}, {117, KEY_DELETE},
        {53, KEY_ESC},       {123, KEY_LEFT},
        {126, KEY_UP},       {122, KEY_F1},
        {111, KEY_F12},      {50, KEY_GRAVE},
        {10, KEY_102ND},     {55, KEY_LEFTCTRL},  // command is Ctrl
        {59, KEY_LEFTMETA},                       // control is Super
        {58, KEY_LEFTALT},                        // option is Alt
        {56, KEY_LEFTSHIFT}, {63, std::nullopt},  // function has no key
        {52, std::nullopt},  {108, std::nullopt},
        {127, std::nullopt}, {65535, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evdevKeyCode(c.mac), c.evdev) << "mac key code " << c.mac;
    }
    // A set drops duplicates, so it is smaller than the table as soon as two rows share a Linux
    // code.
    std::set<uint16_t> evdevCodes;
    for (const auto& row : evdevKeyTable())
        evdevCodes.insert(row.evdevCode);
    EXPECT_EQ(evdevCodes.size(), evdevKeyTable().size()) << "two Mac keys share a Linux key";
}

TEST(EvdevKeyTable, EveryNameableMacKeyHasALinuxKey) {
    for (const auto& key : vellox::protocol::MacKeys::all()) {
        EXPECT_TRUE(evdevKeyCode(key.code)) << key.name;
    }
}

TEST(VirtualDevices, PenIsAScreenTabletStylus) {
    auto pen = VirtualDeviceDescription::of(VirtualDevice::pen);
    for (uint16_t key : {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS, BTN_STYLUS2}) {
        EXPECT_TRUE(has(pen.keys, key)) << key;
    }
    EXPECT_FALSE(has(pen.keys, BTN_LEFT)) << "a left button would make it a mouse";
    EXPECT_EQ(pen.properties, std::vector<uint16_t>{INPUT_PROP_DIRECT});
    for (uint16_t code : {ABS_X, ABS_Y, ABS_PRESSURE, ABS_TILT_X, ABS_TILT_Y}) {
        // A missing axis ends the test here, before the checks below dereference the pointer.
        ASSERT_NE(axis(pen, code), nullptr) << code;
    }
    EXPECT_GT(axis(pen, ABS_X)->resolution, 0);
    // The tilt range must be symmetric, so that leaning left and right reach equally far: a
    // maximum of 60 needs a minimum of -60.
    EXPECT_EQ(axis(pen, ABS_TILT_X)->minimum, -axis(pen, ABS_TILT_X)->maximum);
    EXPECT_GT(axis(pen, ABS_TILT_Y)->resolution, 0);
}

TEST(VirtualDevices, PointerAndKeyboardCarryWhatTheSinkWrites) {
    auto pointer = VirtualDeviceDescription::of(VirtualDevice::pointer);
    for (uint16_t key : {BTN_LEFT, BTN_RIGHT})
        EXPECT_TRUE(has(pointer.keys, key));
    for (uint16_t rel : {REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
        EXPECT_TRUE(has(pointer.relativeAxes, rel));
    }
    EXPECT_NE(axis(pointer, ABS_X), nullptr);
    EXPECT_TRUE(pointer.properties.empty());

    auto keyboard = VirtualDeviceDescription::of(VirtualDevice::keyboard);
    // The keyboard must announce each code the table can yield, as the kernel drops events for
    // keys a device did not declare.
    for (const auto& row : evdevKeyTable())
        EXPECT_TRUE(has(keyboard.keys, row.evdevCode));

    std::set<std::string> names;
    std::set<uint16_t> products;
    for (auto device : {VirtualDevice::pen, VirtualDevice::pointer, VirtualDevice::keyboard}) {
        auto d = VirtualDeviceDescription::of(device);
        EXPECT_EQ(d.vendor, 0x5650);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(d.name.rfind("Stylora ", 0), 0u);
        names.insert(d.name);
        products.insert(d.product);
    }
    // Three devices, three distinct values: a shared name or product number would shrink its set.
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(products.size(), 3u);
}

TEST(VirtualDevices, CreatedThroughUinputWhereItExists) {
    // Both read and write access are asked for; without them the test is skipped, not failed.
    if (access("/dev/uinput", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "/dev/uinput is missing or not writable here; device creation is only "
                        "tested where it exists";
    }
    for (auto device : {VirtualDevice::pen, VirtualDevice::pointer, VirtualDevice::keyboard}) {
        auto created = UinputDevice::create(VirtualDeviceDescription::of(device));
        ASSERT_NE(created, nullptr);
        // A lone SYN_REPORT closes an empty frame, so the write is exercised without moving or
        // pressing anything on the running desktop.
        RawInputEvent frame[] = {{EV_SYN, SYN_REPORT, 0}};
        EXPECT_NO_THROW(created->write(frame));
    }
}

TEST(VirtualDevices, AMissingUinputFileFailsWithItsName) {
    try {
        UinputDevice::create(VirtualDeviceDescription::of(VirtualDevice::pen),
                             "/nonexistent/uinput");
        FAIL() << "created a device without uinput";
    } catch (const std::system_error& error) {
        // The path must appear in the error text, so that a failure tells which file could not be
        // opened.
        EXPECT_NE(std::string(error.what()).find("/nonexistent/uinput"), std::string::npos);
    }
}
