/*
 * Runs the iPad's request cycle as a state machine over phase_. On a usable link reconcile calls
 * sendRequest; a matching reply moves the phase from requested to accepted, and a stop or failure
 * moves it to retry, which tick later turns into waiting and hands back to reconcile. The steps
 * append to one Effects list whose order matters: the old video is stopped before the next session
 * is expected and requested. Failures add up in failures_ across sessions until giveUp switches
 * the mode off.
 */
#include "DisplayCore/DisplayModeCore.h"

#include <algorithm>

namespace vellox::display {
namespace {

using Case = DisplayScene::Case;
using Reason = DisplayStopReason;

// setMacAway stores just these three reasons and takes a different one, or none, to mean that the
// Mac is back.
bool isAwayReason(Reason r) {
    return r == Reason::asleep || r == Reason::screenLocked || r == Reason::sessionInactive;
}

// Larger sides scaled down to 8,192 keeping the aspect; sides even and at least 2.
PixelSize fitted(PixelSize size) {
    // A zero or negative side is passed through unchanged and left for DisplayRequest::start to
    // refuse in sendRequest.
    if (size.width <= 0 || size.height <= 0) return size;
    // Read once, before either side changes, so that both shrink by the same ratio: 10,000 x 5,002
    // becomes 8,192 x 4,097, and the even step below turns 4,097 into 4,096.
    const int64_t larger = std::max(size.width, size.height);
    if (larger > DisplayModeCore::maxSide) {
        size.width = size.width * DisplayModeCore::maxSide / larger;
        size.height = size.height * DisplayModeCore::maxSide / larger;
    }
    size.width = std::max<int64_t>(size.width / 2 * 2, 2);
    size.height = std::max<int64_t>(size.height / 2 * 2, 2);
    return size;
}

}  // namespace

DisplayModeCore::DisplayModeCore(PixelSize maxSize, VideoCodecKind codec,
                                 std::function<VideoProofs()> makeProofs)
    : maxSize_(fitted(maxSize)), codec_(codec), makeProofs_(std::move(makeProofs)) {}

void DisplayModeCore::setMaxSize(PixelSize size) {
    maxSize_ = fitted(size);
}

// A stored away reason wins over the link state, even when there is no route.
DisplayScene DisplayModeCore::waitingScene() const {
    if (macAway_) return DisplayScene::macUnavailable(*macAway_);
    return DisplayScene::of(route_ == DisplayRoute::none ? Case::disconnected : Case::syncing);
}

bool DisplayModeCore::isRequestedOrAccepted() const {
    return phase_.which == Phase::Case::requested || phase_.which == Phase::Case::accepted;
}

// Three route changes within a minute: the link is flapping, so failures are not forgiven.
bool DisplayModeCore::churning(uint64_t now) const {
    // The list keeps the last three moves, so front is the oldest of them: moves at 0, 20 and 50 s
    // count as churning up to 60 s. Testing now >= front first keeps the unsigned subtraction from
    // wrapping to a huge value.
    return recentMoves_.size() == 3 && now >= recentMoves_.front() &&
           now - recentMoves_.front() <= routeMoveWindow;
}

void DisplayModeCore::resetShown() {
    display_.reset();
    shownSource_.reset();
    native_.reset();
}

void DisplayModeCore::sendStop(Effects& effects) const {
    // Session 0 means no request was made yet, so there is nothing to stop, and without a route a
    // stop could not travel.
    if (route_ == DisplayRoute::none || session_ == 0) return;
    if (auto stop = DisplayRequest::stop(session_)) effects.push_back(Send{*stop});
}

// Opens a new session with the source, crop and quality stored at this moment. Both wait clocks
// are cleared because they timed the previous attempt.
void DisplayModeCore::sendRequest(uint64_t now, Effects& effects) {
    listenerWaitSince_.reset();
    pictureWaitSince_.reset();
    // 0 is kept for "no session", so the counter wraps from UINT32_MAX to 1. A new number for each
    // request lets handleReply drop late answers to earlier ones.
    nextSession_ = nextSession_ == UINT32_MAX ? 1 : nextSession_ + 1;
    session_ = nextSession_;
    const VideoProofs proofs = makeProofs_();
    const auto request =
        DisplayRequest::start(session_, maxSize_, proofs, codec_, source_, crop_, quality_,
                              hiDPI_ && source_.which() == DisplaySource::Case::virtualDisplay);
    if (!request) {  // a maxSize side outside 64...8,192
        giveUp(Reason::notAllowed, effects);
        return;
    }
    phase_ = Phase{Phase::Case::requested, session_, now};
    // Other scenes, such as refused, permissionNeeded or macTooOld, stay up during the new
    // attempt, so repeated retries do not flash syncing in between.
    if (scene_.which == Case::off || scene_.which == Case::disconnected ||
        scene_.which == Case::syncing)
        scene_ = DisplayScene::of(Case::syncing);
    // Expect comes before Send so that the receiver already knows the session and its proofs when
    // the Mac gets the request carrying the same ones.
    effects.push_back(Expect{session_, proofs, route_});
    effects.push_back(Send{*request});
}

// Ends idle like a normal switch-off, but adds FallBack so that the app learns the reason. With
// wantsDisplay_ false, later ticks and replies do nothing until setWantsDisplay(true).
void DisplayModeCore::giveUp(Reason reason, Effects& effects) {
    effects.push_back(StopVideo{});
    sendStop(effects);
    effects.push_back(FallBack{reason});
    wantsDisplay_ = false;
    lastFallback_ = reason;
    failures_ = 0;
    phase_ = Phase{};
    scene_ = DisplayScene::of(Case::off);
    resetShown();
    listenerWaitSince_.reset();
    pictureWaitSince_.reset();
}

void DisplayModeCore::reconcile(uint64_t now, Effects& effects) {
    if (wantsDisplay_) {
        // A running attempt or a pending retry is left alone, so a caller that needs a fresh
        // request must first set the phase to waiting, as setRoute and tick do.
        if (isRequestedOrAccepted() || phase_.which == Phase::Case::retry) return;
        if (route_ == DisplayRoute::none) {
            scene_ = DisplayScene::of(Case::disconnected);
        } else if (route_ == DisplayRoute::wifi || listenerReady_) {
            sendRequest(now, effects);
        } else {
            scene_ = DisplayScene::of(Case::syncing);
            // Set once per wait; setting it on each call would keep pushing back the listener
            // time-out in tick.
            if (!listenerWaitSince_) listenerWaitSince_ = now;
        }
        return;
    }
    switch (phase_.which) {
    case Phase::Case::requested:
    case Phase::Case::accepted:
        effects.push_back(StopVideo{});
        if (route_ != DisplayRoute::none) sendStop(effects);
        break;
    case Phase::Case::retry:
        effects.push_back(StopVideo{});
        // The Mac may still hold the last session between two tries, so it gets a stop here too.
        sendStop(effects);
        break;
    case Phase::Case::waiting: effects.push_back(StopVideo{}); break;
    case Phase::Case::idle: break;
    }
    phase_ = Phase{};
    scene_ = DisplayScene::of(Case::off);
    resetShown();
    liveSince_.reset();
    listenerWaitSince_.reset();
    pictureWaitSince_.reset();
}

DisplayModeCore::Effects DisplayModeCore::setWantsDisplay(bool on, uint64_t now) {
    Effects effects;
    // Repeating the current value must not clear the counters or disturb a running session.
    if (on == wantsDisplay_) return effects;
    wantsDisplay_ = on;
    if (on) lastFallback_.reset();
    unanswered_ = 0;
    failures_ = 0;
    reconcile(now, effects);
    return effects;
}

// A change of listenerReady alone does not touch a running session; it matters while a USB attempt
// is waiting to go out. A change of route ends the attempt and starts over.
DisplayModeCore::Effects DisplayModeCore::setRoute(DisplayRoute route, bool listenerReady,
                                                   uint64_t now) {
    Effects effects;
    if (route == route_ && listenerReady == listenerReady_) return effects;
    const bool routeChanged = route != route_;
    // Read before hadLink_ is updated, so that the very first link is not taken for a move.
    const bool hadLinkBefore = hadLink_;
    route_ = route;
    listenerReady_ = listenerReady;
    if (route != DisplayRoute::none) hadLink_ = true;
    if (!wantsDisplay_) return effects;
    if (routeChanged) {
        if (isRequestedOrAccepted()) effects.push_back(StopVideo{});
        // The old session was expected on the old route. If the phase stayed requested or
        // accepted, reconcile would return without asking again.
        phase_ = Phase{Phase::Case::waiting, 0, 0};
        unanswered_ = 0;
        liveSince_.reset();
        listenerWaitSince_.reset();
        if (hadLinkBefore) {
            routeMovedAt_ = now;
            // Losing the link starts the grace period but adds no entry here: going from usb to
            // none to wifi counts as one move, not two.
            if (route != DisplayRoute::none) {
                recentMoves_.push_back(now);
                if (recentMoves_.size() > 3) recentMoves_.erase(recentMoves_.begin());
            }
        }
        if (!churning(now)) failures_ = 0;
    }
    reconcile(now, effects);
    return effects;
}

DisplayModeCore::Effects DisplayModeCore::setSource(DisplaySource source, DisplayCrop crop,
                                                    DisplayQuality quality, bool hiDPI,
                                                    uint64_t now) {
    Effects effects;
    // Cleared before the comparison, so that a hiDPI flag given with another kind of source is not
    // seen as a change that restarts the video.
    if (source.which() != DisplaySource::Case::virtualDisplay) hiDPI = false;
    if (source == source_ && crop == crop_ && quality == quality_ && hiDPI == hiDPI_)
        return effects;
    source_ = source;
    crop_ = crop;
    quality_ = quality;
    hiDPI_ = hiDPI;
    // In the other phases storing the values is enough, since the next sendRequest reads them.
    // failures_ is kept, so a new source does not earn extra tries.
    if (wantsDisplay_ && route_ != DisplayRoute::none && isRequestedOrAccepted()) {
        liveSince_.reset();
        unanswered_ = 0;
        effects.push_back(StopVideo{});
        sendRequest(now, effects);
    }
    return effects;
}

void DisplayModeCore::setMacAway(std::optional<Reason> reason) {
    if (reason && isAwayReason(*reason)) {
        // The same reason again changes nothing (it does not clear the stored one).
        if (macAway_ == reason) return;
        macAway_ = reason;
        // A live picture and scenes with a cause of their own, such as refused or
        // permissionNeeded, are not covered up.
        if (wantsDisplay_ && (scene_.which == Case::macUnavailable || scene_.which == Case::off ||
                              scene_.which == Case::disconnected || scene_.which == Case::syncing))
            scene_ = DisplayScene::macUnavailable(*reason);
        return;
    }
    const std::optional<Reason> old = macAway_;
    macAway_.reset();
    // Takes down just the scene that shows the stored reason. If a reply has since put up
    // screenLocked while asleep was stored, that scene stays.
    if (wantsDisplay_ && old && scene_ == DisplayScene::macUnavailable(*old))
        scene_ =
            DisplayScene::of(route_ == DisplayRoute::none ? Case::disconnected : Case::syncing);
}

DisplayModeCore::Effects DisplayModeCore::handleReply(const DisplayReply& reply, uint64_t now) {
    Effects effects;
    // Drops answers to earlier sessions and those arriving during a retry, where a repeated stop
    // would otherwise push the retry time back again.
    if (!wantsDisplay_ || reply.session() == 0 || reply.session() != session_ ||
        !isRequestedOrAccepted())
        return effects;
    unanswered_ = 0;
    switch (reply.state()) {
    case DisplayReply::State::starting:
    case DisplayReply::State::streaming: {
        // Starts at the first acceptance only, so streaming after starting does not grant another
        // 10 s.
        if (phase_.which == Phase::Case::requested) pictureWaitSince_ = now;
        phase_ = Phase{Phase::Case::accepted, session_, 0};
        display_ = reply.display();
        shownSource_ = reply.source();
        const PixelSize native = reply.native();
        // A reply without a native size keeps the last known one.
        if (native.width > 0 && native.height > 0) native_ = native;
        if (scene_.which != Case::live) scene_ = DisplayScene::of(Case::syncing);
        break;
    }
    case DisplayReply::State::permissionNeeded:
        scene_ = DisplayScene::permissionNeeded(reply.reason() == Reason::permissionDenied);
        phase_ = Phase{Phase::Case::retry, 0, now + retryDelay};
        effects.push_back(StopVideo{});
        break;
    case DisplayReply::State::stopped: handleStopped(reply.reason(), now, effects); break;
    }
    return effects;
}

// Shared by stopped replies, videoFailed and the picture time-out. Chooses the scene and the delay
// before the next try: 3 s where something on the Mac has to change first, 1 s for faults that may
// pass by themselves.
void DisplayModeCore::handleStopped(Reason reason, uint64_t now, Effects& effects) {
    liveSince_.reset();
    pictureWaitSince_.reset();
    uint64_t delay = retryDelay;
    switch (reason) {
    case Reason::asleep:
    case Reason::screenLocked:
    case Reason::sessionInactive: scene_ = DisplayScene::macUnavailable(reason); break;
    case Reason::permissionRevoked:
    case Reason::permissionDenied: scene_ = DisplayScene::permissionNeeded(true); break;
    case Reason::permissionNotAsked: scene_ = DisplayScene::permissionNeeded(false); break;
    case Reason::notAllowed:
    case Reason::busy:
    case Reason::pausedOnMac:
    case Reason::inputPaused:
    case Reason::windowNotFront: scene_ = DisplayScene::refused(reason); break;
    case Reason::sourceHidden: scene_ = DisplayScene::of(Case::sourceHidden); break;
    case Reason::sourceGone:
    case Reason::extendUnavailable: {
        scene_ = waitingScene();
        effects.push_back(StopVideo{});
        // The lost source must go into the effect before source_ is reset. The retry time is now,
        // with no delay, so the next tick asks for the main display.
        effects.push_back(SourceGone{source_, reason});
        source_ = DisplaySource::mainDisplay();
        crop_ = DisplayCrop::full();
        hiDPI_ = false;
        phase_ = Phase{Phase::Case::retry, 0, now};
        return;
    }
    case Reason::captureFailed:
    case Reason::encoderFailed:
    case Reason::videoStreamFailed:
        // While the Mac is known to be away, a failed stream is not counted and the longer delay
        // stays.
        if (macAway_) {
            scene_ = DisplayScene::macUnavailable(*macAway_);
            break;
        }
        {
            // A failure within 5 s of a route move is put down to the move. Otherwise it counts,
            // and the third one exceeds maxFailures (2).
            const bool forgiven = routeMovedAt_ && now >= *routeMovedAt_ &&
                                  now - *routeMovedAt_ <= routeMoveGrace && !churning(now);
            if (!forgiven) ++failures_;
            if (failures_ > maxFailures) {
                giveUp(reason, effects);
                // giveUp has left the phase idle; going on would overwrite it with a retry.
                return;
            }
        }
        scene_ = DisplayScene::of(Case::syncing);
        delay = quickRetryDelay;
        break;
    default:
        scene_ = waitingScene();
        delay = quickRetryDelay;
        break;
    }
    effects.push_back(StopVideo{});
    phase_ = Phase{Phase::Case::retry, 0, now + delay};
}

DisplayModeCore::Effects DisplayModeCore::videoFailed(uint32_t session, uint64_t now) {
    Effects effects;
    // The session test drops a late report about a channel that a newer request has replaced.
    if (wantsDisplay_ && phase_.which == Phase::Case::accepted && phase_.session == session)
        handleStopped(Reason::videoStreamFailed, now, effects);
    return effects;
}

void DisplayModeCore::updatePicture(bool live, uint64_t now) {
    if (!wantsDisplay_ || phase_.which != Phase::Case::accepted) return;
    if (live) {
        // Stamped only on the change to live; repeated reports would otherwise restart the 10 s
        // that clear failures_.
        if (scene_.which != Case::live) liveSince_ = now;
        scene_ = DisplayScene::of(Case::live);
        pictureWaitSince_.reset();
    } else {
        scene_ = waitingScene();
        // The first report without a picture starts the wait, and later ones must not extend it.
        if (!pictureWaitSince_) pictureWaitSince_ = now;
    }
}

DisplayModeCore::Effects DisplayModeCore::tick(uint64_t now) {
    Effects effects;
    if (!wantsDisplay_) return effects;
    // Runs before the time-outs below, so a failure after a long good picture counts as the first
    // one.
    if (liveSince_ && now >= *liveSince_ && now - *liveSince_ > liveResetsFailures) failures_ = 0;

    if (phase_.which == Phase::Case::retry && now >= phase_.at) {
        // reconcile ignores a retry phase, hence the step through waiting. A request sent here is
        // stamped with this now, so its time-out cannot fire in the same tick.
        phase_ = Phase{Phase::Case::waiting, 0, 0};
        reconcile(now, effects);
    }

    if (phase_.which == Phase::Case::waiting && route_ == DisplayRoute::usb && !listenerReady_ &&
        listenerWaitSince_ && now >= *listenerWaitSince_ &&
        now - *listenerWaitSince_ >= listenerTimeout) {
        // Restarting the clock makes each further 5 s count as one more failure: from zero, the
        // mode gives up at the third, after about 15 s.
        listenerWaitSince_ = now;
        if (!macAway_) ++failures_;
        if (failures_ > maxFailures) {
            giveUp(Reason::videoStreamFailed, effects);
            return effects;
        }
    }

    if (phase_.which == Phase::Case::accepted && pictureWaitSince_ && now >= *pictureWaitSince_ &&
        now - *pictureWaitSince_ > pictureTimeout) {
        const std::size_t before = effects.size();
        handleStopped(Reason::videoStreamFailed, now, effects);
        // Giving up has already sent a stop, a plain retry has not; looking for a Send avoids
        // stopping the session twice.
        const bool sent =
            std::any_of(effects.begin() + static_cast<std::ptrdiff_t>(before), effects.end(),
                        [](const Effect& e) { return std::holds_alternative<Send>(e); });
        // End the silent session on the Mac too.
        if (!sent) sendStop(effects);
        return effects;
    }

    if (phase_.which == Phase::Case::requested && now >= phase_.at &&
        now - phase_.at > requestTimeout) {
        // The first two time-outs ask again under a new session; the third shows macTooOld and
        // waits 3 s. unanswered_ is not cleared there, so after that each silent request leads
        // straight to another wait.
        ++unanswered_;
        effects.push_back(StopVideo{});
        if (unanswered_ < maxUnanswered) {
            sendRequest(now, effects);
        } else {
            scene_ = DisplayScene::of(Case::macTooOld);
            phase_ = Phase{Phase::Case::retry, 0, now + retryDelay};
        }
    }
    return effects;
}

}  // namespace vellox::display
