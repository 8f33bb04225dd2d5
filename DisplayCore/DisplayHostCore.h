#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

#include "DisplayCore/DisplayCrop.h"
#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/DisplayStopReason.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VideoCodecKind.h"
#include "DisplayCore/VideoProof.h"

namespace vellox::display {

// What the Mac's Screen Recording permission is: granted, never asked for, or refused.
enum class DisplayPermission : uint8_t { granted, notAsked, denied };

// The requested source as the Display controller finds it.
struct DisplaySourceState {
    enum class Kind : uint8_t { available, hidden, gone, unsupported };
    Kind kind = Kind::gone;
    double width = 0;  // points, only when available
    double height = 0;
    double scale = 1;  // pixels per point

    static DisplaySourceState available(double width, double height, double scale) {
        return {Kind::available, width, height, scale};
    }
    static DisplaySourceState hidden() { return {Kind::hidden}; }
    static DisplaySourceState gone() { return {Kind::gone}; }
    // A virtual display was asked for and cannot be made.
    static DisplaySourceState unsupported() { return {Kind::unsupported}; }
};

// What the watch of the shown source saw.
enum class DisplaySourceEvent : uint8_t { resized, hidden, gone, notFront };

// Points to pixels: a scale that is not finite and above 0 counts as 1; the product is rounded
// half away from zero and clamped to 0...65,535 (0 when not finite).
int64_t displayPixels(double points, double scale);

// Why a source that can no longer be captured ends its session.
DisplayStopReason captureLossReason(const DisplaySource& source, const DisplaySourceState& state);

// The Mac's decision maker for Display mode: at most one session (one iPad watching one source),
// the reasons Display mode is blocked, a short memory of recent starts, and the session numbers
// and proofs each link has started with. Each input returns the effects to perform in order; the
// host does no I/O and reads no clock. Endpoint names an iPad link and needs equality and hashing.
// Lives on the main thread with the Display controller.
template <typename Endpoint, typename Hash = std::hash<Endpoint>> class DisplayHostCore {
public:
    struct Session {
        Endpoint endpoint;
        uint32_t id = 0;
        VideoProofs proofs;
        PixelSize maxSize;
        VideoCodecKind codec = VideoCodecKind::h264;
        DisplaySource source = DisplaySource::mainDisplay();
        DisplayCrop crop = DisplayCrop::full();
        DisplayQuality quality = DisplayQuality::drawing;
        bool hiDPI = false;
        PixelSize native;
        bool operator==(const Session&) const = default;
    };

    struct Reply {
        DisplayReply reply;
        Endpoint to;
        bool operator==(const Reply&) const = default;
    };
    struct Start {
        Session session;
        bool operator==(const Start&) const = default;
    };
    struct Stop {
        Session session;
        DisplayStopReason reason;
        bool operator==(const Stop&) const = default;
    };
    using Effect = std::variant<Reply, Start, Stop>;
    using Effects = std::vector<Effect>;

    static constexpr uint64_t recentStartWindow = 500'000'000;
    static constexpr std::size_t maxRecentStarts = 32;
    // How many started session numbers and proofs are kept per link, and for how many links; the
    // oldest go first. An iPad draws fresh ones for every request, so these only ever hold back
    // a repeat.
    static constexpr std::size_t maxUsedStartsPerEndpoint = 1024;
    static constexpr std::size_t maxEndpointsWithUsedStarts = 64;

    Effects handleRequest(const DisplayRequest& request, const Endpoint& from, bool allowed,
                          DisplayPermission permission, const DisplaySourceState& source,
                          uint64_t now) {
        if (request.op() == DisplayRequest::Op::stop) {
            if (current_ && current_->endpoint == from && current_->id == request.session())
                return stopCurrent(DisplayStopReason::iPadStopped, true);
            return {};
        }
        auto refuse = [&](DisplayReply::State state, DisplayStopReason reason) {
            return Reply{*DisplayReply::make(state, reason, request.session(), {0, 0}, {0, 0},
                                             DisplaySource::mainDisplay(), {0, 0}),
                         from};
        };
        // A start the iPad is refused still replaces the session it had: it shows the answer to
        // its new request and no longer the old picture, so that one ends here too (unannounced,
        // as the iPad itself moved on) instead of streaming on unseen.
        auto refused = [&](DisplayReply::State state, DisplayStopReason reason) {
            Effects effects;
            if (current_ && current_->endpoint == from)
                effects = stopCurrent(DisplayStopReason::iPadStopped, false);
            effects.push_back(refuse(state, reason));
            return effects;
        };
        using State = DisplayReply::State;
        if (!allowed) return refused(State::stopped, DisplayStopReason::notAllowed);
        for (auto reason : {DisplayStopReason::asleep, DisplayStopReason::screenLocked,
                            DisplayStopReason::sessionInactive})
            if (suspended_.contains(reason)) return refused(State::stopped, reason);
        if (pausedByOwner_) return refused(State::stopped, DisplayStopReason::pausedOnMac);
        if (inputPaused_) return refused(State::stopped, DisplayStopReason::inputPaused);
        if (permission == DisplayPermission::notAsked)
            return refused(State::permissionNeeded, DisplayStopReason::permissionNotAsked);
        if (permission == DisplayPermission::denied)
            return refused(State::permissionNeeded, DisplayStopReason::permissionDenied);
        switch (source.kind) {
        case DisplaySourceState::Kind::hidden:
            return refused(State::stopped, DisplayStopReason::sourceHidden);
        case DisplaySourceState::Kind::gone:
            return refused(State::stopped, DisplayStopReason::sourceGone);
        case DisplaySourceState::Kind::unsupported:
            return refused(State::stopped, DisplayStopReason::extendUnavailable);
        case DisplaySourceState::Kind::available: break;
        }
        const PixelSize native{displayPixels(source.width, source.scale),
                               displayPixels(source.height, source.scale)};

        std::erase_if(lastStart_, [now](const auto& entry) {
            return entry.second > now || now - entry.second >= recentStartWindow;
        });
        Effects effects;
        if (lastStart_.contains(from)) {
            if (current_ && current_->endpoint == from)
                effects = stopCurrent(DisplayStopReason::iPadStopped, false);
            effects.push_back(refuse(State::stopped, DisplayStopReason::none));
            return effects;
        }
        // On the cable the stream's keys come only from the link's video key, the session number
        // and the two proofs, and each new stream counts its nonces from 0: starting the same
        // values again on the same link would seal a second stream with the same keys and nonces.
        // Such a repeat is refused like a start that came too soon.
        if (usedBefore(from, request.session(), request.proofs())) {
            if (current_ && current_->endpoint == from)
                effects = stopCurrent(DisplayStopReason::iPadStopped, false);
            effects.push_back(refuse(State::stopped, DisplayStopReason::none));
            return effects;
        }
        if (current_) {
            effects = current_->endpoint == from
                          ? stopCurrent(DisplayStopReason::iPadStopped, false)
                          : stopCurrent(DisplayStopReason::busy, true);
        }
        auto sideFits = [](double side) { return side >= 1 && side <= 65536; };
        if (!sideFits(source.width) || !sideFits(source.height)) {
            effects.push_back(refuse(State::stopped, DisplayStopReason::captureFailed));
            return effects;
        }

        Session session{from,
                        request.session(),
                        request.proofs(),
                        request.maxSize(),
                        request.codec(),
                        request.source(),
                        request.crop(),
                        request.quality(),
                        request.hiDPI(),
                        native};
        current_ = session;
        streaming_ = false;
        lastStop_.reset();
        if (lastStart_.size() > maxRecentStarts - 1) {
            auto oldest =
                std::min_element(lastStart_.begin(), lastStart_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            lastStart_.erase(oldest);
        }
        lastStart_[from] = now;
        rememberStart(from, session.id, session.proofs);
        effects.push_back(Start{session});
        effects.push_back(Reply{*DisplayReply::make(State::starting, DisplayStopReason::none,
                                                    session.id, {source.width, source.height},
                                                    {0, 0}, session.source, native),
                                from});
        return effects;
    }

    // The streamer of session id produced its first picture: announced once.
    Effects streamStarted(uint32_t id, PixelSize video, PointSize display) {
        if (!current_ || current_->id != id || streaming_) return {};
        auto sideFits = [](double side) { return side >= 1 && side <= 65536; };
        if (!sideFits(display.width) || !sideFits(display.height)) return {};
        if (video.width >= 65536 || video.height >= 65536) return {};
        if (current_->native.width >= 65536 || current_->native.height >= 65536) return {};
        auto reply = DisplayReply::make(DisplayReply::State::streaming, DisplayStopReason::none, id,
                                        display, video, current_->source, current_->native);
        if (!reply) return {};  // a negative video size
        streaming_ = true;
        return {Reply{*reply, current_->endpoint}};
    }

    Effects sessionFailed(uint32_t id, DisplayStopReason reason) {
        if (!current_ || current_->id != id) return {};
        return stopCurrent(reason, true);
    }

    // The link is gone, so nothing is said to the iPad. Its video key went with it, and with the
    // key the memory of what it started.
    Effects endpointClosed(const Endpoint& endpoint) {
        usedStarts_.erase(endpoint);
        if (!current_ || !(current_->endpoint == endpoint)) return {};
        return stopCurrent(DisplayStopReason::disconnected, false);
    }

    // reason is asleep, screenLocked or sessionInactive; only those block later starts.
    Effects suspend(DisplayStopReason reason) {
        if (isSuspension(reason)) suspended_.insert(reason);
        return stopCurrent(reason, true);
    }
    Effects resume(DisplayStopReason reason) {
        suspended_.erase(reason);
        return {};
    }

    Effects stopAll(DisplayStopReason reason) { return stopCurrent(reason, true); }
    Effects permissionRevoked() { return stopAll(DisplayStopReason::permissionRevoked); }
    Effects displaysChanged() { return stopAll(DisplayStopReason::displayChanged); }
    Effects macStopped() { return stopAll(DisplayStopReason::macStopped); }

    Effects sourceEvent(uint32_t id, DisplaySourceEvent event) {
        if (!current_ || current_->id != id) return {};
        switch (event) {
        case DisplaySourceEvent::resized:
            return stopCurrent(DisplayStopReason::displayChanged, true);
        case DisplaySourceEvent::hidden: return stopCurrent(DisplayStopReason::sourceHidden, true);
        case DisplaySourceEvent::gone: return stopCurrent(DisplayStopReason::sourceGone, true);
        case DisplaySourceEvent::notFront:
            return stopCurrent(DisplayStopReason::windowNotFront, true);
        }
        return {};
    }

    Effects pauseByOwner() {
        pausedByOwner_ = true;
        return stopCurrent(DisplayStopReason::pausedOnMac, true);
    }
    Effects resumeByOwner() {
        pausedByOwner_ = false;
        return {};
    }
    // The user stopped session id from the Mac's own controls: pauses Display mode.
    Effects ownerStopped(uint32_t id) {
        if (!current_ || current_->id != id) return {};
        return pauseByOwner();
    }

    Effects setInputPaused(bool paused) {
        inputPaused_ = paused;
        if (!paused) return {};
        return stopCurrent(DisplayStopReason::inputPaused, true);
    }

    bool hasSession() const { return current_.has_value(); }
    const std::optional<Session>& current() const { return current_; }
    const std::set<DisplayStopReason>& suspended() const { return suspended_; }
    bool streaming() const { return streaming_; }
    std::optional<DisplayStopReason> lastStop() const { return lastStop_; }
    bool pausedByOwner() const { return pausedByOwner_; }
    bool inputPaused() const { return inputPaused_; }
    const std::unordered_map<Endpoint, uint64_t, Hash>& lastStart() const { return lastStart_; }

private:
    static bool isSuspension(DisplayStopReason reason) {
        return reason == DisplayStopReason::asleep || reason == DisplayStopReason::screenLocked ||
               reason == DisplayStopReason::sessionInactive;
    }

    struct UsedStart {
        uint32_t id = 0;
        VideoProofs proofs;
    };
    struct UsedStarts {
        std::deque<UsedStart> starts;  // oldest first
        uint64_t lastUse = 0;          // in starts counted by the host, for eviction
    };

    bool usedBefore(const Endpoint& endpoint, uint32_t id, const VideoProofs& proofs) const {
        auto it = usedStarts_.find(endpoint);
        if (it == usedStarts_.end()) return false;
        return std::any_of(
            it->second.starts.begin(), it->second.starts.end(),
            [&](const UsedStart& used) { return used.id == id && used.proofs == proofs; });
    }

    void rememberStart(const Endpoint& endpoint, uint32_t id, const VideoProofs& proofs) {
        if (!usedStarts_.contains(endpoint) && usedStarts_.size() >= maxEndpointsWithUsedStarts) {
            auto stalest = std::min_element(
                usedStarts_.begin(), usedStarts_.end(),
                [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
            usedStarts_.erase(stalest);
        }
        UsedStarts& used = usedStarts_[endpoint];
        used.lastUse = ++startsCounted_;
        used.starts.push_back(UsedStart{id, proofs});
        if (used.starts.size() > maxUsedStartsPerEndpoint) used.starts.pop_front();
    }

    // The one way a session ends.
    Effects stopCurrent(DisplayStopReason reason, bool tellIPad) {
        if (!current_) return {};
        Session session = std::move(*current_);
        current_.reset();
        streaming_ = false;
        lastStop_ = reason;
        Effects effects{Stop{session, reason}};
        if (tellIPad)
            effects.push_back(
                Reply{*DisplayReply::make(DisplayReply::State::stopped, reason, session.id, {0, 0},
                                          {0, 0}, DisplaySource::mainDisplay(), {0, 0}),
                      session.endpoint});
        return effects;
    }

    std::optional<Session> current_;
    std::set<DisplayStopReason> suspended_;
    bool streaming_ = false;
    std::optional<DisplayStopReason> lastStop_;
    bool pausedByOwner_ = false;
    bool inputPaused_ = false;
    std::unordered_map<Endpoint, uint64_t, Hash> lastStart_;
    std::unordered_map<Endpoint, UsedStarts, Hash> usedStarts_;
    uint64_t startsCounted_ = 0;
};

}  // namespace vellox::display
