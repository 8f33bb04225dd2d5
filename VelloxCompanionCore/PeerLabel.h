#pragma once

#include <string>
#include <string_view>

// How an iPad's advertised name is shown: iPads still running under the app's older names
// advertise "Vellox …" or "Corvessa …", which the user should see as "Stylora …".
namespace vellox::companion::PeerLabel {

// Replaces a leading "Vellox " or "Corvessa " (whole characters, with something after it) by
// "Stylora "; any other name comes back unchanged. Every window shows an iPad's name this way,
// its questions included, so one iPad reads the same everywhere.
std::string shown(std::string_view advertised);

}  // namespace vellox::companion::PeerLabel
