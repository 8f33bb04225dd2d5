/*
 * Builds virtual input devices in two steps: a plain description of what a device announces, then
 * a kernel device made from it through libevdev and the uinput file. The description has to be
 * complete before creation, since the kernel fixes a device's abilities at that moment. The
 * finished device carries traffic both ways over one descriptor: frames go out through write(),
 * and what the desktop sends back, such as LED changes, is collected by readBack(). All handles
 * sit in one owner, so a creation that fails halfway releases what it had made.
 */
#include "PenInputLinux/UinputDevice.h"

#include "PenInputLinux/EvdevKeyTable.h"
#include "PenInputLinux/LayoutTextTranslator.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace vellox::probe {

VirtualDeviceDescription VirtualDeviceDescription::of(VirtualDevice device) {
    using namespace uinput;
    VirtualDeviceDescription d;
    const AbsoluteAxis x{ABS_X, 0, positionMax, positionResolution};
    const AbsoluteAxis y{ABS_Y, 0, positionMax, positionResolution};
    switch (device) {
    case VirtualDevice::pen:
        // What libinput takes for a screen tablet's stylus: tool bits for proximity, touch for
        // the tip, two barrel buttons, position, pressure, tilt, and the direct property.
        d.name = "Stylora Pen";
        d.product = 1;
        // The kernel drops events whose code the device did not announce, so a key or axis that is
        // to be sent must be listed in its device's branch here.
        d.keys = {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS, BTN_STYLUS2};
        d.absoluteAxes = {x,
                          y,
                          {ABS_PRESSURE, 0, pressureMax, 0},
                          {ABS_TILT_X, -tiltMax, tiltMax, tiltResolution},
                          {ABS_TILT_Y, -tiltMax, tiltMax, tiltResolution}};
        d.properties = {INPUT_PROP_DIRECT};
        break;
    case VirtualDevice::pointer:
        d.name = "Stylora Pointer";
        d.product = 2;
        d.keys = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
        d.absoluteAxes = {x, y};
        d.relativeAxes = {REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};
        break;
    case VirtualDevice::keyboard:
        d.name = "Stylora Keyboard";
        d.product = 3;
        // The Mac keys, and every key that typing text through the layout may press.
        for (const auto& row : evdevKeyTable())
            d.keys.push_back(row.evdevCode);
        for (uint16_t code : LayoutTextTranslator::pressableKeys()) {
            // Keys that both tables hold are listed once; only those the first table lacks are
            // added.
            if (std::find(d.keys.begin(), d.keys.end(), code) == d.keys.end()) {
                d.keys.push_back(code);
            }
        }
        d.leds = {LED_NUML, LED_CAPSL, LED_SCROLLL};
        break;
    }
    return d;
}

// Owns the three handles from the moment each is made. Every member starts out as "not there" and
// is tested before release, so this also cleans up after a create() that throws partway. The order
// matters: the uinput device is destroyed while its descriptor is still open, and libevdev leaves
// closing that descriptor to the caller who opened it.
struct UinputDevice::Handles {
    int fd = -1;
    libevdev* dev = nullptr;
    libevdev_uinput* uidev = nullptr;

    ~Handles() {
        if (uidev) libevdev_uinput_destroy(uidev);
        if (dev) libevdev_free(dev);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

std::unique_ptr<UinputDevice> UinputDevice::create(const VirtualDeviceDescription& description,
                                                   const std::string& uinputPath) {
    auto handles = std::make_unique<Handles>();
    handles->dev = libevdev_new();
    if (!handles->dev) fail(ENOMEM, "cannot describe the virtual device");
    libevdev* dev = handles->dev;
    libevdev_set_name(dev, description.name.c_str());
    libevdev_set_id_bustype(dev, description.bustype);
    libevdev_set_id_vendor(dev, description.vendor);
    libevdev_set_id_product(dev, description.product);
    libevdev_set_id_version(dev, description.version);

    // Enabling a code enables its event type too. The data is an input_absinfo for absolute axes
    // and null for keys, relative axes and LEDs.
    auto enable = [&](unsigned type, unsigned code, const void* data) {
        int rc = libevdev_enable_event_code(dev, type, code, data);
        if (rc != 0) fail(rc < 0 ? -rc : EINVAL, "cannot describe " + description.name);
    };
    for (uint16_t key : description.keys)
        enable(EV_KEY, key, nullptr);
    for (uint16_t axis : description.relativeAxes)
        enable(EV_REL, axis, nullptr);
    for (const AbsoluteAxis& axis : description.absoluteAxes) {
        // The braces zero the fields not set below, among them fuzz and flat, so the kernel
        // filters out no small movements and no dead zone is announced.
        input_absinfo info{};
        info.minimum = axis.minimum;
        info.maximum = axis.maximum;
        info.resolution = axis.resolution;
        enable(EV_ABS, axis.code, &info);
    }
    for (uint16_t led : description.leds)
        enable(EV_LED, led, nullptr);
    for (uint16_t property : description.properties) {
        if (libevdev_enable_property(dev, property) != 0) {
            fail(EINVAL, "cannot describe " + description.name);
        }
    }

    // Opened for reading as well as writing, because readBack() takes the desktop's LED events
    // from this same descriptor.
    handles->fd = ::open(uinputPath.c_str(), O_RDWR | O_CLOEXEC);
    if (handles->fd < 0) fail(errno, "cannot open " + uinputPath);
    int rc = libevdev_uinput_create_from_device(dev, handles->fd, &handles->uidev);
    if (rc != 0) {
        // Keeps the destructor of the handles from destroying a device that was never made. The
        // error comes back as a negative errno, hence the sign change below.
        handles->uidev = nullptr;
        fail(-rc, "cannot create " + description.name + " through " + uinputPath);
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<UinputDevice>(new UinputDevice(std::move(handles)));
}

UinputDevice::UinputDevice(std::unique_ptr<Handles> handles) : handles(std::move(handles)) {}

UinputDevice::~UinputDevice() = default;

void UinputDevice::write(std::span<const RawInputEvent> frame) {
    FdInputEventWriter(libevdev_uinput_get_fd(handles->uidev)).write(frame);
}

// Drains what is waiting and returns it in order of arrival, without ever waiting for more. With
// 20 events pending, the first round reads 16, the second 4, and the third finds nothing ready and
// ends the loop.
std::vector<RawInputEvent> UinputDevice::readBack() {
    std::vector<RawInputEvent> events;
    const int fd = libevdev_uinput_get_fd(handles->uidev);
    for (;;) {
        // The descriptor is in blocking mode, so a read with nothing pending would hold the
        // caller. The zero timeout makes this a mere question, asked again before each read.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) break;
        input_event records[16];
        const ssize_t got = ::read(fd, records, sizeof records);
        if (got <= 0) break;
        // The read returns bytes, not records: with records of 24 bytes, 96 bytes are 4 events.
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(input_event); ++i)
            events.push_back({records[i].type, records[i].code, records[i].value});
    }
    return events;
}

std::string UinputDevice::devnode() const {
    const char* node = libevdev_uinput_get_devnode(handles->uidev);
    // A std::string must not be built from a null pointer, so an unknown node becomes the empty
    // string.
    return node ? node : "";
}

}  // namespace vellox::probe
