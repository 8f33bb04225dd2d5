#include "DisplayCapture/PortalVirtualScreen.h"

#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

std::shared_ptr<PortalVirtualScreen> PortalVirtualScreen::open(uint32_t id, PixelSize points,
                                                               PipeWireVideoOffer offer,
                                                               PortalConsent& consent) {
    std::shared_ptr<PortalVirtualScreen> screen(new PortalVirtualScreen(id, points));
    auto portal = PortalScreenCast::connect(consent.busAddress());
    PortalRequest request;
    request.types = PortalSourceTypes::virtual_;
    request.cursorMode = PortalCursorModes::metadata;
    request.restoreToken = consent.extendRestoreToken();
    request.answerWithinNanos = dialogWaitNanos;
    // The session is waited for on the caller's queue: only its own answers end the wait.
    const std::atomic<bool> never{false};
    PortalGrant grant;
    try {
        grant = portal->start(request, never);
    } catch (const CaptureError& error) {
        if (error.kind() == CaptureError::Kind::notPermitted) consent.extendRefused();
        throw;
    }
    consent.extendGranted(grant.restoreToken);
    const PortalStream& chosen = grant.streams.front();
    screen->position_ = chosen.position;
    screen->stream_ = PipeWireVideoStream::open(portal->openPipeWireRemote(), chosen.nodeID, offer);
    if (!screen->stream_->waitForSize(offer.size, formatWaitNanos))
        throw CaptureError::stream(screen->stream_->failure().value_or(
            "the virtual screen did not take the size " + offer.size.description()));
    screen->portal = std::move(portal);
    return screen;
}

PortalVirtualScreen::~PortalVirtualScreen() {
    close();
}

PixelSize PortalVirtualScreen::points() const {
    std::lock_guard guard(lock);
    return points_;
}

std::optional<PixelSize> PortalVirtualScreen::pixels() const {
    if (!stream_ || stream_->failure()) return std::nullopt;
    return stream_->size();
}

bool PortalVirtualScreen::resize(PixelSize points, PixelSize pixels) {
    if (!stream_ || !stream_->offerSize(pixels)) return false;
    if (!stream_->waitForSize(pixels, formatWaitNanos)) return false;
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
    std::unique_ptr<PortalScreenCast> ending;
    {
        std::lock_guard guard(lock);
        if (closedHere) return;
        closedHere = true;
        ending = std::move(portal);
    }
    if (stream_) stream_->close();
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
    std::vector<std::shared_ptr<PortalVirtualScreen>> list;
    for (const auto& [id, screen] : screens)
        list.push_back(screen);
    return list;
}

}  // namespace vellox::display
