#pragma once

#include <optional>
#include <string>

namespace vellox::app::testing {

// What the X server says of the pointer: where it is and whether the first button is down.
struct XPointer {
    int x = 0;
    int y = 0;
    bool pressed = false;
};

// Nothing when the display does not open.
std::optional<XPointer> queryPointer(const std::string& display);

// A round trip on a connection of the X library's that the caller holds (Qt's `Display`), as any
// of the library's own requests would make one.
void roundTrip(void* display);

}  // namespace vellox::app::testing
