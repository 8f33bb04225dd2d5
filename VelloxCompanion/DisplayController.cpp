// The Display controller's construction, the receiver's events and the host's effects, the
// receiver's status, the owner's switches, screen changes and quitting.

#include "VelloxCompanion/DisplayController.h"

#include "DisplayCore/ExtendLifecycle.h"
#include "VelloxCompanion/DisplayStopReasonName.h"
#include "VelloxCompanion/TabletReceiverDisplayLink.h"
#include "VelloxCompanionCore/FrameRateFeed.h"

#include <algorithm>

namespace vellox::companion {

using display::DisplaySource;
using display::DisplaySourceState;

// services_ is declared before main_ and guide_, so it is already filled when they read it; the
// parameter has been moved from by then. The main queue, defaults, sources, shim and access must
// all be set, as they are dereferenced here.
DisplayController::DisplayController(DisplayControllerServices services)
    : services_(std::move(services)), main_(*services_.main),
      guide_(ScreenRecordingGuide::load(services_.access->isGranted(), *services_.defaults)) {
    auto& sources = *services_.sources;
    manager_ = std::make_unique<display::VirtualDisplayManager>(
        *services_.shim, *services_.defaults, display::VirtualDisplayIdentity::own(),
        [&queue = main_] { return queue.now(); });
    // Works on *manager_, so the manager is made first; being declared before extend_, it is also
    // destroyed after it. The captured sources reference holds because services_ outlives both.
    extend_ = std::make_unique<display::ExtendController>(
        *manager_,
        [&sources](uint32_t id) {
            const auto active = sources.activeDisplays();
            return std::find(active.begin(), active.end(), id) != active.end();
        },
        services_.shim.get(), main_);
    const auto check = manager_->launchCleanup();
    if (check.kind == display::VirtualDisplayManager::LaunchCheck::Kind::afterUncleanExit) {
        log("display: Extend screen from the last run cleaned up (still online: " +
            std::to_string(check.leftOnline) + ")");
    }
}

DisplayController::~DisplayController() {
    *life_ = false;
    clearWindowWatch();
    permissionTimer_.reset();
}

void DisplayController::setReceiver(std::shared_ptr<DisplayReceiverLink> receiver) {
    receiver_ = std::move(receiver);
}

void DisplayController::attachReceiver(std::shared_ptr<receiver::TabletReceiver> receiver) {
    if (!receiver) {
        setReceiver(nullptr);
        return;
    }
    setReceiver(std::make_shared<TabletReceiverDisplayLink>(std::move(receiver), main_));
}

void DisplayController::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

void DisplayController::changed() const {
    if (observer_) observer_();
}

bool DisplayController::isCurrent(uint32_t session) const {
    return host_.current() && host_.current()->id == session;
}

void DisplayController::handleLinkEvent(const receiver::DisplayLinkEvent& event) {
    if (shutDown_) return;
    using E = receiver::DisplayLinkEvent;
    if (const auto* request = std::get_if<E::Request>(&event.value)) {
        // Read again before anything else, because both the check below and the host's answer
        // depend on the permission as it is now.
        refreshPermission();
        const bool start = request->request.op() == display::DisplayRequest::Op::start;
        if (start && request->allowed && !guide_.isAllowed()) {
            // Set and announced once, so repeated starts while the permission is off do not notify
            // the observer each time.
            if (!askedWhileOff_) {
                askedWhileOff_ = true;
                changed();
            }
            startPermissionPoll();
        }
        // Only a start has its source looked up; for other operations gone() just fills the
        // argument.
        const DisplaySourceState source =
            start ? requestedSourceState(request->request) : DisplaySourceState::gone();
        const auto effects =
            host_.handleRequest(request->request, request->endpoint, request->allowed,
                                guide_.permission(), source, main_.now());
        logExtendRefusal(request->request, effects);
        performEffects(effects);
        return;
    }
    if (const auto* sources = std::get_if<E::SourcesRequested>(&event.value)) {
        sendSources(sources->endpoint);
        return;
    }
    if (const auto* closed = std::get_if<E::Closed>(&event.value)) {
        // The host reacts first, so a session it stops for this endpoint is taken down before the
        // shared stream under it is closed.
        performEffects(host_.endpointClosed(closed->endpoint));
        if (auto it = sharedStreams_.find(closed->endpoint); it != sharedStreams_.end()) {
            // The stream is taken out of the map before close(), so anything that runs during the
            // close finds no entry for this endpoint, and the iterator is no longer needed.
            auto stream = std::move(it->second);
            sharedStreams_.erase(it);
            stream->close();
        }
        return;
    }
    if (const auto* notFront = std::get_if<E::WindowNotFront>(&event.value)) {
        const auto& current = host_.current();
        // The point belongs to a shown window; if the session has ended or now shows something
        // else, the event is dropped.
        if (!current || current->source.which() != DisplaySource::Case::window) return;
        bringWindowForward(current->id, current->source.id(),
                           display::ScreenPoint{notFront->x, notFront->y});
    }
}

// A virtual display does not exist yet when it is asked for, so its size comes from the request's
// spec and not from a lookup. With a spec 1200 points wide and a crop half a unit wide, the width
// is 600.
DisplaySourceState DisplayController::requestedSourceState(const display::DisplayRequest& request) {
    if (request.source().which() != DisplaySource::Case::virtualDisplay)
        return sourceState(request.source(), request.crop());
    const auto spec = display::ExtendLifecycle::spec(request);
    if (!manager_->isSupported() || !spec) return DisplaySourceState::unsupported();
    const double unit = display::DisplayCrop::unit;
    return DisplaySourceState::available(
        request.crop().width() / unit * static_cast<double>(spec->points.width),
        request.crop().height() / unit * static_cast<double>(spec->points.height),
        static_cast<double>(display::ExtendLifecycle::scale(spec->hiDPI)));
}

void DisplayController::logExtendRefusal(const display::DisplayRequest& request,
                                         const Host::Effects& effects) {
    // Looks for a reply to this very session with this very reason; other refusals and normal
    // answers leave no line here.
    const bool refused = std::any_of(effects.begin(), effects.end(), [&](const auto& effect) {
        const auto* reply = std::get_if<Host::Reply>(&effect);
        return reply && reply->reply.session() == request.session() &&
               reply->reply.reason() == display::DisplayStopReason::extendUnavailable;
    });
    if (!refused) return;
    // The iPad hears only extendUnavailable; the log says why.
    if (!manager_->isSupported()) {
        log("display: Extend not started (extendUnavailable): this display server cannot add a "
            "screen");
        return;
    }
    // requestedSourceState reports unsupported for two causes. The missing support was ruled out
    // above, which leaves a size that gave no spec.
    log("display: Extend not started (extendUnavailable): the iPad's screen of " +
        request.maxSize().description() + " pixels is outside " +
        std::to_string(display::ExtendLifecycle::minPixelSide) + " to " +
        std::to_string(display::ExtendLifecycle::maxPixelSide) + " pixels a side");
}

DisplaySourceState DisplayController::sourceState(const DisplaySource& source,
                                                  const display::DisplayCrop& crop) {
    auto& sources = *services_.sources;
    // The virtual display's ID goes along with the lookup, since the manager is what knows which
    // display is ours; it may be absent.
    const auto found = sources.lookup(source, manager_->displayID());
    using Kind = display::DisplaySources::Lookup::Kind;
    if (found.kind == Kind::hidden) return DisplaySourceState::hidden();
    if (found.kind == Kind::gone) return DisplaySourceState::gone();
    // A double, so the crop's share of the frame keeps its fraction: a crop of half a unit on a
    // frame 1920 wide gives 960.
    const double unit = display::DisplayCrop::unit;
    return DisplaySourceState::available(crop.width() / unit * found.frame.width,
                                         crop.height() / unit * found.frame.height,
                                         sources.backingScale(found.target, found.frame));
}

// The host decides and this carries out: requests, closed links, pauses, failures and quitting all
// hand their effects here. They run in list order, and the observer is called once at the end,
// even for an empty list.
void DisplayController::performEffects(const Host::Effects& effects) {
    // A list that ends the Extend session and starts none removes the virtual display first.
    extend_->settle<Endpoint, std::hash<Endpoint>>(effects);
    for (const auto& effect : effects) {
        if (const auto* reply = std::get_if<Host::Reply>(&effect)) {
            // Without a receiver only the reply is lost; the starts and stops after it must still
            // run.
            if (!receiver_) continue;
            if (shutDown_)
                receiver_->sendDisplayReplyNow(reply->reply, reply->to);
            else
                receiver_->sendDisplayReply(reply->reply, reply->to);
        } else if (const auto* start = std::get_if<Host::Start>(&effect)) {
            prepareSession(start->session);
        } else if (const auto* stop = std::get_if<Host::Stop>(&effect)) {
            log("display: session stopped (" + std::string(stopReasonName(stop->reason)) + ")");
            stopStreamer(stop->session.id);
            // The watch is compared by session, so one that belongs to another session stays.
            if (windowWatch_ && windowWatch_->session == stop->session.id) clearWindowWatch();
            // Unlike the watch, the window check and the mapping are cleared whichever session
            // they served. A Start later in the same list runs after this and can set its own.
            checkedWindow_.reset();
            if (receiver_) {
                receiver_->setDisplayMapping(std::nullopt);
                receiver_->setDisplayWindowCheck(nullptr);
            }
        }
    }
    changed();
}

// A failure goes through the host instead of stopping the streamer directly, so the host's state,
// the reply and the stop stay in step.
void DisplayController::fail(uint32_t session, display::DisplayStopReason reason) {
    performEffects(host_.sessionFailed(session, reason));
}

void DisplayController::setPenArea(std::optional<display::SourceFrame> area) {
    // Stays empty when there is no area, and passing that on removes the mapping.
    std::optional<mapping::MapRect> rect;
    if (area) rect = mapping::MapRect::checked(area->x, area->y, area->width, area->height);
    if (receiver_) receiver_->setDisplayMapping(rect);
}

void DisplayController::receiverStatusChanged(const receiver::ReceiverStatus& status) {
    std::optional<display::LinkHealth> health;
    // The grade, like the smoothing below, is carried over by its number, so the enums on both
    // sides must keep the same values in the same order.
    if (status.linkQuality)
        health = static_cast<display::LinkHealth>(static_cast<uint8_t>(status.linkQuality->grade));
    std::optional<display::VideoPacer::Smoothing> playout;
    if (status.smoothing)
        playout =
            static_cast<display::VideoPacer::Smoothing>(static_cast<uint8_t>(*status.smoothing));
    if (health == health_ && playout == playout_) return;
    // Kept even while no streamer runs; the comparison above then works on the last known values,
    // and a running streamer hears only of changes.
    health_ = health;
    playout_ = playout;
    if (streamer_) {
        streamer_->setHealth(health);
        streamer_->setPlayout(playout);
    }
}

void DisplayController::setInputPaused(bool paused) {
    performEffects(host_.setInputPaused(paused));
}

void DisplayController::pauseByOwner() {
    performEffects(host_.pauseByOwner());
}

void DisplayController::resumeByOwner() {
    (void)host_.resumeByOwner();
    // No effects are performed on this path, so the observer has to be told here.
    changed();
}

void DisplayController::shutdown() {
    if (shutDown_) return;
    // From here replies wait until the receiver's queue has carried them out: the receiver is
    // stopped right after this returns, and a reply still queued then would find no link.
    shutDown_ = true;
    // Must be read before the host is stopped: the stop effect goes to stopStreamer, after which
    // streamer_ can no longer tell whether one was running.
    const bool streaming = streamer_ != nullptr;
    performEffects(host_.macStopped());
    // Comes after the host's effects, so a running session has been stopped and its reply handed
    // over before the Extend side shuts down.
    extend_->shutdown();
    clearWindowWatch();
    permissionTimer_.reset();
    // The streamer takes its stop on its own queue; wait for it there so the video channel
    // closes before the program goes on to end.
    auto* streamerQueue = services_.streamerQueue;
    // Waiting on the queue this code is running on would never end, hence the checks against the
    // main queue and the current one.
    if (streaming && streamerQueue && streamerQueue != &main_ && !streamerQueue->isCurrent())
        streamerQueue->runSync([] {});
}

// Chooses between moving the pen area and telling the host. An Extend session only gets its area
// again, a change we caused ourselves leaves a display session running, and everything else is the
// host's to judge.
void DisplayController::refreshPenArea() {
    const auto& current = host_.current();
    if (current && current->source.which() == DisplaySource::Case::virtualDisplay) {
        const auto id = manager_->displayID();
        // Without an ID or bounds the pen keeps the area it had.
        if (!id) return;
        if (const auto bounds = services_.sources->displayBounds(*id))
            setPenArea(current->crop.rect(*bounds));
        return;
    }
    // Our own virtual display coming or going moves the desktop: a display session goes on.
    if (current && manager_->isOwnChange(main_.now()) &&
        current->source.which() != DisplaySource::Case::window) {
        const auto found = services_.sources->lookup(current->source, manager_->displayID());
        // A source that is not found at this moment changes nothing: the return below skips the
        // host, so the session is not ended for it.
        if (found.kind == display::DisplaySources::Lookup::Kind::found)
            setPenArea(current->crop.rect(found.frame));
        return;
    }
    performEffects(host_.displaysChanged());
}

std::optional<diagnostics::FrameRateReading> DisplayController::frameRateReading() const {
    // Both are needed: figures without a streamer would be left over from an earlier stream, and a
    // new streamer may not have reported yet.
    if (!streamer_ || !lastStats_) return std::nullopt;
    std::optional<uint64_t> age;
    if (lastReportAt_) {
        const uint64_t now = main_.now();
        // The times are unsigned, so a report stamped later than now would wrap to a huge age;
        // with now at 5 and the report at 7 the age is 0. With no report the age stays empty,
        // which is not the same as 0.
        age = now > *lastReportAt_ ? now - *lastReportAt_ : 0;
    }
    return FrameRateFeed::reading(lastStats_->captured, lastStats_->captureRate,
                                  lastStats_->displayRate, lastReport_, age);
}

}  // namespace vellox::companion
