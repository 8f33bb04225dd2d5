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

namespace vellox::display {

// One screen that extends a Wayland desktop: a screen-cast portal session for one source of the
// virtual type, for which the desktop adds a monitor and sizes it from the picture size its
// PipeWire stream agrees on. The stream offers one size alone, so the monitor has exactly that
// size; another size is a new negotiation of the same stream. The monitor lives as long as the
// session: closing this removes it.
//
// Opened and closed on the main queue; the capture reads its stream on a thread of its own.
// Every call may come from any thread.
class PortalVirtualScreen {
public:
    // How long a new size may take to be agreed.
    static constexpr uint64_t formatWaitNanos = 5'000'000'000;
    // How long the user may take over the desktop's dialog: its answer is waited for on the
    // caller's queue, which must not wait for ever.
    static constexpr uint64_t dialogWaitNanos = 60'000'000'000;

    // Starts the session (cursor as metadata, the choice kept for good under the Extend screen's
    // own restore token, offered when one is kept), connects its stream offering `offer` and
    // waits until the size is agreed. The desktop's dialog shows unless the token restores the
    // choice. Throws CaptureError: notPermitted when the dialog was refused (the Extend token is
    // then forgotten), stream when the portal or PipeWire fails, the dialog is not answered in a
    // minute or no size is agreed in time.
    static std::shared_ptr<PortalVirtualScreen>
    open(uint32_t id, PixelSize points, PipeWireVideoOffer offer, PortalConsent& consent);
    ~PortalVirtualScreen();
    PortalVirtualScreen(const PortalVirtualScreen&) = delete;
    PortalVirtualScreen& operator=(const PortalVirtualScreen&) = delete;

    uint32_t id() const { return id_; }
    // The monitor's size in the desktop's points.
    PixelSize points() const;
    // Where the portal says the monitor lies, when it says.
    std::optional<PortalPoint> position() const { return position_; }
    // The agreed picture size, or nothing once the stream ended.
    std::optional<PixelSize> pixels() const;
    std::shared_ptr<PipeWireVideoStream> stream() const { return stream_; }

    // Offers another picture size (and with it the points the monitor has now) and waits until
    // the stream agrees on it; whether it did.
    bool resize(PixelSize points, PixelSize pixels);
    // Whether the desktop closed the session (the user stopped sharing); false once closed here.
    bool closedByDesktop();
    // Ends the session; the desktop removes the monitor. Never throws.
    void close();

private:
    PortalVirtualScreen(uint32_t id, PixelSize points) : id_(id), points_(points) {}

    const uint32_t id_;
    std::optional<PortalPoint> position_;
    std::shared_ptr<PipeWireVideoStream> stream_;

    mutable std::mutex lock;  // the session's bus and the sizes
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
