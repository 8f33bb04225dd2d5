/*
 * Captures a display or a window of an X server at a steady pace and hands converted frames to the
 * owner. Opening connects, finds the target, works out the geometry and registers for damage;
 * after that each tick drains the server's events, decides whether the picture or the pointer
 * changed, and grabs and converts only when the picture did. The X connection passes from the
 * opening thread to the paced ticks and last to shutdown, never to two at once except for the
 * interrupt that ends a wait. A start can block its caller or run on its own thread, with its
 * outcome told once on the owner's queue.
 */
#include "DisplayCapture/ScreenCapture.h"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "DisplayCapture/CaptureState.h"
#include "DisplayCapture/XcbDesktop.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCore/CaptureRateGovernor.h"
#include "Platform/Clock.h"

namespace vellox::display {

namespace {

const platform::MonotonicClock monotonic;

// A display is looked for once and then again after each of ten waits of 100 ms, so up to eleven
// looks in about one second. This gives a display that was only just added time to appear.
constexpr int displayLooks = 10;
constexpr auto displayWait = std::chrono::milliseconds(100);
// After this many ticks in a row whose picture cannot be read (about two seconds at 60 frames
// per second), the source has gone; a window hidden for less time comes back by itself.
constexpr int unreadableLimit = 120;
// How long a start without waiting may take: one wait on the server, and the display's looks.
constexpr auto startBound = xcb::Connection::stallBound + displayLooks * displayWait;

int64_t rounded(double value) {
    return static_cast<int64_t>(std::llround(value));
}

// The comparisons are strict, so rectangles that only share an edge do not intersect: one covering
// x from 0 to 100 and one starting at x = 100 have no pixel in common.
bool intersects(const SourceFrame& a, const SourceFrame& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

}  // namespace

// Held by shared_ptr so that the thread of a start, and a frame being delivered, can keep it alive
// after the owning ScreenCapture is gone.
struct ScreenCapture::Impl : CaptureState, std::enable_shared_from_this<Impl> {
    ShareTarget target;
    CaptureScale scale;
    std::optional<PixelSize> limit;
    DisplayCrop crop = DisplayCrop::full();
    std::function<bool()> permitted;
    std::function<std::optional<ScreenPoint>()> cursorPosition;
    std::string displayName;

    // Fixed at start.
    PixelSize sourceSize;
    // In root window coordinates, unlike sourceRect, which counts from the target's own corner.
    // Empty until open, and when the frame has no area.
    std::optional<SourceFrame> captureArea;
    SourceFrame sourceRect;  // in the target's pixels (the whole target when the crop is full)

    // The capture thread's.
    std::unique_ptr<xcb::Connection> x;
    std::unique_ptr<xcb::ImageGrabber> grabber;
    // Zero for damage and windowPixmap means that none exists on the server; shutdown relies on it
    // and resets both.
    uint32_t damage = 0;
    uint32_t windowPixmap = 0;
    std::unique_ptr<PixelConverter> converter;
    std::optional<ScreenPoint> lastCursor;
    SharedPixelBuffer lastImage;
    // Stays true until a grab has succeeded, so an unreadable first picture is tried again on the
    // next tick even when the server reports no damage.
    bool firstFrame = true;
    int unreadable = 0;

    // The owner's queue's: a start without waiting is under way, and where its end is told
    // (emptied once told).
    bool opening = false;
    // Shared with the timer that gives up a slow start. Whichever side comes first empties it and
    // calls the handler; the other finds it empty.
    std::shared_ptr<StartHandler> started;

    // The given callback takes precedence. Without one the server is asked, which costs a round
    // trip and needs an open connection.
    std::optional<ScreenPoint> pointerNow() {
        if (cursorPosition) return cursorPosition();
        return xcb::pointer(*x);
    }

    void open();
    void opened(std::exception_ptr failure);
    std::string serverName() const;
    void geometry(const SourceFrame& content, const SourceFrame& frame);
    bool alive();
    bool tick();
    std::optional<int64_t> dirtyRects(bool& gone);
    SharedPixelBuffer grab();
    void nameWindowPixmap();
    void shutdown();
};

// Only stores the settings; the server is not contacted and permission is not asked before a
// start.
ScreenCapture::ScreenCapture(ShareTarget target, CaptureScale scale, std::optional<PixelSize> limit,
                             DisplayCrop crop, ChromaFormat chroma, std::function<bool()> permitted,
                             std::function<std::optional<ScreenPoint>()> cursor,
                             std::string displayName)
    : impl(std::make_shared<Impl>()) {
    impl->target = std::move(target);
    impl->scale = scale;
    impl->limit = limit;
    impl->crop = crop;
    impl->chroma = chroma;
    impl->permitted = std::move(permitted);
    impl->cursorPosition = std::move(cursor);
    impl->displayName = std::move(displayName);
}

ScreenCapture::~ScreenCapture() {
    stop();
}

void ScreenCapture::Impl::geometry(const SourceFrame& content, const SourceFrame& frame) {
    // Crop values are fractions of 65535. A crop width of 32768 on a 1920 pixel wide target gives
    // 1920 * 32768 / 65535 = 960.01, rounded to 960.
    const double cx = crop.x() / 65535.0;
    const double cy = crop.y() / 65535.0;
    const double W = content.width * crop.width() / 65535.0;
    const double H = content.height * crop.height() / 65535.0;
    sourceSize = {rounded(W), rounded(H)};
    // The scale is applied to the cropped size first, then the limit to that result, so the limit
    // has the last word on the output size.
    PixelSize out = fit(scale, sourceSize);
    if (limit) out = fitted(*limit, out);
    outputSize = out;
    sourceRect = crop.isFull() ? SourceFrame{0, 0, content.width, content.height}
                               : SourceFrame{content.width * cx, content.height * cy, W, H};
    // The size always comes from content, while frame gives only the position on the root window.
    // For a monitor at x = 1920 with a full crop, sourceRect starts at 0 and captureArea at 1920.
    if (frame.width > 0 && frame.height > 0)
        captureArea =
            SourceFrame{frame.x + content.width * cx, frame.y + content.height * cy, W, H};
}

void ScreenCapture::Impl::open() {
    // What a target that was not found means: gone, unless the server did not answer the looks.
    const auto gone = [this] {
        return x->silent() ? CaptureError::stream("the X server " + x->name() + " does not answer")
                           : CaptureError::targetGone(target.name);
    };
    std::string why;
    x = xcb::Connection::open(displayName, why);
    if (!x) throw CaptureError::stream(why);
    if (!x->damage) throw CaptureError::stream("the X server has no DAMAGE extension");
    if (target.kind == ShareTarget::Kind::window && !x->composite)
        throw CaptureError::stream("the X server has no Composite extension");

    std::optional<double> refresh;
    if (target.kind == ShareTarget::Kind::display) {
        std::optional<xcb::Monitor> monitor;
        for (int look = 0;; ++look) {
            // The display is looked up before each check for the end, so the last wait is also
            // followed by a look. Cancellation is checked after every wait, so a stop is noticed
            // within about 100 ms plus the time of a lookup.
            monitor = x->monitor(target.id);
            if (monitor || look == displayLooks) break;
            std::this_thread::sleep_for(displayWait);
            if (cancelled) throw CaptureError::stream("stopped before it started");
        }
        if (cancelled) throw CaptureError::stream("stopped before it started");
        if (!monitor) throw gone();
        geometry(monitor->frame, monitor->frame);
        refresh = monitor->refreshRate;
    } else {
        if (cancelled) throw CaptureError::stream("stopped before it started");
        auto window = x->window(target.id);
        if (!window) throw gone();
        geometry({0, 0, window->frame.width, window->frame.height}, window->frame);
        // The display under the window's centre, or the main one.
        const double midX = window->frame.x + window->frame.width / 2;
        const double midY = window->frame.y + window->frame.height / 2;
        std::vector<xcb::Monitor> monitors = x->monitors();
        auto under = std::find_if(monitors.begin(), monitors.end(), [&](const xcb::Monitor& m) {
            return midX >= m.frame.x && midX < m.frame.x + m.frame.width && midY >= m.frame.y &&
                   midY < m.frame.y + m.frame.height;
        });
        if (under == monitors.end()) under = monitors.begin();
        if (under != monitors.end()) refresh = under->refreshRate;
    }
    // A narrow crop can round to zero: below half a pixel in either direction there is nothing to
    // grab, so this ends before any server objects are made.
    if (sourceSize.width < 1 || sourceSize.height < 1)
        throw CaptureError::stream("the captured area is empty");
    displayRefreshRate = DisplayRefreshRate::captureRate(refresh, std::nullopt);
    pacer.setFramesPerSecond(displayRefreshRate);

    xcb_connection_t* c = x->get();
    xcb_drawable_t watched = x->root();
    if (target.kind == ShareTarget::Kind::window) {
        watched = target.id;
        // Redirection gives the window storage of its own, so it can be read while other windows
        // cover it. Automatic mode leaves the drawing to the screen with the server.
        xcb_composite_redirect_window(c, target.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        // Structure events bring the resize and destroy notices that dirtyRects reads. They are
        // selected before the pixmap is named, so a later resize is noticed.
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, target.id, XCB_CW_EVENT_MASK, &events);
        nameWindowPixmap();
    }
    damage = xcb_generate_id(c);
    // At this level the server reports when the bounding box of the damage grows, then stays quiet
    // about changes inside it until the damage is subtracted.
    xcb_damage_create(c, damage, watched, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    xcb_flush(c);
    grabber = std::make_unique<xcb::ImageGrabber>(*x, sourceSize);
    converter = PixelConverter::make();
    if (!converter) throw CaptureError::stream("no pixel converter");
    lastCursor = pointerNow();
    // Lookups that went unanswered can end in the same empty values as ordinary ones, so the
    // silence is checked once more before the start counts as good.
    if (x->silent()) throw gone();
}

void ScreenCapture::Impl::nameWindowPixmap() {
    xcb_connection_t* c = x->get();
    // A named pixmap keeps showing the storage the window had when it was named. After a resize
    // the window draws into new storage, so the old name is freed and a new one taken under a new
    // id.
    if (windowPixmap != 0) xcb_free_pixmap(c, windowPixmap);
    windowPixmap = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, target.id, windowPixmap);
}

void ScreenCapture::start(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler onStop) {
    Impl& s = *impl;
    s.begin(s.permitted, queue, std::move(onFrame), std::move(onStop));
    try {
        s.open();
    } catch (...) {
        // A failed open can leave a connection, damage or a pixmap behind; shutdown releases
        // whatever exists and leaves the object without a connection.
        s.shutdown();
        throw;
    }
    s.running = true;
    s.pacer.start([&s] { return s.alive(); }, [&s] { return s.tick(); });
    // A stop may have arrived from elsewhere while open was blocking. The pacer is already running
    // by then, so the full stop is needed.
    if (s.cancelled) {
        stop();
        throw CaptureError::stream("stopped while starting");
    }
}

void ScreenCapture::startWithoutWaiting(platform::SerialQueue& queue, FrameHandler onFrame,
                                        StopHandler onStop, StartHandler started) {
    const std::shared_ptr<Impl> self = impl;
    try {
        self->begin(self->permitted, queue, std::move(onFrame), std::move(onStop));
    } catch (...) {
        // Nothing has been opened yet, so the handler is called directly on the caller's thread,
        // before this method returns.
        started(std::current_exception());
        return;
    }
    self->opening = true;
    self->started = std::make_shared<StartHandler>(std::move(started));
    (void)queue.postAfter(
        static_cast<uint64_t>(std::chrono::nanoseconds(startBound).count()),
        [weak = std::weak_ptr<Impl>(self), told = self->started] {
            auto self = weak.lock();
            if (!self || !self->opening || !*told) return;
            // The handler is taken out before it is called, so opened finds it empty and does not
            // tell the owner a second time.
            std::exchange(*told, nullptr)(std::make_exception_ptr(
                CaptureError::stream("the X server " + self->serverName() + " does not answer")));
        });
    // Detached so that neither the owner nor its queue waits for a slow server. The captured self
    // keeps the connection's holder alive until opened has run.
    std::thread([self] {
        std::exception_ptr failure;
        try {
            self->open();
        } catch (...) {
            failure = std::current_exception();
        }
        self->queue->post([self, failure] { self->opened(failure); });
    }).detach();
}

// On the owner's queue, once the start's thread is done with the connection.
void ScreenCapture::Impl::opened(std::exception_ptr failure) {
    opening = false;
    const StartHandler told = std::exchange(*started, nullptr);
    // An opening that succeeded after a stop is turned into a failure, so it takes the same way
    // out and its resources are released.
    if (!failure && cancelled)
        failure = std::make_exception_ptr(CaptureError::stream("stopped while starting"));
    // Given up meanwhile: what it opened goes, and nobody is told again.
    if (failure || !told) {
        shutdown();
        if (told) told(failure);
        return;
    }
    running = true;
    pacer.start([this] { return alive(); }, [this] { return tick(); });
    // Success is told last, when the ticks are already running; a first frame may therefore be
    // taken before the owner hears of it.
    told(nullptr);
}

std::string ScreenCapture::Impl::serverName() const {
    if (!displayName.empty()) return displayName;
    const char* set = std::getenv("DISPLAY");
    return set != nullptr ? set : "";
}

void ScreenCapture::Impl::shutdown() {
    // A picture or pointer asked of a stalled server is not waited for.
    if (x) x->interrupt();
    // Stopped before anything below is released, because the ticks use the connection, the grabber
    // and the pixmap.
    pacer.stop();
    running = false;
    // A server given up is sent nothing more: it drops what this connection made as it closes.
    if (x && !x->silent()) {
        xcb_connection_t* c = x->get();
        if (damage != 0) xcb_damage_destroy(c, damage);
        if (windowPixmap != 0) xcb_free_pixmap(c, windowPixmap);
        if (target.kind == ShareTarget::Kind::window)
            xcb_composite_unredirect_window(c, target.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        grabber.reset();
        xcb_flush(c);
    }
    // Repeated for a silent server, where the branch above was skipped. The grabber was built on
    // the connection and has to go before it.
    grabber.reset();
    x.reset();
    // With the ids zeroed and the connection gone, a second shutdown sends nothing, as when the
    // owner stops after a failed start.
    damage = 0;
    windowPixmap = 0;
}

void ScreenCapture::stop() {
    Impl& s = *impl;
    s.end();
    // The start's thread holds the connection: it ends on its own, and what it opened goes then.
    if (s.opening) return;
    s.shutdown();
    s.lastImage.reset();
}

bool ScreenCapture::Impl::alive() {
    // Loss and silence are told apart so the owner hears the right reason; in both cases false
    // ends the ticks.
    if (x->broken()) {
        stopBySelf(SourceStop::failed("the connection to the X server was lost"));
        return false;
    }
    // A server that stood silent past the bound is given up: grabbed for good by another client,
    // or stopped.
    if (x->silent()) {
        stopBySelf(SourceStop::failed("the X server " + x->name() + " does not answer"));
        return false;
    }
    return true;
}

std::optional<int64_t> ScreenCapture::Impl::dirtyRects(bool& gone) {
    int64_t count = 0;
    // Damage on the root window comes in root coordinates and damage on a window from its own
    // corner, so each is compared with the rectangle in the same system. A change outside the crop
    // is then not counted.
    const SourceFrame area =
        target.kind == ShareTarget::Kind::display && captureArea ? *captureArea : sourceRect;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x->get())) {
        // The top bit only marks events sent by another client and is no part of the type.
        const uint8_t type = event->response_type & 0x7F;
        if (type == x->damageEventBase + XCB_DAMAGE_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
            const SourceFrame changed{
                static_cast<double>(notify->area.x), static_cast<double>(notify->area.y),
                static_cast<double>(notify->area.width), static_cast<double>(notify->area.height)};
            if (intersects(changed, area)) ++count;
        } else if (type == XCB_DESTROY_NOTIFY) {
            gone = true;
        } else if (type == XCB_CONFIGURE_NOTIFY && target.kind == ShareTarget::Kind::window) {
            // The old pixmap no longer follows the window after a resize. Counting this as a
            // change makes the same tick grab from the new one, even without a damage report.
            nameWindowPixmap();
            ++count;
        }
        std::free(event);
    }
    // Clears the whole damage so that later changes are reported again. It is sent before the
    // grab: drawing that happens in between is reported once more at the next tick, while clearing
    // after the grab could swallow it.
    xcb_damage_subtract(x->get(), damage, XCB_NONE, XCB_NONE);
    if (firstFrame) return std::nullopt;  // nothing known yet: the first frame is a change
    return count;
}

// Takes one frame; false when the source has gone (and the owner has been told).
bool ScreenCapture::Impl::tick() {
    bool gone = false;
    const std::optional<int64_t> dirty = dirtyRects(gone);
    if (gone) {
        stopBySelf(SourceStop::failed(target.name + " is no longer available"));
        return false;
    }
    bool pointerMattered = false;
    // The pointer is asked for separately only when the picture stood still. On a changed picture
    // the grab draws it and records its position, which saves a round trip.
    if (dirty && *dirty == 0) {
        const std::optional<ScreenPoint> now = pointerNow();
        pointerMattered = PointerChange::touches(lastCursor, now, captureArea);
        lastCursor = now;
    }
    // Every tick is a complete sample of the area: status 0.
    const CaptureChange change = CaptureChanges::classify(0, dirty, pointerMattered);
    // The picture is taken now: the grab below copies what the server shows at this instant.
    const uint64_t captureTime = monotonic.now();
    SharedPixelBuffer fresh;
    if (change == CaptureChange::changed) {
        fresh = grab();
        if (!fresh) {
            // The first 119 failures skip the tick and keep the capture going; number 120 ends it.
            // A successful grab sets the count back to zero.
            if (++unreadable < unreadableLimit) return true;
            stopBySelf(SourceStop::failed(target.name + " can no longer be read"));
            return false;
        }
        unreadable = 0;
        firstFrame = false;
    }
    const auto sent = CaptureChanges::frameToSend<SharedPixelBuffer>(
        change, fresh ? std::optional(fresh) : std::nullopt,
        lastImage ? std::optional(lastImage) : std::nullopt);
    if (!sent) return true;
    // Remembered so that a later tick without a new picture has an image to offer when frameToSend
    // decides that one is due.
    lastImage = sent->image;
    deliver(shared_from_this(), {sent->image, captureTime, sent->changed});
    return true;
}

SharedPixelBuffer ScreenCapture::Impl::grab() {
    const bool window = target.kind == ShareTarget::Kind::window;
    int originX = static_cast<int>(std::llround(sourceRect.x));
    int originY = static_cast<int>(std::llround(sourceRect.y));
    // A display is read from the root window, so its origin is in root coordinates. A window is
    // read from its own pixmap, so its origin stays inside the window: 0, 0 for a full crop.
    if (!window && captureArea) {
        originX = static_cast<int>(std::llround(captureArea->x));
        originY = static_cast<int>(std::llround(captureArea->y));
    }
    const int width = static_cast<int>(sourceSize.width);
    const int height = static_cast<int>(sourceSize.height);
    // The pointer's picture is asked first and comes back with the image: one round trip.
    const xcb::CursorRequest cursorAsked = xcb::requestCursor(*x);
    uint8_t* pixels =
        grabber->grab(window ? windowPixmap : x->root(), originX, originY, width, height);
    // Collected before the check for a failed picture, so the reply to the cursor request is taken
    // up in either case.
    const std::optional<xcb::CursorImage> pointer = xcb::cursor(*x, cursorAsked);
    if (pixels == nullptr) return nullptr;
    if (pointer) {
        // The pointer is drawn in root coordinates; a window's picture starts at its corner.
        const int rootX = captureArea ? static_cast<int>(std::llround(captureArea->x)) : originX;
        const int rootY = captureArea ? static_cast<int>(std::llround(captureArea->y)) : originY;
        // Rows are four bytes per pixel without padding, so a width of 1920 gives a stride of
        // 7680.
        xcb::drawCursor(pixels, int64_t{width} * 4, sourceSize, rootX, rootY, *pointer);
        // Records where the pointer was drawn, so the next still tick compares against what the
        // frame shows.
        lastCursor = pointer->position;
    }
    return convert(*converter, pixels, int64_t{width} * 4, sourceSize);
}

PixelSize ScreenCapture::outputSize() const {
    return impl->askedSize();
}

bool ScreenCapture::resize(PixelSize size) {
    return impl->resize(size);
}

int64_t ScreenCapture::displayRefreshRate() const {
    return impl->displayRefreshRate;
}

bool ScreenCapture::setFrameRate(int64_t framesPerSecond) {
    return impl->setFrameRate(framesPerSecond);
}

ChromaFormat ScreenCapture::chroma() const {
    return impl->askedChroma();
}

bool ScreenCapture::setChroma(ChromaFormat chroma) {
    return impl->setChroma(chroma);
}

// Holds the cropped size in source pixels once open has measured the target; resize changes the
// output and leaves this as it is.
PixelSize ScreenCapture::sourceSize() const {
    return impl->sourceSize;
}

std::optional<SourceFrame> ScreenCapture::captureArea() const {
    return impl->captureArea;
}

int64_t ScreenCapture::framesPerSecond() const {
    return impl->pacer.framesPerSecond();
}

}  // namespace vellox::display
