#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DisplayCapture/PipeWireVideoStream.h"
#include "DisplayCapture/PortalConsent.h"
#include "DisplayCapture/PortalScreenCast.h"
#include "DisplayCore/VirtualDisplayShim.h"

namespace vellox::display {

// One screen that extends a Wayland desktop: a screen-cast portal session for one source of the
// virtual type, for which the desktop adds a monitor and sizes it from the picture size its
// PipeWire stream agrees on. The stream offers one size alone, so the monitor has exactly that
// size; another size is a new negotiation of the same stream. The monitor lives as long as the
// session: closing this removes it.
//
// Made unopened, so that it can be listed while the desktop's dialog is open; opened on a thread
// of its own (opening waits for the user), closed on the main queue, and closing it while it
// opens ends the wait and withdraws the dialog. The capture reads its stream on a thread of its
// own. Every call may come from any thread.
class PortalVirtualScreen {
public:
    using Making = VirtualDisplayShim::Making;

    // How long a new size may take to be agreed.
    static constexpr uint64_t formatWaitNanos = 5'000'000'000;
    // How long the user may take over the desktop's dialog before the screen is given up.
    static constexpr uint64_t dialogWaitNanos = 60'000'000'000;

    // A screen of these points yet to be opened: under way, without pixels.
    PortalVirtualScreen(uint32_t id, PixelSize points) : id_(id), points_(points) {}
    ~PortalVirtualScreen();
    PortalVirtualScreen(const PortalVirtualScreen&) = delete;
    PortalVirtualScreen& operator=(const PortalVirtualScreen&) = delete;

    // Starts the session (cursor as metadata, the choice kept for good under the Extend screen's
    // own restore token, offered when one is kept), connects its stream offering `offer` and
    // waits until the size is agreed; blocks meanwhile, so it runs off the main queue, once. The
    // desktop's dialog shows unless the token restores the choice. Throws CaptureError:
    // notPermitted when the dialog was refused (the Extend token is then forgotten), stream when
    // the portal or PipeWire fails, the dialog is not answered within `dialogWait`, no size is
    // agreed in time, or the screen was closed meanwhile. The making is made on success and gone
    // on any failure.
    void open(PipeWireVideoOffer offer, PortalConsent& consent,
              uint64_t dialogWait = dialogWaitNanos);
    Making making() const { return making_; }

    uint32_t id() const { return id_; }
    // The monitor's size in the desktop's points.
    PixelSize points() const;
    // Where the portal says the monitor lies, when it says.
    std::optional<PortalPoint> position() const;
    // The agreed picture size, or nothing before the screen is open and once the stream ended.
    std::optional<PixelSize> pixels() const;
    // Nothing before the screen is open.
    std::shared_ptr<PipeWireVideoStream> stream() const;

    // Offers another picture size (and with it the points the monitor has now) and waits until
    // the stream agrees on it; whether it did (false before the screen is open).
    bool resize(PixelSize points, PixelSize pixels);
    // Whether the desktop closed the session (the user stopped sharing); false once closed here.
    bool closedByDesktop();
    // Ends the session, or the opening under way; the desktop removes the monitor. Never throws.
    void close();

private:
    const uint32_t id_;
    std::atomic<Making> making_{Making::underWay};
    // Set by close: ends the dialog's wait.
    std::atomic<bool> closing{false};

    mutable std::mutex lock;  // the session's bus, its stream and the sizes
    std::optional<PortalPoint> position_;
    std::shared_ptr<PipeWireVideoStream> stream_;
    std::unique_ptr<PortalScreenCast> portal;
    PixelSize points_;
    bool closedHere = false;
};

// The virtual screens open now, by id: the Extend shim opens and closes them, the sources list
// them and the capture finds the stream of the one it shows. Every call may come from any thread.
class PortalVirtualScreens {
public:
    // Ids of virtual screens lie apart from the main display's.
    static constexpr uint32_t firstID = 0x56530001;

    uint32_t nextID();
    void add(std::shared_ptr<PortalVirtualScreen> screen);
    // Takes a screen out; nothing when there was none of that id.
    std::shared_ptr<PortalVirtualScreen> remove(uint32_t id);
    std::shared_ptr<PortalVirtualScreen> find(uint32_t id) const;
    std::vector<std::shared_ptr<PortalVirtualScreen>> all() const;

private:
    mutable std::mutex lock;
    uint32_t next = firstID;
    std::map<uint32_t, std::shared_ptr<PortalVirtualScreen>> screens;
};

}  // namespace vellox::display
