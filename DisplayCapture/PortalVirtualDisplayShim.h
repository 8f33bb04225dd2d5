#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DisplayCapture/PortalConsent.h"
#include "DisplayCapture/PortalVirtualScreen.h"
#include "DisplayCore/VirtualDisplayShim.h"

namespace vellox::display {

// Extend on Wayland. A Wayland client cannot add a monitor to the desktop itself; a screen-cast
// portal that offers virtual screens can: each virtual display here is a PortalVirtualScreen,
// sized in pixels as on X11 (the spec's points times its scale) through the stream it offers,
// placed where the desktop puts it. Where the portal offers no virtual screens, Extend is
// unavailable, and the reason says why.
//
// Used from the main queue, which never waits for the desktop's dialog: make lists the screen at
// once and opens it on a thread of its own; the screen is under way until the user answers (at
// most `dialogWait`), then made or gone. Removing a screen under way withdraws its dialog.
class PortalVirtualDisplayShim final : public VirtualDisplayShim {
public:
    // Starts the thread that opens one screen; throws (std::system_error) when none can be made.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    // `startThread`: std::thread itself when empty.
    PortalVirtualDisplayShim(std::shared_ptr<PortalConsent> consent,
                             std::shared_ptr<PortalVirtualScreens> screens,
                             uint64_t dialogWait = PortalVirtualScreen::dialogWaitNanos,
                             ThreadStarter startThread = {});
    // Closes every screen and waits for the openings under way to end.
    ~PortalVirtualDisplayShim() override;
    PortalVirtualDisplayShim(const PortalVirtualDisplayShim&) = delete;
    PortalVirtualDisplayShim& operator=(const PortalVirtualDisplayShim&) = delete;

    // Why Extend cannot be offered on this desktop; nothing when it can.
    std::optional<std::string> unavailableReason();

    bool isSupported() override;
    std::optional<Made> make(const VirtualDisplaySpec& spec,
                             const VirtualDisplayIdentity& identity) override;
    // A screen whose thread could not be made is not listed (make answers nothing), and this
    // says so.
    std::optional<std::string> whyNotMade() override { return whyNotMade_; }
    Making making(uint32_t displayID) override;
    bool setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) override;
    // The desktop places its virtual monitors itself.
    bool arrange(uint32_t) override { return false; }
    bool remove(uint32_t displayID, std::optional<PixelSize>) override;
    // A virtual monitor ends with the session that made it, so none outlives a run.
    std::size_t removeNamed(std::string_view, std::optional<PixelSize>) override { return 0; }
    std::vector<uint32_t> ourDisplays(const VirtualDisplayIdentity&) override;
    std::optional<DisplayModeInfo> current(uint32_t displayID) override;
    bool select(uint32_t displayID, const VirtualDisplaySpec& spec) override;

private:
    // The thread opening one screen, and whether it has ended (so it can be joined at once).
    struct Opening {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void joinEnded();

    std::shared_ptr<PortalConsent> consent;
    std::shared_ptr<PortalVirtualScreens> screens;
    const uint64_t dialogWait;
    ThreadStarter startThread;
    std::vector<Opening> openings;
    std::optional<std::string> whyNotMade_;
};

}  // namespace vellox::display
