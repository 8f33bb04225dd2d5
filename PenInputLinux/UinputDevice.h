#pragma once

#include "PenInputLinux/InputEventWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vellox::probe {

// The three virtual devices the uinput sink posts through. A pen tablet carries pressure, tilt
// and proximity; plain mouse events, right clicks and scrolling go through an absolute pointer
// (a tablet pen has no right button that works outside proximity); keys through a keyboard.
enum class VirtualDevice : uint8_t { pen, pointer, keyboard };

// The ranges the devices announce. Positions span the union of all displays on both devices, so
// the desktop maps the full range onto the whole screen.
namespace uinput {
inline constexpr int32_t positionMax = 32767;
inline constexpr int32_t positionResolution = 100;  // units per mm: a 33 cm surface
inline constexpr int32_t pressureMax = 8191;
inline constexpr int32_t tiltMax = 9000;         // hundredths of a degree, both directions
inline constexpr int32_t tiltResolution = 5730;  // units per radian: 9000 / (pi / 2)
inline constexpr uint16_t vendorID = 0x5650;     // the tablet identity's device id
inline constexpr uint16_t busVirtual = 0x06;
}  // namespace uinput

struct AbsoluteAxis {
    uint16_t code = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t resolution = 0;

    bool operator==(const AbsoluteAxis&) const = default;
};

// What one virtual device announces to the kernel. Our devices are recognisable by their names
// and by the vendor id.
struct VirtualDeviceDescription {
    std::string name;
    uint16_t bustype = uinput::busVirtual;
    uint16_t vendor = uinput::vendorID;
    uint16_t product = 0;
    uint16_t version = 1;
    std::vector<uint16_t> keys;
    std::vector<uint16_t> relativeAxes;
    std::vector<AbsoluteAxis> absoluteAxes;
    std::vector<uint16_t> properties;
    // LEDs the desktop sets on the device (Caps Lock's tells which case a letter key gives).
    std::vector<uint16_t> leds;

    static VirtualDeviceDescription of(VirtualDevice device);
};

// A device created through /dev/uinput with libevdev; it disappears when this object goes.
class UinputDevice final : public InputEventWriter {
public:
    // Throws std::system_error when the uinput file cannot be opened or the device not created.
    static std::unique_ptr<UinputDevice> create(const VirtualDeviceDescription& description,
                                                const std::string& uinputPath = "/dev/uinput");
    ~UinputDevice() override;
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    void write(std::span<const RawInputEvent> frame) override;
    std::vector<RawInputEvent> readBack() override;

    // The event node the kernel gave the device ("/dev/input/event7"), empty when unknown.
    std::string devnode() const;

private:
    struct Handles;
    explicit UinputDevice(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles;
};

}  // namespace vellox::probe
