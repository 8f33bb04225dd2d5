#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DisplayCore/VirtualDisplayShim.h"

namespace vellox::display {

// The virtual displays of the tests: a screen of a size, displays kept in a list, and switches
// that make the server refuse. A display made here is online at once and in its spec's mode,
// unless the server asks first: then it is under way until finishMaking.
class MemoryVirtualDisplayShim : public VirtualDisplayShim {
public:
    struct Display {
        uint32_t id = 0;
        std::string name;
        VirtualDisplaySpec spec;
        std::optional<DisplayModeInfo> mode;  // what current() answers
        Making making = Making::made;
    };

    // Switches.
    bool supported = true;
    bool refuseMake = false;
    bool makeWithoutID = false;  // make answers a display whose id is 0
    bool acceptHiDPI = true;
    bool selectSucceeds = true;
    // When false, select answers its result but leaves the mode as it was.
    bool selectChangesMode = true;
    bool arrangeSucceeds = true;
    // When true, a display made here is under way, as behind a desktop's dialog.
    bool asksFirst = false;

    // State.
    PixelSize screen{1920, 1080};
    std::vector<Display> displays;
    uint32_t nextID = 0x200;

    // Counts.
    std::size_t makes = 0;
    std::size_t removals = 0;
    std::size_t arranges = 0;
    std::size_t selects = 0;

    bool isSupported() override;
    std::optional<Made> make(const VirtualDisplaySpec& spec,
                             const VirtualDisplayIdentity& identity) override;
    Making making(uint32_t displayID) override;
    bool setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) override;
    bool arrange(uint32_t displayID) override;
    bool remove(uint32_t displayID, std::optional<PixelSize> screenBefore) override;
    std::size_t removeNamed(std::string_view name, std::optional<PixelSize> screenBefore) override;
    std::vector<uint32_t> ourDisplays(const VirtualDisplayIdentity& identity) override;
    std::optional<DisplayModeInfo> current(uint32_t displayID) override;
    bool select(uint32_t displayID, const VirtualDisplaySpec& spec) override;

    // Ends the making of a display under way: made, or refused (the display goes).
    void finishMaking(uint32_t displayID, bool made);
    // The display of an id, or nothing.
    const Display* find(uint32_t displayID) const;
    // The mode a spec runs in: its points, and its points times its scale in pixels.
    static DisplayModeInfo modeOf(const VirtualDisplaySpec& spec);

private:
    void shrink(std::optional<PixelSize> screenBefore);
};

}  // namespace vellox::display
