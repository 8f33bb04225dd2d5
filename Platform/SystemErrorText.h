#pragma once

#include <string>

namespace vellox::platform {

// A system error number in words a user can act on ("no space left on the device"), for the
// lines that name a file that could not be read or written. Numbers without words of their own
// take the system's description, lower-cased; the number itself is never shown.
std::string systemErrorText(int error);

}  // namespace vellox::platform
