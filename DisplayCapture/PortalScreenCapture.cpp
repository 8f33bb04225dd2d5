/*
 * Turns a PipeWire stream into delivered frames. start lets open find the stream, a virtual
 * screen's own or one from a new portal session, and geometry turns the crop into a pixel area.
 * The pacer then drives two callbacks: watch ends the capture when the desktop or the stream does,
 * and tick takes the newest picture, has grab cut and convert it, and delivers the result. The two
 * share the session, the stream and streamEnded, so shutdown stops the pacer before it releases
 * what open made.
 */
#include "DisplayCapture/PortalScreenCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "DisplayCapture/CaptureState.h"
#include "DisplayCapture/PipeWireVideoStream.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCore/CaptureRateGovernor.h"
#include "Platform/Clock.h"

namespace vellox::display {

namespace {

const platform::MonotonicClock monotonic;

// Bounds the wait in openSession, since a stream that never settles on a format would otherwise
// hold up start and the owner's queue with it.
constexpr uint64_t formatWaitNanos = 5'000'000'000;
// A stream that ends is often the first sign of a session the desktop is closing: the portal's
// word on it is awaited this long before the end counts as a failure.
constexpr auto closeGrace = std::chrono::milliseconds(500);

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. Negative values occur when the
// pointer's image begins left of or above the picture.
int64_t rounded(double value) {
    return static_cast<int64_t>(std::llround(value));
}

}  // namespace

// Held by a shared_ptr because tick passes shared_from_this along with each frame it delivers.
struct PortalScreenCapture::Impl : CaptureState, std::enable_shared_from_this<Impl> {
    ShareTarget target;
    CaptureScale scale;
    std::optional<PixelSize> limit;
    DisplayCrop crop = DisplayCrop::full();
    std::function<bool()> permitted;
    std::shared_ptr<PortalConsent> consent;
    std::shared_ptr<PortalVirtualScreens> screens;

    // Fixed at start.
    PixelSize sourceSize;
    SourceFrame area;  // the cropped part, in the picture's pixels

    // The capture thread's, once started.
    std::unique_ptr<PortalScreenCast> portal;
    std::shared_ptr<PortalVirtualScreen> virtualScreen;  // the Extend screen shown, or none
    std::shared_ptr<PipeWireVideoStream> stream;
    std::unique_ptr<PixelConverter> converter;
    // Kept between ticks, because a pointer move with no new picture is drawn over the pixels
    // still held here.
    PipeWirePicture picture;
    // The cut area is copied here and the pointer drawn on the copy. Drawn into the picture
    // itself, it would leave a trail when the same picture is cut again.
    std::vector<uint8_t> scratch;
    std::optional<ScreenPoint> lastCursor;
    // The image last sent, offered again on a tick that changed nothing, which saves a conversion.
    SharedPixelBuffer lastImage;
    // Set when watch first sees the stream fail; from then on tick takes no more pictures.
    std::optional<std::chrono::steady_clock::time_point> streamEnded;

    void open();
    PixelSize openSession();
    void geometry(PixelSize content);
    bool watch();
    void tick();
    SharedPixelBuffer grab();
    void shutdown();
};

PortalScreenCapture::PortalScreenCapture(ShareTarget target, CaptureScale scale,
                                         std::optional<PixelSize> limit, DisplayCrop crop,
                                         ChromaFormat chroma, std::function<bool()> permitted,
                                         std::shared_ptr<PortalConsent> consent,
                                         std::shared_ptr<PortalVirtualScreens> screens)
    : impl(std::make_shared<Impl>()) {
    impl->target = std::move(target);
    impl->scale = scale;
    impl->limit = limit;
    impl->crop = crop;
    impl->chroma = chroma;
    impl->permitted = std::move(permitted);
    impl->consent = std::move(consent);
    impl->screens = std::move(screens);
}

PortalScreenCapture::~PortalScreenCapture() {
    stop();
}

// The crop is in 65535ths of the picture. On a 1920 wide picture a crop at 49151 with width 16384
// gives a width of 480 and an x of 1440, which ends exactly at the edge. The limit is applied
// after the scale, to the output only, so sourceSize stays the unscaled size.
void PortalScreenCapture::Impl::geometry(PixelSize content) {
    const double W = content.width * crop.width() / 65535.0;
    const double H = content.height * crop.height() / 65535.0;
    sourceSize = {rounded(W), rounded(H)};
    PixelSize out = fit(scale, sourceSize);
    if (limit) out = fitted(*limit, out);
    outputSize = out;
    area =
        SourceFrame{static_cast<double>(rounded(content.width * crop.x() / 65535.0)),
                    static_cast<double>(rounded(content.height * crop.y() / 65535.0)),
                    static_cast<double>(sourceSize.width), static_cast<double>(sourceSize.height)};
    // Rounding must not push the area past the picture's edge.
    area.x = std::min(area.x, static_cast<double>(content.width - sourceSize.width));
    area.y = std::min(area.y, static_cast<double>(content.height - sourceSize.height));
}

// A session of its own, restored from the kept choice when there is one; the pictures' size.
PixelSize PortalScreenCapture::Impl::openSession() {
    if (!consent) throw CaptureError::stream("no screen-cast portal");
    portal = PortalScreenCast::connect(consent->busAddress());
    PortalRequest request;
    request.restoreToken = consent->restoreToken();
    PortalGrant grant;
    try {
        grant = portal->start(request, cancelled);
    } catch (const CaptureError& error) {
        // Only a refusal forgets the kept choice. A portal that could not be reached says nothing
        // of what the user wants, so the token stays for the next attempt.
        if (error.kind() == CaptureError::Kind::notPermitted) consent->refused();
        throw;
    }
    // Recorded before PipeWire is opened: a token serves once, so if the stream then failed, the
    // new token would be lost and the dialog would have to be shown again.
    consent->granted(grant);
    stream = PipeWireVideoStream::open(portal->openPipeWireRemote(), grant.streams.front().nodeID);
    const std::optional<PixelSize> format = stream->waitForFormat(formatWaitNanos, cancelled);
    // Tested before the format, so that a stop during the wait is reported as a stop and not as a
    // missing format.
    if (cancelled) throw CaptureError::stream("stopped while starting");
    if (!format)
        throw CaptureError::stream(
            stream->failure().value_or("PipeWire agreed on no picture format"));
    consent->pictured(*format);
    return *format;
}

void PortalScreenCapture::Impl::open() {
    PixelSize format;
    // The assignment inside the condition settles the mode for the whole capture. A screen that is
    // found leaves portal null; an id that is not found leaves virtualScreen null and opens a
    // portal session instead.
    if (screens && target.kind == ShareTarget::Kind::display &&
        (virtualScreen = screens->find(target.id))) {
        stream = virtualScreen->stream();
        const auto agreed = virtualScreen->pixels();
        // A screen that is known but has no stream or size is an error. Falling back to a portal
        // session could show something other than the target.
        if (!stream || !agreed) throw CaptureError::targetGone(target.name);
        format = *agreed;
    } else {
        format = openSession();
    }
    geometry(format);
    // A very small crop can round to nothing: a width of 10 on a 1920 wide picture is 0.29 pixels,
    // hence 0.
    if (sourceSize.width < 1 || sourceSize.height < 1)
        throw CaptureError::stream("the captured area is empty");
    displayRefreshRate = DisplayRefreshRate::captureRate(std::nullopt, std::nullopt);
    pacer.setFramesPerSecond(displayRefreshRate);
    converter = PixelConverter::make();
    if (!converter) throw CaptureError::stream("no pixel converter");
}

void PortalScreenCapture::start(platform::SerialQueue& queue, FrameHandler onFrame,
                                StopHandler onStop) {
    Impl& s = *impl;
    s.begin(s.permitted, queue, std::move(onFrame), std::move(onStop));
    try {
        s.open();
    } catch (...) {
        // open can fail halfway, with a session or a stream already made, so whatever exists is
        // released before the error goes on to the caller.
        s.shutdown();
        throw;
    }
    s.running = true;
    // Both callbacks hold a plain reference to the Impl, so the pacer has to be stopped before the
    // Impl goes; the destructor calls stop for that.
    s.pacer.start([&s] { return s.watch(); },
                  [&s] {
                      s.tick();
                      return true;
                  });
    // The flag may have been set after open last looked at it, so it is read again once the pacer
    // has been started.
    if (s.cancelled) {
        stop();
        throw CaptureError::stream("stopped while starting");
    }
}

// The order matters. The pacer's callbacks use the stream and the portal, so it stops first, and
// virtualScreen is cleared only after it has decided whether the stream is closed. The null tests
// are needed because a failed open can leave either unset.
void PortalScreenCapture::Impl::shutdown() {
    pacer.stop();
    running = false;
    // A virtual screen's stream stays with the screen.
    if (stream && !virtualScreen) stream->close();
    stream.reset();
    virtualScreen.reset();
    if (portal) portal->close();
    portal.reset();
}

void PortalScreenCapture::stop() {
    Impl& s = *impl;
    s.end();
    s.shutdown();
    s.lastImage.reset();
}

// Whether the session still runs; otherwise the owner has been told why it ended.
bool PortalScreenCapture::Impl::watch() {
    // The desktop closes the session when the user chose "Stop sharing": the user's stop, which
    // pauses Display mode and keeps the choice for the next session.
    if (virtualScreen ? virtualScreen->closedByDesktop() : portal->poll(0)) {
        stopBySelf(SourceStop::userStopped());
        return false;
    }
    if (auto failure = stream->failure()) {
        const auto now = std::chrono::steady_clock::now();
        if (!streamEnded) streamEnded = now;
        // Returning true keeps watch being called during the grace. If the stream fails at 0 ms
        // and the desktop closes the session at 200 ms, the user's stop is reported; if the
        // session is still open at 500 ms, the failure is.
        if (now - *streamEnded < closeGrace) return true;
        stopBySelf(SourceStop::failed(*failure));
        return false;
    }
    return true;
}

void PortalScreenCapture::Impl::tick() {
    if (streamEnded) return;
    // The serial from before take tells a new picture from one already handled; zero means that
    // none has arrived yet.
    const uint64_t seen = picture.serial;
    stream->take(picture);
    // Nothing to show before the first picture.
    if (picture.serial == 0) return;
    const bool fresh = picture.serial != seen;
    bool pointerMattered = false;
    std::optional<ScreenPoint> pointer;
    if (picture.pointer) pointer = ScreenPoint{picture.pointer->x, picture.pointer->y};
    // A new picture is drawn again in any case, pointer included, so the pointer is compared only
    // when the picture is an old one.
    if (!fresh) {
        pointerMattered = PointerChange::touches(lastCursor, pointer, area);
        lastCursor = pointer;
    }
    // Every tick is a complete sample of the area: status 0; the first picture is a change.
    const std::optional<int64_t> dirty =
        seen == 0 ? std::nullopt : std::optional<int64_t>(fresh ? 1 : 0);
    const CaptureChange change = CaptureChanges::classify(0, dirty, pointerMattered);
    // An old picture still shows the area as it is at this tick, so it is stamped with the present
    // time and not with the time it was taken.
    const uint64_t captureTime = fresh ? picture.captureTime : monotonic.now();
    SharedPixelBuffer made;
    if (change == CaptureChange::changed) {
        made = grab();
        // With no image made the tick sends nothing, and lastImage remains the one to repeat.
        if (!made) return;
        lastCursor = pointer;
    }
    const auto sent = CaptureChanges::frameToSend<SharedPixelBuffer>(
        change, made ? std::optional(made) : std::nullopt,
        lastImage ? std::optional(lastImage) : std::nullopt);
    if (!sent) return;
    lastImage = sent->image;
    deliver(shared_from_this(), {sent->image, captureTime, sent->changed});
}

SharedPixelBuffer PortalScreenCapture::Impl::grab() {
    // The desktop may have resized the stream since start: the area is cut from what is there.
    const int64_t width = std::min<int64_t>(sourceSize.width, picture.size.width);
    const int64_t height = std::min<int64_t>(sourceSize.height, picture.size.height);
    const auto x0 =
        std::clamp<int64_t>(static_cast<int64_t>(area.x), 0, picture.size.width - width);
    const auto y0 =
        std::clamp<int64_t>(static_cast<int64_t>(area.y), 0, picture.size.height - height);
    if (width < 1 || height < 1) return nullptr;
    const int64_t rowBytes = width * 4;
    scratch.resize(static_cast<size_t>(rowBytes * height));
    // Copied row by row because the picture's rows may be longer than the cut's. Pixels take four
    // bytes and rows have no padding, so a cut at x 320, y 0 starts at byte 1280.
    for (int64_t y = 0; y < height; ++y)
        std::memcpy(scratch.data() + y * rowBytes,
                    picture.pixels.data() + ((y0 + y) * picture.size.width + x0) * 4,
                    static_cast<size_t>(rowBytes));
    // The hot spot is the point of the image that lies at the pointer's position. With the pointer
    // at x 1000, a hot spot of 4 and a cut starting at 960, the image is drawn from x 36.
    if (picture.pointer && !picture.pointerImage.empty())
        drawPointer(scratch.data(), rowBytes, {width, height},
                    rounded(picture.pointer->x - picture.hotSpot.x) - x0,
                    rounded(picture.pointer->y - picture.hotSpot.y) - y0,
                    picture.pointerImage.data(), picture.pointerSize);
    return convert(*converter, scratch.data(), rowBytes, {width, height});
}

PixelSize PortalScreenCapture::outputSize() const {
    return impl->askedSize();
}

bool PortalScreenCapture::resize(PixelSize size) {
    return impl->resize(size);
}

int64_t PortalScreenCapture::displayRefreshRate() const {
    return impl->displayRefreshRate;
}

bool PortalScreenCapture::setFrameRate(int64_t framesPerSecond) {
    return impl->setFrameRate(framesPerSecond);
}

ChromaFormat PortalScreenCapture::chroma() const {
    return impl->askedChroma();
}

bool PortalScreenCapture::setChroma(ChromaFormat chroma) {
    return impl->setChroma(chroma);
}

// Set by geometry during start and by nothing later, so a resize of the output leaves it as it is.
PixelSize PortalScreenCapture::sourceSize() const {
    return impl->sourceSize;
}

}  // namespace vellox::display
