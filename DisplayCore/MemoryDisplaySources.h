#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/DisplaySources.h"

namespace vellox::display {

// The sources of the tests: displays and windows set by hand.
class MemoryDisplaySources : public DisplaySources {
public:
    struct Display {
        uint32_t id = 0;
        SourceFrame bounds;
        std::optional<std::string> name;
        std::optional<DisplayModeInfo> mode;  // nothing: the mode cannot be read
    };

    // In the server's order; the first is the main one unless `main` says otherwise.
    std::vector<Display> displays;
    std::optional<uint32_t> main;
    // Front to back; onScreenWindows keeps those whose onScreen flag is set.
    std::vector<WindowInfo> windows;
    std::vector<uint32_t> ownVirtual;
    int32_t pid = 4242;
    std::vector<uint32_t> raised;  // every raiseWindow call, in order
    bool raiseSucceeds = true;

    std::vector<uint32_t> activeDisplays() override;
    std::map<uint32_t, std::string> screenNames() override;
    uint32_t mainDisplay() override;
    std::optional<SourceFrame> displayBounds(uint32_t displayID) override;
    std::optional<uint32_t> displayAt(double x, double y) override;
    std::optional<DisplayModeInfo> displayMode(uint32_t displayID) override;
    std::optional<WindowInfo> windowInfo(uint32_t windowID) override;
    std::vector<WindowInfo> onScreenWindows() override;
    std::vector<uint32_t> ownVirtualDisplays() override;
    int32_t ownPID() override;
    bool raiseWindow(uint32_t windowID) override;
};

}  // namespace vellox::display
