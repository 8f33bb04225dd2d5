#pragma once

#include <cstdint>
#include <string>

namespace vellox::link {

// A duration as log lines and diagnostic rows show it: milliseconds with one decimal and " ms",
// rounded to the nearest tenth, halves up ("1.2 ms" for 1,234,567 ns, "0.1 ms" for 50,000 ns).
std::string millisecondsText(uint64_t nanos);

}  // namespace vellox::link
