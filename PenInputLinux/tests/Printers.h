#pragma once

#include "PenInputLinux/InputEventWriter.h"

#include <ostream>

namespace vellox::probe {

// Readable failures for event streams.
inline void PrintTo(const RawInputEvent& event, std::ostream* out) {
    *out << "{type " << event.type << ", code " << event.code << ", value " << event.value << "}";
}

}  // namespace vellox::probe
