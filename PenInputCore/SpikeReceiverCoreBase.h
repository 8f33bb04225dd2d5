#pragma once

#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/DisplayRect.h"
#include "PenInputCore/ScrollOutput.h"
#include "PenInputCore/SpikeCommand.h"
#include "PenInputCore/SpikeLaunchLimiter.h"
#include "PenInputCore/SpikePenOutput.h"
#include "PenInputCore/SpikeReceiverLimits.h"
#include "PenInputCore/SyntheticOutput.h"
#include "PenInputCore/TabletEventSink.h"
#include "PenInputCore/TextTyper.h"
#include "PenInputCore/TypingStroke.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MappingPlacement.h"
#include "TabletMapping/MappingSettings.h"
#include "TabletProtocol/KeyChord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vellox::probe {

using protocol::KeyChord;

// The part of the receiver core that does not depend on how endpoints are named: limits, the
// event sink, the pen, key, scroll and typing outputs, the allowed lists, the display and mapping
// state, the rate limiters and the counters, with the steps on them that need no endpoint.
// SpikeReceiverCore adds the endpoints on top. Lives on the receiver queue.
class SpikeReceiverCoreBase {
public:
    // Every counter only grows; an addition that would overflow ends the process.
    struct Stats {
        int64_t received = 0;
        int64_t malformed = 0;
        int64_t stale = 0;
        int64_t ignoredOtherController = 0;
        int64_t ignoredPaused = 0;
        int64_t posted = 0;
        int64_t postFailures = 0;
        int64_t sessions = 0;
        int64_t launches = 0;
        int64_t launchesRefused = 0;
        int64_t peerInfos = 0;
        int64_t catalogsSent = 0;
        int64_t mappings = 0;
        int64_t mappingsRefused = 0;
        int64_t mappingReplies = 0;
        int64_t keyActions = 0;
        int64_t keyActionsRefused = 0;
        int64_t shortcuts = 0;
        int64_t appKeyEdits = 0;
        int64_t appKeyEditsRefused = 0;
        int64_t pickerRequests = 0;
        int64_t pickerRequestsRefused = 0;
        int64_t texts = 0;
        int64_t textsRefused = 0;
        int64_t typedStrokes = 0;
        int64_t textsInterrupted = 0;
        int64_t frontAppWatches = 0;
        int64_t frontAppWatchesRefused = 0;
        int64_t frontAppReports = 0;
        int64_t awayWatches = 0;
        int64_t awayNotices = 0;
        int64_t scrolls = 0;
        int64_t scrollsRefused = 0;
        int64_t scrollEvents = 0;

        bool operator==(const Stats&) const = default;
    };

    // Why a payload was not acted on.
    enum class IgnoreReason : uint8_t {
        malformed,
        untracked,
        otherController,
        invalidSample,
        stale,
        inputPaused,
        launchNotFromController,
        launchRateLimited,
        launchNotAllowed,
        mappingNotFromController,
        keyNotFromController,
        keyRateLimited,
        secondaryClickWhileTouching,
        secondaryClickNowhere,
        shortcutNotAllowed,
        chordNotAllowed,
        appKeysNotFromController,
        appKeysRateLimited,
        appKeyEditRateLimited,
        frontAppNotFromController,
        scrollOutOfOrder,
        scrollRateLimited,
        scrollNowhere,
    };

    // The case name, such as "keyRateLimited", for log lines.
    static std::string_view rawValue(IgnoreReason reason);

    // One paced typing step: strokes typed, when the next step is due (nothing when nothing is
    // left), and the stroke whose post failed.
    struct TypingStep {
        int64_t posted = 0;
        std::optional<uint64_t> nextAt;
        std::optional<TypingStroke> failed;
        bool operator==(const TypingStep&) const = default;
    };

    // One momentum step and when the next one is due (nothing outside momentum).
    struct MomentumStep {
        ScrollOutput::Outcome outcome;
        std::optional<uint64_t> nextAt;
        bool operator==(const MomentumStep&) const = default;
    };

    // Replaces the apps an iPad may open with those of valid bundle-id format; others are
    // dropped without a word.
    void setAllowedApps(const std::unordered_set<std::string>& apps);
    // Keeps the chords of a plain key (below 128, not a modifier key) with known modifier bits
    // that are not reserved by the system.
    void setAllowedChords(const std::unordered_set<KeyChord>& chords);
    // Keeps the names that are valid shortcut names.
    void setAllowedShortcuts(const std::unordered_set<std::string>& names);
    void setNaturalScrolling(bool natural) { scroll_.natural = natural; }

    // Display mode maps the pen onto this screen rectangle, or stops doing so; false when it is
    // the one already set. A running scroll gesture is ended first.
    bool setDisplayTarget(std::optional<mapping::MapRect> target);

    // Puts the config's mapping (or the standard one) into force, over all displays when they
    // are known and onto the Display-mode target when one is set. Staged while the pen touches.
    void applyMapping(std::optional<framing::MappingConfig> config);
    // What the mapping in force (or staged) covers on screen; nothing when the size is outside
    // what the reply can carry.
    std::optional<framing::MappingTarget> mappingTarget() const;

    // The chord last refused that the user could allow, once.
    std::optional<KeyChord> takeRefusedChord();

    // Where the pen mapper would put the packet now; changes nothing.
    ScreenPoint mappedPoint(const SpikePacket& packet) const;

    // The scroll output's momentum step, driven by the receiver's timer. With input disabled the
    // gesture ends instead.
    MomentumStep stepScrollMomentum(uint64_t now);

    // The pen may be down or in proximity, a synthetic key, modifier or button may be down, or a
    // scroll runs.
    bool outputMayBeHeld() const;
    // Typing now would mix with held input: a synthetic hold, the pen in contact, or a physical
    // command, option, control or function key (shift is fine).
    bool heldInputBlocksTyping() const;

    const SpikeReceiverLimits& limits() const { return limits_; }
    const Stats& stats() const { return stats_; }
    bool inputEnabled() const { return inputEnabled_; }
    uint32_t catalogRevision() const { return catalogRevision_; }
    const mapping::MappingPlacement& placement() const { return placement_; }
    const std::optional<mapping::MapRect>& displayTarget() const { return displayTarget_; }
    const std::optional<mapping::MapRect>& allDisplays() const { return allDisplays_; }
    const std::optional<framing::MappingConfig>& appliedConfig() const { return appliedConfig_; }
    // The staged settings while a change waits for the pen, else those in force.
    const mapping::MappingSettings& mappingSettings() const;
    const std::unordered_set<std::string>& allowedApps() const { return allowedApps_; }
    const std::unordered_set<KeyChord>& allowedChords() const { return allowedChords_; }
    const std::unordered_set<std::string>& allowedShortcuts() const { return allowedShortcuts_; }
    const framing::FrontApp& frontApp() const { return frontApp_; }
    const SpikePenOutput& pen() const { return pen_; }
    const SyntheticOutput& keys() const { return keys_; }
    const ScrollOutput& scroll() const { return scroll_; }
    const TextTyper& typer() const { return typer_; }
    TabletEventSink& sink() const { return *sink_; }

protected:
    SpikeReceiverCoreBase(const SpikeReceiverLimits& limits, std::shared_ptr<TabletEventSink> sink,
                          const std::unordered_set<std::string>& allowedApps,
                          const DisplayRect& display);

    void count(int64_t Stats::*counter, int64_t by = 1);

    // The mapping settings a display change calls for, or nothing when the change leaves the pen
    // output as it is. Stores the new union of all displays.
    std::optional<mapping::MappingSettings>
    settingsForDisplays(const DisplayRect& main, std::optional<mapping::MapRect> all);
    // A fresh pen output on the display: the pen starts over out of proximity.
    void rebuildPen(const DisplayRect& main, const mapping::MappingSettings& settings);

    // Lifts the pen, every synthetic key and any scroll, counting what was posted.
    SpikePenOutput::Release releaseOutputs();
    // Ends a scroll gesture, counting its events; the number posted.
    int64_t endScroll();

    // The checks of a key command (not open app, not run shortcut) after the sender and the
    // input switch passed; the secondary click's sample is filled in when it passes.
    std::optional<IgnoreReason> checkKeyCommand(const SpikeCommand::Command& command, uint64_t now,
                                                std::optional<PenSample>& clickSample);
    // Hands a checked key command to the synthetic output.
    SyntheticOutput::Outcome postKeyCommand(const SpikeCommand::Command& command,
                                            const std::optional<PenSample>& clickSample,
                                            uint64_t now);

    // Where a scroll gesture lands: on the Display-mode target, at the pen's last sample when the
    // sender holds the pen and it is near, else at the pointer.
    std::optional<ScreenPoint> scrollLanding(const framing::ScrollGesture& gesture,
                                             bool startsSession) const;
    // The points per surface unit of a gesture: the Display-mode target, else the sender's
    // surface, else the size of the mapping target.
    std::optional<ScrollOutput::Scale>
    scrollScale(const std::optional<mapping::MapSize>& senderSurface) const;
    static IgnoreReason ignoreReason(ScrollOutput::Refusal refusal);

    // The rectangle the pen is clamped into: the mapper's bounds, else its display, else the
    // output's display.
    DisplayRect penClampRect() const;

    SpikeReceiverLimits limits_;
    std::shared_ptr<TabletEventSink> sink_;
    SpikePenOutput pen_;
    SyntheticOutput keys_;
    ScrollOutput scroll_;
    SpikeLaunchLimiter keyLimiter_;
    std::unordered_set<KeyChord> allowedChords_;
    std::optional<KeyChord> refusedChord_;
    std::unordered_set<std::string> allowedShortcuts_;
    SpikeLaunchLimiter launchLimiter_;
    SpikeLaunchLimiter catalogLimiter_;
    SpikeLaunchLimiter mappingReplyLimiter_;
    SpikeLaunchLimiter appKeyEditLimiter_;
    SpikeLaunchLimiter appListLimiter_;
    SpikeLaunchLimiter appIconLimiter_;
    TextTyper typer_;
    SpikeLaunchLimiter frontAppReplyLimiter_;
    framing::FrontApp frontApp_;
    Stats stats_;
    std::unordered_set<std::string> allowedApps_;
    bool inputEnabled_ = true;
    uint32_t catalogRevision_ = 0;
    std::optional<mapping::MapRect> allDisplays_;
    mapping::MappingPlacement placement_ = mapping::MappingPlacement::standard;
    std::optional<mapping::MapRect> displayTarget_;
    std::optional<framing::MappingConfig> appliedConfig_;
};

}  // namespace vellox::probe
