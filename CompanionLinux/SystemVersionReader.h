#pragma once

#include <string>

namespace vellox::companion {

// This computer's system as the diagnostics file records it ("debian 12, Linux 6.1.0"): the
// distribution from os-release (/etc/os-release, else /usr/lib/os-release) and the kernel from
// uname, through diagnostics::systemVersion; "unknown" when neither can be read.
std::string readSystemVersion();

}  // namespace vellox::companion
