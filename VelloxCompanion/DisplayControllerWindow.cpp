// The rest of the Display controller: the screen capture permission and its poll, the Display
// row's state, the shown window (its watch, bringing it to the front, the receiver's check), the
// source list sent to the iPad, and the streamer's debug log switch.

#include "VelloxCompanion/DisplayController.h"

#include <ctime>

namespace vellox::companion {

using display::DisplaySource;

// Brings the guide in line with the system's present grant. Once allowed, the note that a session
// was asked for without permission is dropped, which also lets the poll end.
void DisplayController::refreshPermission() {
    (void)guide_.grantChanged(services_.access->isGranted());
    if (guide_.isAllowed() && askedWhileOff_) askedWhileOff_ = false;
    changed();
}

void DisplayController::startPermissionPoll() {
    // One timer serves all callers, so asking again while it runs changes nothing.
    if (permissionTimer_) return;
    permissionTimer_ = main_.repeating(main_.now() + permissionPollNanos, permissionPollNanos,
                                       guarded([this] { permissionPollTick(); }));
}

void DisplayController::permissionPollTick() {
    refreshPermission();
    // The poll lives as long as either reason does: an unanswered request noted in askedWhileOff_,
    // or a guide that is still waiting. Resetting the timer lets startPermissionPoll make a new
    // one later.
    if (!askedWhileOff_ && guide_.stage != ScreenRecordingGuide::Stage::waiting)
        permissionTimer_.reset();
}

void DisplayController::requestScreenRecording() {
    for (const auto effect : guide_.allow()) {
        if (effect == ScreenRecordingGuide::Effect::showSystemPrompt)
            services_.access->request();
        else
            services_.access->openSettings();
    }
    guide_.save(*services_.defaults);
    // The state is read at once for a grant that is already there, and the poll then catches one
    // given later.
    refreshPermission();
    startPermissionPoll();
}

void DisplayController::chooseAnotherSource() {
    services_.access->openSettings();
    // Without this, sendSources could answer from the cached list within its reuse time.
    lastSources_.reset();
    refreshPermission();
    startPermissionPoll();
}

DisplayPanelState DisplayController::panelState() const {
    const auto& current = host_.current();
    return DisplayPanelState::make(host_.hasSession(), host_.streaming(), guide_.permission(),
                                   askedWhileOff_, host_.pausedByOwner(),
                                   current && current->source.which() ==
                                                  DisplaySource::Case::virtualDisplay);
}

void DisplayController::clearWindowWatch() {
    watchTimer_.reset();
    windowWatch_.reset();
}

// One tick of the watch. A move only remaps the Pencil and the watch goes on; resized, hidden and
// gone end the watch and go to the host.
void DisplayController::watchShownWindow() {
    if (!windowWatch_) {
        clearWindowWatch();
        return;
    }
    readWindowsForCheck();
    const auto info = services_.sources->windowInfo(windowWatch_->window);
    const auto event = windowWatch_->watch.observe(info);
    if (!event) return;
    using Kind = display::WindowWatch::Event::Kind;
    if (event->kind == Kind::moved) {
        setPenArea(windowWatch_->crop.rect(event->frame));
        return;
    }
    // The id is copied out because clearWindowWatch destroys the state holding it. The clearing
    // comes before the effects, so it can't wipe a watch they set up.
    const uint32_t session = windowWatch_->session;
    clearWindowWatch();
    const auto sourceEvent = event->kind == Kind::resized  ? display::DisplaySourceEvent::resized
                             : event->kind == Kind::hidden ? display::DisplaySourceEvent::hidden
                                                           : display::DisplaySourceEvent::gone;
    performEffects(host_.sourceEvent(session, sourceEvent));
}

void DisplayController::bringWindowForward(uint32_t session, uint32_t window,
                                           std::optional<display::ScreenPoint> point) {
    // One raise per session may be pending. Further calls are dropped until raiseCheck has
    // finished it.
    if (!pendingRaise_.begin(session)) return;
    (void)services_.sources->raiseWindow(window);
    // With no point given, the window's centre is tested: a frame at 100, 50 sized 800 by 600
    // gives 500, 350. If the window can't be read, the point stays empty.
    if (!point) {
        if (const auto info = services_.sources->windowInfo(window))
            point = display::ScreenPoint{info->frame.x + info->frame.width / 2,
                                         info->frame.y + info->frame.height / 2};
    }
    (void)main_.postAfter(raiseCheckNanos, guarded([this, session, window, point] {
                              raiseCheck(session, window, point);
                          }));
}

void DisplayController::raiseCheck(uint32_t session, uint32_t window,
                                   std::optional<display::ScreenPoint> point) {
    // Finished before the session check, so a session that is over leaves no raise pending.
    pendingRaise_.finish(session);
    if (!isCurrent(session)) return;
    auto& sources = *services_.sources;
    const auto windows = sources.onScreenWindows();
    if (display::WindowStacking::isUncovered(window, point, false, windows, sources.ownPID()))
        return;
    log("display: the shown window could not be brought to the front");
    performEffects(host_.sourceEvent(session, display::DisplaySourceEvent::notFront));
}

void DisplayController::setWindowCheck(uint32_t window) {
    if (!receiver_) return;
    checkedWindow_ = window;
    readWindowsForCheck();
}

// One read runs at a time. A call made meanwhile is dropped, and for a watched window the next
// tick asks again.
void DisplayController::readWindowsForCheck() {
    if (!checkedWindow_ || windowsReading_) return;
    windowsReading_ = true;
    platform::SerialQueue& reading = services_.windowQueue ? *services_.windowQueue : main_;
    auto back = guarded(
        [this](std::vector<display::WindowInfo> windows) { windowsRead(std::move(windows)); });
    // The job holds the sources and the home queue but does not use the controller itself, as it
    // may run on another queue. The result is posted home, where `back` touches the members.
    reading.post([sources = services_.sources, home = &main_, back = std::move(back)] {
        std::vector<display::WindowInfo> windows = sources->onScreenWindows();
        home->post([back, windows = std::move(windows)]() mutable { back(std::move(windows)); });
    });
}

void DisplayController::windowsRead(std::vector<display::WindowInfo> windows) {
    // Cleared before the early return, as otherwise no later read could start.
    windowsReading_ = false;
    if (!checkedWindow_ || !receiver_) return;
    // Runs on the receiver's queue, over what was read here.
    receiver_->setDisplayWindowCheck([windows = std::move(windows), window = *checkedWindow_,
                                      own = services_.sources->ownPID()](double x, double y) {
        return display::WindowStacking::isUncovered(window, display::ScreenPoint{x, y}, false,
                                                    windows, own);
    });
}

void DisplayController::sendSources(const Endpoint& endpoint) {
    const bool titles = DisplaySourceRoute::titles(endpoint.route());
    const uint64_t now = main_.now();
    // A cached list is reused only for the same choice of titles and within the reuse time. A
    // clock reading earlier than the cached one counts as stale, so the unsigned subtraction never
    // wraps.
    if (lastSources_ && lastSources_->titles == titles && now >= lastSources_->at &&
        now - lastSources_->at < sourceReuseNanos) {
        if (receiver_) receiver_->sendDisplaySources(lastSources_->pages, endpoint);
        return;
    }
    // The id goes from 4294967295 back to 1, so a new list never gets 0. Reused pages keep the id
    // they were made with.
    sourceListID_ = sourceListID_ == UINT32_MAX ? 1 : sourceListID_ + 1;
    const auto entries = services_.sources->sourceEntries(titles, manager_->isSupported());
    auto pages = display::DisplaySourcesPage::paginate(sourceListID_, entries);
    // The cache takes a copy because the pages are moved into the send below. It is filled even
    // with no receiver.
    lastSources_ = SourceCache{now, titles, pages};
    if (receiver_) receiver_->sendDisplaySources(std::move(pages), endpoint);
}

std::optional<std::filesystem::path> DisplayController::debugLogURL() const {
    // No path means no debug log: either the switch is off or there is no folder to write in.
    if (!services_.defaults->boolean(debugLogKey) || services_.logFolder.empty())
        return std::nullopt;
    const std::time_t seconds =
        services_.wallClock ? static_cast<std::time_t>(services_.wallClock()) : std::time(nullptr);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // With a four-digit year the stamp takes 20 characters and its terminator, which fits.
    char stamp[32];
    // ISO 8601 in UTC, with '-' for ':' so every file system takes it.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);
    return services_.logFolder / ("display-" + std::string(stamp) + ".jsonl");
}

}  // namespace vellox::companion
