#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "DisplayCapture/FrameSource.h"
#include "DisplayCapture/PortalConsent.h"
#include "DisplayCapture/PortalVirtualScreen.h"
#include "DisplayCore/CaptureScale.h"
#include "DisplayCore/DisplayCrop.h"

namespace vellox::display {

// Captures what the user shares through the desktop's screen-cast portal (a monitor or a window,
// as the portal's dialog chose, or restored from the kept choice): the portal session gives a
// PipeWire stream, whose newest picture is taken at the frame interval, cut to the crop, scaled
// and converted like the X11 capture's, with the pointer drawn in from the stream's metadata.
// A tick with no new picture and no pointer move near the area is an unchanged frame that reuses
// the last picture. A target that is one of the open virtual screens of Extend is captured from
// that screen's own stream, in the session that made it.
//
// Lives on its owner's queue: every call comes from there and frames are delivered there. The
// pictures are taken on a capture thread of its own, with at most four frames waiting for the
// queue; the same thread watches the portal session, and a session the desktop closes (the user
// chose "Stop sharing") stops the source as the user's stop, the kept choice staying for the next.
class PortalScreenCapture final : public FrameSource, public ChromaSwitchable {
public:
    // `target` names what is shared (its name goes into errors); the portal decides what it is.
    // `permitted` is asked at start, like the X11 capture's.
    PortalScreenCapture(ShareTarget target, CaptureScale scale, std::optional<PixelSize> limit,
                        DisplayCrop crop, ChromaFormat chroma, std::function<bool()> permitted,
                        std::shared_ptr<PortalConsent> consent,
                        std::shared_ptr<PortalVirtualScreens> screens = nullptr);
    ~PortalScreenCapture() override;
    PortalScreenCapture(const PortalScreenCapture&) = delete;
    PortalScreenCapture& operator=(const PortalScreenCapture&) = delete;

    PixelSize outputSize() const override;
    // Blocks while the portal answers (and while its dialog is open, when no kept choice
    // restores the session). Throws CaptureError: notPermitted when `permitted` says no or the
    // portal was refused (the kept choice is then forgotten); stream when the portal or PipeWire
    // fails, when no picture format is agreed within five seconds, or when stopped before or
    // while starting.
    void start(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler onStop) override;
    void stop() override;
    bool resize(PixelSize size) override;
    int64_t displayRefreshRate() const override;
    bool setFrameRate(int64_t framesPerSecond) override;
    ChromaFormat chroma() const override;
    bool setChroma(ChromaFormat chroma) override;

    // The size of the captured area before scaling.
    PixelSize sourceSize() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl;
};

}  // namespace vellox::display
