#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vellox::probe {

// How long a program's ordered end waits, once it has let go of everything, for the desktop to
// take those releases (an X server another client holds grabbed for a moment). A second stop
// signal ends the wait at once.
inline constexpr std::chrono::seconds releaseGrace{5};

// Items in words: "a", "a and b", "a, b and c".
std::string joinedInWords(const std::vector<std::string>& items);

// What a program says as it ends of what may still be held (names as DesktopEventSink::finish
// gives them): which buttons and keys, and how the user lets each go. Empty for none.
std::string stillHeldAtStop(const std::vector<std::string>& names);

}  // namespace vellox::probe
