/*
 * Words the message about buttons and keys that may still be held at the end, using joinedInWords
 * for both the names and the remedies.
 */
#include "PenInputLinux/ReleaseAtStop.h"

namespace vellox::probe {

std::string joinedInWords(const std::vector<std::string>& items) {
    std::string text;
    // The last item is tested before the comma is chosen: of three, the second gets ", " and the
    // third " and "; of two, the second gets " and ".
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

std::string stillHeldAtStop(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::vector<std::string> remedies;
    for (const std::string& name : names) {
        // Buttons are named with their article ("the left mouse button"), keys by their caps.
        const bool button = name.find("mouse button") != std::string::npos;
        remedies.push_back(button ? "click " + name + " once"
                                  : "press and release " + name + " once");
    }
    return joinedInWords(names) + " may" +
           " still be held: the X server did not take the release in time. To let go, " +
           joinedInWords(remedies) + ".";
}

}  // namespace vellox::probe
