#pragma once

#include <string>
#include <string_view>

// How an iPad's advertised name is shown: iPads still running under the app's older names
// advertise "Vellox …" or "Corvessa …", which the user should see as "Stylora …".
namespace vellox::companion::PeerLabel {

// Replaces a leading "Vellox " or "Corvessa " (whole characters, with something after it) by
// "Stylora "; any other name comes back unchanged.
std::string shown(std::string_view advertised);

// The name as it reads inside a question ("Allow Ada's iPad?"): a shown name that starts with
// the app's own name loses it, as "Allow Stylora Ada's iPad?" reads as if the app were asked.
// Any other name comes back unchanged.
std::string inQuestion(std::string_view shownName);

}  // namespace vellox::companion::PeerLabel
