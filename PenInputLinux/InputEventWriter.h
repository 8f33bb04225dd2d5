#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vellox::probe {

// One event for a virtual input device, in the kernel input layer's terms (EV_KEY, BTN_TOUCH, ...).
struct RawInputEvent {
    uint16_t type = 0;
    uint16_t code = 0;
    int32_t value = 0;

    bool operator==(const RawInputEvent&) const = default;
};

// Where a virtual device's events go. The real device writes into its uinput file; tests write
// into a pipe and read the same bytes back.
class InputEventWriter {
public:
    virtual ~InputEventWriter() = default;

    // Writes one frame (normally ending with a SYN_REPORT) at once, so the device never sees half
    // of it. Throws std::system_error when the bytes could not be written.
    virtual void write(std::span<const RawInputEvent> frame) = 0;
    // What the desktop wrote to the device since the last call (a keyboard's LEDs, EV_LED), without
    // waiting; nothing for a writer that cannot be written to.
    virtual std::vector<RawInputEvent> readBack() { return {}; }
};

// Writes frames as `struct input_event` records into a file descriptor it does not own.
class FdInputEventWriter final : public InputEventWriter {
public:
    explicit FdInputEventWriter(int fd) : fd(fd) {}
    void write(std::span<const RawInputEvent> frame) override;

private:
    int fd;
};

// Reads back the records FdInputEventWriter wrote (the test and benchmark side of the seam): every
// whole record in the bytes, time stamps dropped.
std::vector<RawInputEvent> decodeInputEvents(std::span<const uint8_t> bytes);

// The size of one record on this system.
std::size_t inputEventRecordSize();

}  // namespace vellox::probe
