#pragma once

#include "tools/tablet-probe/CancellationFlag.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace vellox::probe::tool {

// Watches usbmuxd for the given seconds (or until the flag is set) without connecting to any
// device, and prints every attach and detach. Success when usbmuxd answered the Listen.
int usbDevices(int64_t seconds, std::ostream& out, std::ostream& err,
               const CancellationFlag& cancellation);

}  // namespace vellox::probe::tool
