#pragma once

#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/DisplayRect.h"
#include "PenInputCore/HeldInput.h"
#include "PenInputCore/OutputOwnership.h"
#include "PenInputCore/SpikeTranslator.h"
#include "PenInputCore/SyntheticOutput.h"
#include "PenInputCore/TabletEventSink.h"
#include "TabletMapping/MappingSettings.h"
#include "TabletMapping/PenMapper.h"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vellox::probe {

// Turns the controlling iPad's pen packets into posted tablet events on the mapped display area,
// and takes back whatever it may have left pressed or in proximity: its ownership record raises
// a flag before a down or proximity enter is posted and lowers it only after the matching up or
// exit posted, so a release after a failure, a takeover or a quiet spell always lifts what may
// be stuck. A plain value; the sink is passed into every call that posts, and the caller passes
// the time.
struct SpikePenOutput {
    DisplayRect display;  // the main display; the frame of the absolute sample
    SpikeTranslator translator;
    OutputOwnership ownership;
    mapping::PenMapper mapper;
    uint64_t lastAcceptedNanos = 0;        // the last packet that was not stale
    std::optional<PenSample> lastPressed;  // the last sample posted with a down or drag
    std::optional<PenSample> lastSample;   // the last mapped sample

    struct Release {
        std::vector<ProbeAction> posted;
        std::vector<ReleaseFailure> failures;
        SyntheticOutput::Release keys;  // filled in by whoever also releases keys
        int64_t scrollEvents = 0;       // likewise for a scroll release

        int64_t eventCount() const;
        int64_t failureCount() const;
        // What the release tried to lift, posted or not.
        HeldInput liftedInput() const;

        bool operator==(const Release&) const = default;
    };

    // The translator's actions for the packet, and how many events the sink really posted.
    struct Delivered {
        SpikeTranslator::Actions actions;
        int64_t posted = 0;
        bool operator==(const Delivered&) const = default;
    };
    // Posting the action threw; everything was released at once.
    struct PostFailed {
        ProbeAction action;
        Release release;
        bool operator==(const PostFailed&) const = default;
    };
    // No pen sample could be computed from the packet.
    struct Invalid {
        bool operator==(const Invalid&) const = default;
    };
    // The translator found the packet stale.
    struct Stale {
        bool operator==(const Stale&) const = default;
    };
    using Outcome = std::variant<Delivered, PostFailed, Invalid, Stale>;

    SpikePenOutput(DisplayRect display, mapping::MappingSettings settings);

    // The packet's sample on the display, before mapping. Throws
    // protocol::ProtocolValidationError ("x", "y", "tiltX", "tiltY", "location.x", ...).
    static PenSample sample(const SpikePacket& packet, const DisplayRect& display);

    Outcome deliver(const SpikePacket& packet, uint64_t now, TabletEventSink& sink);

    // Takes the pen out of proximity and posts what the ownership says may be held. Never
    // throws; each failed post is listed and its flag stays raised for the next release.
    Release releaseAll(TabletEventSink& sink);
    // releaseAll when something is held and the last accepted packet is strictly more than
    // quietNanos ago.
    std::optional<Release> releaseIfQuiet(uint64_t now, uint64_t quietNanos, TabletEventSink& sink);

    bool holdsOutput() const;

    // In force at once unless the pen touches, then staged until it lifts; true when in force.
    bool setSettings(const mapping::MappingSettings& settings);

    // The neutral-point step after every packet and release: out of proximity the next mouse
    // sample starts from the system pointer, and staged settings come into force once the pen
    // does not touch.
    void settle();

    void forgetSequence() { translator.forgetSequence(); }

    bool operator==(const SpikePenOutput&) const = default;

private:
    // `start`: where the system pointer was read for a mouse-mode stroke's start.
    PenSample mappedSample(const SpikePacket& packet, const PenSample& absolute, uint64_t now,
                           TabletEventSink& sink, std::optional<ScreenPoint> start);
};

}  // namespace vellox::probe
