#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DisplayCapture/PortalConsent.h"
#include "DisplayCore/VirtualDisplayShim.h"

namespace vellox::display {

// Extend on Wayland. A Wayland client cannot add a monitor to the desktop itself; only a
// screen-cast portal that offers virtual screens can, and none that this program can size and
// place does so yet. So Extend is unavailable here, and the reason says which of the two it is.
//
// Used from the main queue.
class PortalVirtualDisplayShim final : public VirtualDisplayShim {
public:
    explicit PortalVirtualDisplayShim(std::shared_ptr<PortalConsent> consent);

    // Why Extend cannot be offered on this desktop.
    std::string unavailableReason();

    bool isSupported() override { return false; }
    std::optional<Made> make(const VirtualDisplaySpec&, const VirtualDisplayIdentity&) override {
        return std::nullopt;
    }
    bool setHiDPI(uint32_t, const VirtualDisplaySpec&) override { return false; }
    bool arrange(uint32_t) override { return false; }
    bool remove(uint32_t, std::optional<PixelSize>) override { return false; }
    std::size_t removeNamed(std::string_view, std::optional<PixelSize>) override { return 0; }
    std::vector<uint32_t> ourDisplays(const VirtualDisplayIdentity&) override { return {}; }
    std::optional<DisplayModeInfo> current(uint32_t) override { return std::nullopt; }
    bool select(uint32_t, const VirtualDisplaySpec&) override { return false; }

private:
    std::shared_ptr<PortalConsent> consent;
};

}  // namespace vellox::display
