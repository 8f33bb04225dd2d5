#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellox::diagnostics {

// This computer's system as the diagnostics file records it where the system's version goes: the
// kernel's version, major.minor.patch, taken from the front of a uname release ("6.1.0" of
// "6.1.0-18-amd64"), so the field keeps the version shape every reader of the file checks. The
// local suffix stays behind; "unknown" when the release does not start with such a version.
std::string systemVersion(std::optional<std::string_view> kernelRelease);

}  // namespace vellox::diagnostics
