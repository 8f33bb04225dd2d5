#pragma once

#include <string>

namespace vellox::companion {

// This computer's system version as the diagnostics file records it: the kernel's
// major.minor.patch from uname ("6.1.0"), through diagnostics::systemVersion; "unknown" when it
// cannot be read.
std::string readSystemVersion();

}  // namespace vellox::companion
