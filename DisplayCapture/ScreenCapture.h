#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCapture/FrameSource.h"
#include "DisplayCore/CaptureChange.h"
#include "DisplayCore/CaptureScale.h"
#include "DisplayCore/DisplayCrop.h"

namespace vellox::display {

// Captures one display or one window of the X11 desktop: shared-memory images of the root window
// cut to the display's monitor, or of the window's own pixmap (kept by the compositing extension,
// so covered parts still show), with the pointer drawn in. Damage reports tell changed pictures
// from unchanged ones; an unchanged frame reuses the last picture and costs no copy.
//
// Lives on its owner's queue: every call comes from there and frames are delivered there. The
// pictures are taken on a capture thread of its own, at the frame interval, with at most four
// frames waiting for the queue; the thread posts them to the queue. A server another client holds
// grabbed, or one that stands still, holds that thread alone and the pictures pause; one silent
// past the bound of a wait stops the source by itself ("the X server :1 does not answer"), and a
// stop never waits on the server. Coordinates are X root pixels, which serve as points (one pixel
// per point).
class ScreenCapture final : public FrameSource, public ChromaSwitchable {
public:
    // `permitted` is asked at start (capture is refused when it answers false); `cursor` answers
    // the pointer's position in root coordinates, and when empty the capture asks the X server.
    // `displayName` names the X display; empty means $DISPLAY.
    ScreenCapture(ShareTarget target, CaptureScale scale, std::optional<PixelSize> limit,
                  DisplayCrop crop, ChromaFormat chroma, std::function<bool()> permitted,
                  std::function<std::optional<ScreenPoint>()> cursor = {},
                  std::string displayName = {});
    ~ScreenCapture() override;
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    PixelSize outputSize() const override;
    // Throws CaptureError: notPermitted; targetGone when the display has not appeared after ten
    // looks 100 ms apart, or at once for a missing window; stream when stopped before or while
    // starting, or when the X server or its extensions cannot be used.
    void start(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler onStop) override;
    // Connects and looks the target up on a thread of its own, so that a server another client
    // holds grabbed, or one that stands still, holds the owner's queue not at all. The X
    // library's connection setup waits unbounded: a start not ended within the bound of one wait
    // and the display's looks fails as a server that does not answer.
    void startWithoutWaiting(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler onStop,
                             StartHandler started) override;
    void stop() override;
    bool resize(PixelSize size) override;
    int64_t displayRefreshRate() const override;
    bool setFrameRate(int64_t framesPerSecond) override;
    ChromaFormat chroma() const override;
    bool setChroma(ChromaFormat chroma) override;

    // The size of the captured area before scaling, and where it lies in root coordinates.
    PixelSize sourceSize() const;
    std::optional<SourceFrame> captureArea() const;
    int64_t framesPerSecond() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl;
};

// The displays and windows that can be shared, in the order of ShareTargets::load.
namespace ShareTargets {

// Displays first ("Main display (<w>x<h> pt)", then "Display <n> (<w>x<h> pt)"), then at most 16
// normal, mapped windows of at least 200 x 150 named by their application (and title). Throws
// CaptureError stream when the X server cannot be reached.
std::vector<ShareTarget> load(const std::string& displayName = {});

}  // namespace ShareTargets

// Screen capture needs no permission on X11: it counts as granted wherever an X server answers.
// A Wayland session without an X server cannot be captured.
namespace ScreenRecordingPermission {

// Whether an X server answered on $DISPLAY at the last look, without waiting on one: a look
// older than a second is taken again on a thread of its own, and only the first look at a display
// waits for its answer. So the streamer's tick and the panel's poll are never held by a server
// that another client holds grabbed or that stands still.
bool isGranted();
// The same; X11 shows no prompt.
bool request();
// Why capture is unavailable, or nothing when it is available.
std::optional<std::string> unavailableReason();

}  // namespace ScreenRecordingPermission

}  // namespace vellox::display
