#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellox::diagnostics {

// This computer's system as the diagnostics file records it where the system's version goes:
// the distribution's ID and VERSION_ID from an os-release text and the kernel's version from a
// uname release, as "debian 12, Linux 6.1.0". Only those fields leave, checked against their
// shapes: the kernel's local suffix ("-18-amd64") and every free-text field of os-release stay
// behind. "unknown" when neither part can be read.
std::string systemVersion(std::optional<std::string_view> osRelease,
                          std::optional<std::string_view> kernelRelease);

}  // namespace vellox::diagnostics
