/*
 * Opens a virtual monitor through the desktop's screen-cast portal, holds it until it is closed,
 * and keeps a registry of such screens by id. Opening goes in order from portal session to user's
 * grant, PipeWire stream and agreed size, and publishes its results under the lock only at the
 * end. The long waits run with that lock free, so a close from another thread gets through;
 * closedHere then tells a late opening to tear down what it made.
 */
#include "DisplayCapture/PortalVirtualScreen.h"

#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

void PortalVirtualScreen::open(PipeWireVideoOffer offer, PortalConsent& consent,
                               uint64_t dialogWait) {
    try {
        auto session = PortalScreenCast::connect(consent.busAddress());
        PortalRequest request;
        request.types = PortalSourceTypes::virtual_;
        request.cursorMode = PortalCursorModes::metadata;
        request.restoreToken = consent.extendRestoreToken();
        request.answerWithinNanos = dialogWait;
        PortalGrant grant;
        try {
            grant = session->start(request, closing);
        } catch (const CaptureError& error) {
            // Only a refusal drops the kept choice. A timeout or a portal failure passes through
            // unchanged, so the next opening can still offer the old token.
            if (error.kind() == CaptureError::Kind::notPermitted) consent.extendRefused();
            throw;
        }
        // Kept before the stream is connected, so the user's answer outlasts a failure in the
        // steps below.
        consent.extendGranted(grant.restoreToken);
        const PortalStream& chosen = grant.streams.front();
        std::shared_ptr<PipeWireVideoStream> stream =
            PipeWireVideoStream::open(session->openPipeWireRemote(), chosen.nodeID, offer);
        if (!stream->waitForSize(offer.size, formatWaitNanos)) {
            const auto why = stream->failure().value_or(
                "the virtual screen did not take the size " + offer.size.description());
            stream->close();
            throw CaptureError::stream(why);
        }
        {
            std::lock_guard guard(lock);
            // Checked under the same lock close takes. If close ran first, it found no portal or
            // stream to end, so ending them falls to this thread; if this block runs first, close
            // finds both.
            if (!closedHere) {
                position_ = chosen.position;
                stream_ = std::move(stream);
                portal = std::move(session);
                making_ = Making::made;
                return;
            }
        }
        // Closed while the size was being agreed: what was opened ends here.
        stream->close();
        session->close();
        throw CaptureError::stream("stopped before it started");
    } catch (...) {
        making_ = Making::gone;
        throw;
    }
}

PortalVirtualScreen::~PortalVirtualScreen() {
    close();
}

PixelSize PortalVirtualScreen::points() const {
    std::lock_guard guard(lock);
    return points_;
}

std::optional<PortalPoint> PortalVirtualScreen::position() const {
    std::lock_guard guard(lock);
    return position_;
}

std::shared_ptr<PipeWireVideoStream> PortalVirtualScreen::stream() const {
    std::lock_guard guard(lock);
    return stream_;
}

std::optional<PixelSize> PortalVirtualScreen::pixels() const {
    const auto shown = stream();
    if (!shown || shown->failure()) return std::nullopt;
    return shown->size();
}

bool PortalVirtualScreen::resize(PixelSize points, PixelSize pixels) {
    // A counted copy keeps the stream alive through the wait, and the lock stays free meanwhile.
    // The points change only once the pixels are agreed, so a failed resize leaves the old points.
    const auto shown = stream();
    if (!shown || !shown->offerSize(pixels)) return false;
    if (!shown->waitForSize(pixels, formatWaitNanos)) return false;
    std::lock_guard guard(lock);
    points_ = points;
    return true;
}

bool PortalVirtualScreen::closedByDesktop() {
    std::lock_guard guard(lock);
    if (closedHere || !portal) return false;
    return portal->poll(0);
}

void PortalVirtualScreen::close() {
    // Set before the lock is taken, so an opening that waits on the dialog sees it at once.
    closing = true;
    std::unique_ptr<PortalScreenCast> ending;
    std::shared_ptr<PipeWireVideoStream> shown;
    {
        std::lock_guard guard(lock);
        if (closedHere) return;
        closedHere = true;
        ending = std::move(portal);
        // Copied, not moved: stream() still returns the ended stream afterwards, which is why
        // pixels() asks for its failure. Both are closed outside the lock, and a second call
        // returns above.
        shown = stream_;
    }
    making_ = Making::gone;
    if (shown) shown->close();
    if (ending) ending->close();
}

uint32_t PortalVirtualScreens::nextID() {
    std::lock_guard guard(lock);
    return next++;
}

void PortalVirtualScreens::add(std::shared_ptr<PortalVirtualScreen> screen) {
    std::lock_guard guard(lock);
    const uint32_t id = screen->id();
    screens[id] = std::move(screen);
}

std::shared_ptr<PortalVirtualScreen> PortalVirtualScreens::remove(uint32_t id) {
    std::lock_guard guard(lock);
    auto found = screens.find(id);
    if (found == screens.end()) return nullptr;
    // Moved out before the erase and handed to the caller, so the screen's destructor, which
    // closes the session, does not run under the registry's lock.
    auto screen = std::move(found->second);
    screens.erase(found);
    return screen;
}

std::shared_ptr<PortalVirtualScreen> PortalVirtualScreens::find(uint32_t id) const {
    std::lock_guard guard(lock);
    auto found = screens.find(id);
    return found == screens.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<PortalVirtualScreen>> PortalVirtualScreens::all() const {
    std::lock_guard guard(lock);
    // A snapshot in ascending id order; its screens stay alive even when removed while the caller
    // walks the list.
    std::vector<std::shared_ptr<PortalVirtualScreen>> list;
    for (const auto& [id, screen] : screens)
        list.push_back(screen);
    return list;
}

}  // namespace vellox::display
