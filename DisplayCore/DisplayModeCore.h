/*
 * Holds the state behind the iPad's Display mode: the app's settings, the progress of the current
 * session and the clocks that time it out. The app reports changes through the setters,
 * handleReply, videoFailed and updatePicture, and reads scene() for what to show. Calls that
 * return nothing just change stored state, which a later tick or request acts on. After a FallBack
 * effect the mode stays off until setWantsDisplay(true).
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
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

// The iPad's current link to the Mac.
enum class DisplayRoute : uint8_t { none, usb, wifi };

// What the iPad shows in Display mode.
struct DisplayScene {
    enum class Case : uint8_t {
        permissionNeeded,
        macUnavailable,
        refused,
        off,
        disconnected,
        syncing,
        macTooOld,
        sourceHidden,
        live
    };
    Case which = Case::off;
    // True after a denial or a revocation, false while the permission has not been asked for.
    bool asked = false;                                  // permissionNeeded only
    DisplayStopReason reason = DisplayStopReason::none;  // macUnavailable and refused only

    static DisplayScene permissionNeeded(bool asked) { return {Case::permissionNeeded, asked, {}}; }
    static DisplayScene macUnavailable(DisplayStopReason r) {
        return {Case::macUnavailable, false, r};
    }
    static DisplayScene refused(DisplayStopReason r) { return {Case::refused, false, r}; }
    static DisplayScene of(Case c) { return {c, false, DisplayStopReason::none}; }

    // Compares the reason too, which setMacAway relies on to recognise the scene it put up.
    bool operator==(const DisplayScene&) const = default;
};

// The iPad side of Display mode: when to ask the Mac for a picture, what to show meanwhile, and
// when to give up. A plain value: each call takes now (monotonic nanoseconds) and returns the
// effects for the app to carry out, in order. The app calls tick regularly; all time-outs are
// checked there.
class DisplayModeCore {
public:
    static constexpr uint64_t second = 1'000'000'000;
    static constexpr uint64_t requestTimeout = 3 * second;
    // At this many silent requests in a row the scene becomes macTooOld, though retries go on.
    static constexpr int64_t maxUnanswered = 3;
    static constexpr uint64_t retryDelay = 3 * second;
    static constexpr uint64_t quickRetryDelay = 1 * second;
    static constexpr uint64_t pictureTimeout = 10 * second;
    // The picture must have turned live longer ago than this before failures_ returns to 0.
    static constexpr uint64_t liveResetsFailures = 10 * second;
    static constexpr uint64_t listenerTimeout = 5 * second;
    static constexpr uint64_t routeMoveGrace = 5 * second;
    static constexpr uint64_t routeMoveWindow = 60 * second;
    static constexpr int64_t maxFailures = 2;  // gives up above this
    static constexpr int64_t maxSide = 8192;

    // Where the current attempt stands. The usual path is waiting, requested, accepted, then retry
    // and waiting again after a stop. idle goes with the mode being off; waiting means it is on
    // but no request is open, for instance because there is no usable link.
    struct Phase {
        enum class Case : uint8_t { requested, accepted, retry, idle, waiting };
        Case which = Case::idle;
        uint32_t session = 0;  // requested, accepted
        uint64_t at = 0;       // requested: sent at; retry: when to try again
        bool operator==(const Phase&) const = default;
    };

    struct Send {
        DisplayRequest request;
        bool operator==(const Send&) const = default;
    };
    // Prepare the video receiver to accept exactly this session's channel on this route.
    struct Expect {
        // The same session and proofs as in the Send that follows.
        uint32_t session = 0;
        VideoProofs proofs;
        DisplayRoute route = DisplayRoute::none;
        bool operator==(const Expect&) const = default;
    };
    // Display mode gave up and switched itself off.
    struct FallBack {
        DisplayStopReason reason = DisplayStopReason::none;
        bool operator==(const FallBack&) const = default;
    };
    // The chosen source no longer exists; the choice was reset.
    struct SourceGone {
        // The choice that was lost, not the main display that replaces it.
        DisplaySource source;
        DisplayStopReason reason = DisplayStopReason::none;
        bool operator==(const SourceGone&) const = default;
    };
    // Can arrive when no video is running, for example on switching off during a retry, so
    // carrying it out twice must do no harm.
    struct StopVideo {
        bool operator==(const StopVideo&) const = default;
    };
    using Effect = std::variant<Send, Expect, FallBack, SourceGone, StopVideo>;
    using Effects = std::vector<Effect>;

    // makeProofs is called once per request, so it must not be empty: calling an empty
    // std::function throws.
    DisplayModeCore(PixelSize maxSize, VideoCodecKind codec,
                    std::function<VideoProofs()> makeProofs = VideoProofs::random);

    Effects setWantsDisplay(bool on, uint64_t now);
    Effects setRoute(DisplayRoute route, bool listenerReady, uint64_t now);
    Effects setSource(DisplaySource source, DisplayCrop crop, DisplayQuality quality, bool hiDPI,
                      uint64_t now);
    // Takes effect with the next request; a running session is not restarted.
    void setMaxSize(PixelSize size);
    void setMacAway(std::optional<DisplayStopReason> reason);
    Effects handleReply(const DisplayReply& reply, uint64_t now);
    Effects videoFailed(uint32_t session, uint64_t now);
    // Reports made before the session is accepted are dropped, so a live picture has to be
    // reported again afterwards for the scene to change.
    void updatePicture(bool live, uint64_t now);
    Effects tick(uint64_t now);

    bool wantsDisplay() const { return wantsDisplay_; }
    DisplayRoute route() const { return route_; }
    bool listenerReady() const { return listenerReady_; }
    const DisplayScene& scene() const { return scene_; }
    std::optional<PointSize> display() const { return display_; }
    // Keeps the last number after its session has ended, and is 0 before the first request;
    // phase() tells whether a session is open.
    uint32_t session() const { return session_; }
    std::optional<DisplayStopReason> lastFallback() const { return lastFallback_; }
    const DisplaySource& source() const { return source_; }
    const DisplayCrop& crop() const { return crop_; }
    DisplayQuality quality() const { return quality_; }
    bool hiDPI() const { return hiDPI_; }
    std::optional<DisplaySource> shownSource() const { return shownSource_; }
    std::optional<DisplayStopReason> macAway() const { return macAway_; }
    std::optional<PixelSize> native() const { return native_; }
    const Phase& phase() const { return phase_; }
    int64_t unanswered() const { return unanswered_; }
    int64_t failures() const { return failures_; }
    PixelSize maxSize() const { return maxSize_; }

private:
    void sendRequest(uint64_t now, Effects& effects);
    void giveUp(DisplayStopReason reason, Effects& effects);
    void reconcile(uint64_t now, Effects& effects);
    void handleStopped(DisplayStopReason reason, uint64_t now, Effects& effects);
    void sendStop(Effects& effects) const;
    DisplayScene waitingScene() const;
    bool isRequestedOrAccepted() const;
    bool churning(uint64_t now) const;
    void resetShown();

    // Set by the app, but also cleared by giveUp, so it can turn false without a call to
    // setWantsDisplay.
    bool wantsDisplay_ = false;
    DisplayRoute route_ = DisplayRoute::none;
    bool listenerReady_ = false;
    DisplayScene scene_ = DisplayScene::of(DisplayScene::Case::off);
    // This, shownSource_ and native_ come from the Mac's replies. They survive retries and route
    // changes and are cleared when the mode goes off.
    std::optional<PointSize> display_;
    uint32_t session_ = 0;
    std::optional<DisplayStopReason> lastFallback_;
    DisplaySource source_ = DisplaySource::mainDisplay();
    DisplayCrop crop_ = DisplayCrop::full();
    DisplayQuality quality_ = DisplayQuality::drawing;
    bool hiDPI_ = false;
    std::optional<DisplaySource> shownSource_;
    std::optional<DisplayStopReason> macAway_;
    std::optional<PixelSize> native_;
    Phase phase_;
    uint32_t nextSession_ = 0;
    // Silent requests in a row; a matching reply, a new route or a restart for a new source sets
    // it back to 0.
    int64_t unanswered_ = 0;
    // Stream failures and listener time-outs share this count, so a mix of both can use up the
    // tries.
    int64_t failures_ = 0;
    // This and the two clocks below hold a start time; empty means that clock is not running.
    std::optional<uint64_t> liveSince_;
    std::optional<uint64_t> listenerWaitSince_;
    std::optional<uint64_t> pictureWaitSince_;
    // Stays true once set, and is set even while the mode is off.
    bool hadLink_ = false;
    // The last route change while the mode was on, loss of the link included.
    std::optional<uint64_t> routeMovedAt_;
    std::vector<uint64_t> recentMoves_;  // at most 3
    // Already passed through fitted, so the sides are even and at most 8,192 unless one was zero
    // or negative.
    PixelSize maxSize_;
    VideoCodecKind codec_;
    std::function<VideoProofs()> makeProofs_;
};

}  // namespace vellox::display
