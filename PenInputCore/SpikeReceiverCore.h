#pragma once

#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TypeText.h"
#include "Platform/LoginSession.h"
#include "Platform/Unicode.h"
#include "PenInputCore/KeyOutcomeLine.h"
#include "PenInputCore/SpikeControllerArbiter.h"
#include "PenInputCore/SpikeReceiverCoreBase.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace vellox::probe {

// The Mac's pen input core: everything it decides about the iPads that talk to it. Every payload
// an iPad sends, on either route, goes through handleDatagram and gets exactly one result; the
// core tracks endpoints through the controller arbiter, drives the pen, key, scroll and typing
// outputs through its event sink, keeps each endpoint's peer info and mapping config, and counts
// everything in Stats. It sends nothing, owns no timer and reads no clock: the receiver passes
// the monotonic time into each call and performs what the results ask for. It never throws.
//
// ID names an endpoint; it needs copying and equality only. Lives on the receiver queue.
template <typename ID> class SpikeReceiverCore : public SpikeReceiverCoreBase {
public:
    using Arbiter = SpikeControllerArbiter<ID>;
    using Release = SpikePenOutput::Release;

    // A pen session that a packet or gesture started: the previous controller (possibly the
    // sender itself, or nobody) and what was released on the way in.
    struct NewSession {
        std::optional<ID> replacing;
        Release release;
        bool operator==(const NewSession&) const = default;
    };

    // The cases of a datagram's result.
    struct Pen {
        SpikePenOutput::Outcome outcome;
        std::optional<NewSession> newSession;
        bool operator==(const Pen&) const = default;
    };
    // A refusal. A scroll gesture refused only after it started a new pen session still reports
    // that session, so that the controller change and its release are not lost.
    struct Ignored {
        IgnoreReason reason;
        std::optional<NewSession> newSession;
        bool operator==(const Ignored&) const = default;
    };
    struct Launch {
        std::string bundleID;
        bool operator==(const Launch&) const = default;
    };
    struct PeerInfo {
        framing::PeerInfo info;
        bool sendCatalog = false;
        bool operator==(const PeerInfo&) const = default;
    };
    struct Mapping {
        framing::MappingConfig config;
        std::optional<framing::MappingTarget> reply;
        bool operator==(const Mapping&) const = default;
    };
    struct Key {
        SyntheticOutput::Outcome outcome;
        std::optional<Release> handover;  // the previous key owner's keys, released first
        bool operator==(const Key&) const = default;
    };
    struct RunShortcut {
        std::string name;
        bool operator==(const RunShortcut&) const = default;
    };
    struct AppKeyEdit {
        framing::AppKeyEdit edit;
        bool operator==(const AppKeyEdit&) const = default;
    };
    struct AppPicker {
        framing::AppPickerRequest request;
        bool operator==(const AppPicker&) const = default;
    };
    struct FrontAppWatch {
        bool on = false;
        std::optional<framing::FrontApp> reply;
        bool operator==(const FrontAppWatch&) const = default;
    };
    struct TypeText {
        framing::TypeTextResult reply;
        int64_t characters = 0;  // extended grapheme clusters of an accepted text
        bool operator==(const TypeText&) const = default;
    };
    struct Scroll {
        ScrollOutput::Outcome outcome;
        std::optional<NewSession> newSession;
        bool operator==(const Scroll&) const = default;
    };
    struct AwayWatch {
        bool operator==(const AwayWatch&) const = default;
    };
    using DatagramResult =
        std::variant<Pen, Ignored, Launch, PeerInfo, Mapping, Key, RunShortcut, AppKeyEdit,
                     AppPicker, FrontAppWatch, TypeText, Scroll, AwayWatch>;

    // What housekeeping did: the endpoints evicted for silence, in table order, and what it
    // released.
    struct Tick {
        std::vector<ID> evicted;
        std::optional<Release> release;
        bool operator==(const Tick&) const = default;
    };

    // Texts of one endpoint that will not be typed; each id is owed a TypeTextResult of outcome
    // interrupted.
    struct TypingInterruption {
        ID owner;
        std::vector<uint16_t> ids;
        bool operator==(const TypingInterruption&) const = default;
    };

    // Input starts enabled; the receiver disables it at once until its input gate opens.
    SpikeReceiverCore(const SpikeReceiverLimits& limits, std::shared_ptr<TabletEventSink> sink,
                      const std::unordered_set<std::string>& allowedApps,
                      const DisplayRect& display)
        : SpikeReceiverCoreBase(limits, std::move(sink), allowedApps, display), arbiter_(limits) {}

    // --- Configuration

    // Disabling input cuts queued texts short and releases whatever may be held.
    std::optional<Release> setInputEnabled(bool enabled);
    // The main display and the union of all displays (nothing keeps the stored union). A change
    // that moves the mapping releases what may be held and starts the pen over.
    std::optional<Release> setDisplays(const DisplayRect& main,
                                       std::optional<mapping::MapRect> all);
    // Publishes a catalog revision (0: none); the endpoints to send it to.
    std::vector<ID> publishCatalog(uint32_t revision, uint64_t now);
    // Whether the endpoint may be sent the catalog now; counts the send.
    bool allowCatalogRequest(const ID& from, uint64_t now);
    // A new front app; the watchers to tell, that may control now.
    std::vector<ID> setFrontApp(std::optional<std::string> bundleID, uint64_t now);
    // The watchers to tell that the Mac went away.
    std::vector<ID> awayNoticeRecipients();
    // The peer info of the controller, if it sent one.
    std::optional<framing::PeerInfo> controllerPeerInfo() const;

    // --- Datagrams

    DatagramResult handleDatagram(std::span<const uint8_t> bytes, const ID& from, uint64_t now);

    // What the key log line needs of a result: a refusal's reason or the key outcome; nothing
    // for other results.
    static std::optional<KeyOutcome> keyOutcome(const DatagramResult& result);

    // The packet, when the core would deliver it now; changes nothing. Lets the receiver test a
    // stroke in Display mode before it is posted.
    std::optional<SpikePacket> acceptablePenPacket(std::span<const uint8_t> bytes, const ID& from,
                                                   uint64_t now) const;
    // Where a scroll gesture that begins would land; changes nothing.
    std::optional<ScreenPoint> scrollBeginLocation(std::span<const uint8_t> bytes, const ID& from,
                                                   uint64_t now) const;

    // --- Endpoints and housekeeping

    typename Arbiter::Admission admit(const ID& id, uint64_t now, SpikeLinkRoute route);
    // The iPad that holds the pen now sends from another endpoint: true when the pen was given
    // up, so that the next packet from the new endpoint starts a session there.
    bool movePen(const ID& from, const ID& to, uint32_t sequence);
    // A link closed: the endpoint is forgotten, and what it may have left held is released.
    std::optional<Release> endpointGone(const ID& id);
    // Drops queued texts (recording their interruption) and releases every output.
    Release releaseAll();
    // Called every 100 ms: evicts silent Wi-Fi endpoints and releases a pen, keys or a scroll
    // nobody refreshes.
    Tick tick(uint64_t now);
    // Types the next few strokes while the session lets it; an absent lock state counts as
    // locked, an absent console state as on the console.
    TypingStep stepTyping(uint64_t now, const platform::LoginSessionState& session);
    // Every pending interruption, oldest first, and forgets them.
    std::vector<TypingInterruption> takeTypingInterruptions();
    // The oldest pending interruption alone; call until nothing is left.
    std::optional<TypingInterruption> takeTypingInterruption();
    // Cuts every queued text short, recording the interruption for the typing owner.
    void interruptTyping();

    // --- Read access

    const Arbiter& arbiter() const { return arbiter_; }
    const std::optional<ID>& keysOwner() const { return keysOwner_; }
    const std::optional<ID>& typingOwner() const { return typingOwner_; }
    const std::vector<TypingInterruption>& pendingInterruptions() const {
        return typingInterruptions_;
    }
    const std::vector<ID>& frontAppWatchers() const { return frontAppWatchers_; }
    const std::vector<ID>& awayWatchers() const { return awayWatchers_; }
    std::optional<framing::PeerInfo> peerInfo(const ID& id) const;
    std::optional<framing::MappingConfig> mappingConfig(const ID& id) const;

private:
    template <typename Value> using Table = std::vector<std::pair<ID, Value>>;

    template <typename Value> static Value* lookup(Table<Value>& table, const ID& id) {
        for (auto& entry : table) {
            if (entry.first == id) return &entry.second;
        }
        return nullptr;
    }
    template <typename Value> static const Value* lookup(const Table<Value>& table, const ID& id) {
        for (const auto& entry : table) {
            if (entry.first == id) return &entry.second;
        }
        return nullptr;
    }
    template <typename Value> static void store(Table<Value>& table, const ID& id, Value value) {
        if (Value* stored = lookup(table, id)) {
            *stored = std::move(value);
        } else {
            table.emplace_back(id, std::move(value));
        }
    }
    template <typename Value> static void erase(Table<Value>& table, const ID& id) {
        std::erase_if(table, [&](const auto& entry) { return entry.first == id; });
    }
    static bool contains(const std::vector<ID>& ids, const ID& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    static void insert(std::vector<ID>& ids, const ID& id) {
        if (!contains(ids, id)) ids.push_back(id);
    }
    static void remove(std::vector<ID>& ids, const ID& id) { std::erase(ids, id); }

    bool isTracked(const ID& id) const { return contains(arbiter_.endpoints(), id); }
    // Peer info, mapping config and watches of an endpoint that left.
    void forget(const ID& id);
    void recordInterruption(const ID& owner, const std::vector<uint16_t>& ids);

    DatagramResult ignore(IgnoreReason reason, int64_t Stats::*counter) {
        count(counter);
        return Ignored{reason, std::nullopt};
    }

    DatagramResult handlePeerInfo(std::span<const uint8_t> bytes, const ID& from, uint64_t now);
    DatagramResult handleAppKeyEdit(std::span<const uint8_t> bytes, const ID& from, uint64_t now);
    DatagramResult handlePicker(std::span<const uint8_t> bytes, const ID& from, uint64_t now);
    DatagramResult handleTypeText(std::span<const uint8_t> bytes, const ID& from, uint64_t now);
    DatagramResult handleFrontAppWatch(std::span<const uint8_t> bytes, const ID& from,
                                       uint64_t now);
    DatagramResult handleAwayWatch(std::span<const uint8_t> bytes, const ID& from, uint64_t now);
    DatagramResult handleMappingConfig(std::span<const uint8_t> bytes, const ID& from,
                                       uint64_t now);
    DatagramResult handleCommand(std::span<const uint8_t> bytes, const ID& from, uint64_t now);
    DatagramResult handleScroll(std::span<const uint8_t> bytes, const ID& from, uint64_t now);
    DatagramResult handlePen(std::span<const uint8_t> bytes, const ID& from, uint64_t now);

    // Clears what the previous controller left behind for the new one.
    NewSession startSession(const ID& sender, std::optional<ID> replacing);
    std::optional<mapping::MapSize> storedSurface(const ID& id) const;

    Arbiter arbiter_;
    std::optional<ID> keysOwner_;
    std::optional<ID> typingOwner_;
    std::vector<TypingInterruption> typingInterruptions_;  // oldest first, one per owner
    std::vector<ID> frontAppWatchers_;
    std::vector<ID> awayWatchers_;
    Table<framing::PeerInfo> peers_;
    Table<framing::MappingConfig> mappings_;
};

// ---------------------------------------------------------------------------------------------
// Configuration

template <typename ID>
auto SpikeReceiverCore<ID>::setInputEnabled(bool enabled) -> std::optional<Release> {
    inputEnabled_ = enabled;
    if (enabled) return std::nullopt;
    interruptTyping();
    if (!outputMayBeHeld()) return std::nullopt;
    return releaseAll();
}

template <typename ID>
auto SpikeReceiverCore<ID>::setDisplays(const DisplayRect& main,
                                        std::optional<mapping::MapRect> all)
    -> std::optional<Release> {
    const std::optional<mapping::MappingSettings> settings = settingsForDisplays(main, all);
    if (!settings) return std::nullopt;
    std::optional<Release> release;
    if (outputMayBeHeld()) release = releaseAll();
    rebuildPen(main, *settings);
    return release;
}

template <typename ID>
std::vector<ID> SpikeReceiverCore<ID>::publishCatalog(uint32_t revision, uint64_t now) {
    catalogRevision_ = revision;
    std::vector<ID> selected;
    if (revision == 0) return selected;
    for (auto& [id, info] : peers_) {
        if (info.knownCatalogRevision != revision && arbiter_.mayControl(id, now)) {
            info.knownCatalogRevision = revision;
            selected.push_back(id);
        }
    }
    count(&Stats::catalogsSent, static_cast<int64_t>(selected.size()));
    return selected;
}

template <typename ID>
bool SpikeReceiverCore<ID>::allowCatalogRequest(const ID& from, uint64_t now) {
    if (catalogRevision_ == 0 || !lookup(peers_, from) || !arbiter_.mayControl(from, now) ||
        !catalogLimiter_.allow(now)) {
        return false;
    }
    count(&Stats::catalogsSent);
    return true;
}

template <typename ID>
std::vector<ID> SpikeReceiverCore<ID>::setFrontApp(std::optional<std::string> bundleID,
                                                   uint64_t now) {
    std::vector<ID> told;
    if (bundleID == frontApp_.bundleID()) return told;
    frontApp_ = framing::FrontApp(std::move(bundleID));
    for (const ID& id : frontAppWatchers_) {
        if (arbiter_.mayControl(id, now)) told.push_back(id);
    }
    count(&Stats::frontAppReports, static_cast<int64_t>(told.size()));
    return told;
}

template <typename ID> std::vector<ID> SpikeReceiverCore<ID>::awayNoticeRecipients() {
    count(&Stats::awayNotices, static_cast<int64_t>(awayWatchers_.size()));
    return awayWatchers_;
}

template <typename ID>
std::optional<framing::PeerInfo> SpikeReceiverCore<ID>::controllerPeerInfo() const {
    if (!arbiter_.active()) return std::nullopt;
    return peerInfo(*arbiter_.active());
}

template <typename ID>
std::optional<framing::PeerInfo> SpikeReceiverCore<ID>::peerInfo(const ID& id) const {
    const framing::PeerInfo* info = lookup(peers_, id);
    return info ? std::optional(*info) : std::nullopt;
}

template <typename ID>
std::optional<framing::MappingConfig> SpikeReceiverCore<ID>::mappingConfig(const ID& id) const {
    const framing::MappingConfig* config = lookup(mappings_, id);
    return config ? std::optional(*config) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Datagram dispatch and link messages

template <typename ID>
auto SpikeReceiverCore<ID>::handleDatagram(std::span<const uint8_t> bytes, const ID& from,
                                           uint64_t now) -> DatagramResult {
    count(&Stats::received);
    // The first kind whose magic matches takes the payload, even when its body is broken.
    if (framing::PeerInfo::matches(bytes)) return handlePeerInfo(bytes, from, now);
    if (framing::AppKeyEdit::matches(bytes)) return handleAppKeyEdit(bytes, from, now);
    if (framing::AppPickerRequest::matches(bytes)) return handlePicker(bytes, from, now);
    if (framing::TypeText::matches(bytes)) return handleTypeText(bytes, from, now);
    if (framing::FrontAppWatch::matches(bytes)) return handleFrontAppWatch(bytes, from, now);
    if (framing::MacAwayWatch::matches(bytes)) return handleAwayWatch(bytes, from, now);
    if (framing::MappingConfig::matches(bytes)) return handleMappingConfig(bytes, from, now);
    if (SpikeCommand::matches(bytes)) return handleCommand(bytes, from, now);
    if (framing::ScrollGesture::matches(bytes)) return handleScroll(bytes, from, now);
    return handlePen(bytes, from, now);
}

template <typename ID>
std::optional<KeyOutcome> SpikeReceiverCore<ID>::keyOutcome(const DatagramResult& result) {
    if (const auto* ignored = std::get_if<Ignored>(&result)) {
        return KeyOutcome{KeyOutcome::Refused{std::string(rawValue(ignored->reason))}};
    }
    if (const auto* key = std::get_if<Key>(&result)) {
        return KeyOutcome{KeyOutcome::Handled{key->outcome, key->handover}};
    }
    return std::nullopt;
}

template <typename ID>
auto SpikeReceiverCore<ID>::handlePeerInfo(std::span<const uint8_t> bytes, const ID& from,
                                           uint64_t now) -> DatagramResult {
    std::optional<framing::PeerInfo> info = framing::PeerInfo::decode(bytes);
    if (!info) return ignore(IgnoreReason::malformed, &Stats::malformed);
    // Peer infos have no refusal counter of their own.
    if (!arbiter_.touch(from, now)) return ignore(IgnoreReason::untracked, &Stats::malformed);
    count(&Stats::peerInfos);
    store(peers_, from, *info);
    const bool sendCatalog = catalogRevision_ != 0 &&
                             info->knownCatalogRevision != catalogRevision_ &&
                             arbiter_.mayControl(from, now) && catalogLimiter_.allow(now);
    if (sendCatalog) {
        count(&Stats::catalogsSent);
        // The next publication need not count this endpoint again.
        lookup(peers_, from)->knownCatalogRevision = catalogRevision_;
    }
    return PeerInfo{std::move(*info), sendCatalog};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handleAppKeyEdit(std::span<const uint8_t> bytes, const ID& from,
                                             uint64_t now) -> DatagramResult {
    std::optional<framing::AppKeyEdit> edit = framing::AppKeyEdit::decode(bytes);
    if (!edit) return ignore(IgnoreReason::malformed, &Stats::malformed);
    if (!arbiter_.touch(from, now) || !arbiter_.mayControl(from, now)) {
        return ignore(IgnoreReason::appKeysNotFromController, &Stats::appKeyEditsRefused);
    }
    if (!inputEnabled_) return ignore(IgnoreReason::inputPaused, &Stats::appKeyEditsRefused);
    if (!appKeyEditLimiter_.allow(now)) {
        return ignore(IgnoreReason::appKeyEditRateLimited, &Stats::appKeyEditsRefused);
    }
    count(&Stats::appKeyEdits);
    return AppKeyEdit{std::move(*edit)};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handlePicker(std::span<const uint8_t> bytes, const ID& from,
                                         uint64_t now) -> DatagramResult {
    std::optional<framing::AppPickerRequest> request = framing::AppPickerRequest::decode(bytes);
    if (!request) return ignore(IgnoreReason::malformed, &Stats::malformed);
    if (!arbiter_.touch(from, now) || !arbiter_.mayControl(from, now)) {
        return ignore(IgnoreReason::appKeysNotFromController, &Stats::pickerRequestsRefused);
    }
    SpikeLaunchLimiter& limiter = request->isInstalledApps() ? appListLimiter_ : appIconLimiter_;
    if (!limiter.allow(now)) {
        return ignore(IgnoreReason::appKeysRateLimited, &Stats::pickerRequestsRefused);
    }
    count(&Stats::pickerRequests);
    return AppPicker{std::move(*request)};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handleTypeText(std::span<const uint8_t> bytes, const ID& from,
                                           uint64_t now) -> DatagramResult {
    using Outcome = framing::TypeTextResult::Outcome;
    std::optional<framing::TypeText> text = framing::TypeText::decode(bytes);
    if (!text) return ignore(IgnoreReason::malformed, &Stats::malformed);
    if (!arbiter_.touch(from, now)) return ignore(IgnoreReason::untracked, &Stats::malformed);

    std::optional<Outcome> refusal;
    if (!arbiter_.mayControl(from, now)) {
        refusal = Outcome::notController;
    } else if (!inputEnabled_) {
        refusal = Outcome::inputOff;
    } else if (heldInputBlocksTyping()) {
        refusal = Outcome::keysHeld;
    } else if (typingOwner_ && !(*typingOwner_ == from) && typer_.isBusy()) {
        refusal = Outcome::busy;
    } else if (auto queued = typer_.enqueue(text->id(), text->text(), text->returnAfter(), now)) {
        refusal = *queued == TextTyper::Refusal::rateLimited ? Outcome::rateLimited : Outcome::busy;
    }
    if (refusal) {
        count(&Stats::textsRefused);
        return TypeText{framing::TypeTextResult{text->id(), *refusal}, 0};
    }
    typingOwner_ = from;
    count(&Stats::texts);
    const auto characters =
        static_cast<int64_t>(platform::unicode::graphemeClusters(text->text()).size());
    return TypeText{framing::TypeTextResult{text->id(), Outcome::typing}, characters};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handleFrontAppWatch(std::span<const uint8_t> bytes, const ID& from,
                                                uint64_t now) -> DatagramResult {
    std::optional<framing::FrontAppWatch> watch = framing::FrontAppWatch::decode(bytes);
    if (!watch) return ignore(IgnoreReason::malformed, &Stats::malformed);
    if (!arbiter_.touch(from, now) || !arbiter_.mayControl(from, now)) {
        return ignore(IgnoreReason::frontAppNotFromController, &Stats::frontAppWatchesRefused);
    }
    count(&Stats::frontAppWatches);
    std::optional<framing::FrontApp> reply;
    if (watch->on) {
        insert(frontAppWatchers_, from);
        if (frontAppReplyLimiter_.allow(now)) {
            count(&Stats::frontAppReports);
            reply = frontApp_;
        }
    } else {
        remove(frontAppWatchers_, from);
    }
    return FrontAppWatch{watch->on, std::move(reply)};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handleAwayWatch(std::span<const uint8_t> bytes, const ID& from,
                                            uint64_t now) -> DatagramResult {
    if (!framing::MacAwayWatch::decode(bytes)) {
        return ignore(IgnoreReason::malformed, &Stats::malformed);
    }
    if (!arbiter_.touch(from, now)) return ignore(IgnoreReason::untracked, &Stats::malformed);
    count(&Stats::awayWatches);
    insert(awayWatchers_, from);
    return AwayWatch{};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handleMappingConfig(std::span<const uint8_t> bytes, const ID& from,
                                                uint64_t now) -> DatagramResult {
    std::optional<framing::MappingConfig> decoded = framing::MappingConfig::decode(bytes);
    if (!decoded) return ignore(IgnoreReason::malformed, &Stats::malformed);
    if (!arbiter_.touch(from, now)) return ignore(IgnoreReason::untracked, &Stats::malformed);

    // A version-1 config keeps the placement this endpoint sent before.
    framing::MappingConfig config = *decoded;
    if (!config.placement()) {
        if (const framing::MappingConfig* earlier = lookup(mappings_, from)) {
            config = config.replacingPlacement(earlier->placement());
        }
    }
    // Stored either way: it is in force as soon as the endpoint takes the pen over.
    store(mappings_, from, config);
    if (!arbiter_.mayControl(from, now)) {
        return ignore(IgnoreReason::mappingNotFromController, &Stats::mappingsRefused);
    }
    count(&Stats::mappings);
    applyMapping(config);
    std::optional<framing::MappingTarget> reply;
    if (mappingReplyLimiter_.allow(now)) {
        reply = mappingTarget();
        if (reply) count(&Stats::mappingReplies);
    }
    return Mapping{std::move(config), std::move(reply)};
}

// ---------------------------------------------------------------------------------------------
// Command frames

template <typename ID>
auto SpikeReceiverCore<ID>::handleCommand(std::span<const uint8_t> bytes, const ID& from,
                                          uint64_t now) -> DatagramResult {
    std::optional<SpikeCommand> frame = SpikeCommand::decode(bytes);
    if (!frame) return ignore(IgnoreReason::malformed, &Stats::malformed);
    const SpikeCommand::Command& command = frame->command;
    const bool fromController = arbiter_.touch(from, now) && arbiter_.mayControl(from, now);

    if (const auto* open = std::get_if<SpikeCommand::OpenApp>(&command)) {
        if (!fromController) {
            return ignore(IgnoreReason::launchNotFromController, &Stats::launchesRefused);
        }
        if (!inputEnabled_) return ignore(IgnoreReason::inputPaused, &Stats::launchesRefused);
        if (!allowedApps_.contains(open->bundleID)) {
            return ignore(IgnoreReason::launchNotAllowed, &Stats::launchesRefused);
        }
        if (!launchLimiter_.allow(now)) {
            return ignore(IgnoreReason::launchRateLimited, &Stats::launchesRefused);
        }
        count(&Stats::launches);
        return Launch{open->bundleID};
    }

    if (!fromController) {
        return ignore(IgnoreReason::keyNotFromController, &Stats::keyActionsRefused);
    }
    if (!inputEnabled_) return ignore(IgnoreReason::inputPaused, &Stats::keyActionsRefused);

    if (const auto* shortcut = std::get_if<SpikeCommand::RunShortcut>(&command)) {
        if (!allowedShortcuts_.contains(shortcut->name)) {
            return ignore(IgnoreReason::shortcutNotAllowed, &Stats::keyActionsRefused);
        }
        // Shortcuts share the launch limiter: both start something on the Mac.
        if (!launchLimiter_.allow(now)) {
            return ignore(IgnoreReason::keyRateLimited, &Stats::keyActionsRefused);
        }
        count(&Stats::shortcuts);
        return RunShortcut{shortcut->name};
    }

    std::optional<PenSample> clickSample;
    if (std::optional<IgnoreReason> refusal = checkKeyCommand(command, now, clickSample)) {
        return ignore(*refusal, &Stats::keyActionsRefused);
    }

    // Another endpoint's keys are let go before this one's are pressed.
    std::optional<Release> handover;
    if (keysOwner_ && !(*keysOwner_ == from) && keys_.holdsOutput()) {
        Release release;
        release.keys = keys_.releaseAll(sink());
        count(&Stats::posted, release.eventCount());
        handover = std::move(release);
    }
    SyntheticOutput::Outcome outcome = postKeyCommand(command, clickSample, now);
    if (keys_.holdsOutput()) {
        keysOwner_ = from;
    } else {
        keysOwner_.reset();
    }
    if (const auto* posted = std::get_if<SyntheticOutput::Posted>(&outcome)) {
        count(&Stats::keyActions);
        count(&Stats::posted, posted->count);
    } else {
        count(&Stats::postFailures);
        count(
            &Stats::posted,
            static_cast<int64_t>(std::get<SyntheticOutput::Failed>(outcome).release.posted.size()));
    }
    return Key{std::move(outcome), std::move(handover)};
}

// ---------------------------------------------------------------------------------------------
// Pen packets and scroll gestures

template <typename ID>
auto SpikeReceiverCore<ID>::startSession(const ID& sender, std::optional<ID> replacing)
    -> NewSession {
    Release release = pen_.releaseAll(sink());
    count(&Stats::posted, static_cast<int64_t>(release.posted.size()));
    if (keysOwner_ && !(*keysOwner_ == sender) && keys_.holdsOutput()) {
        release.keys = keys_.releaseAll(sink());
        count(&Stats::posted, static_cast<int64_t>(release.keys.posted.size()));
        if (!keys_.holdsOutput()) keysOwner_.reset();
    }
    release.scrollEvents = endScroll();
    scroll_.resetSequence();
    if (typingOwner_ && !(*typingOwner_ == sender)) interruptTyping();
    // The sender's sequence numbers start afresh, and it brings its own mapping.
    pen_.forgetSequence();
    applyMapping(mappingConfig(sender));
    count(&Stats::sessions);
    return NewSession{std::move(replacing), std::move(release)};
}

template <typename ID>
std::optional<mapping::MapSize> SpikeReceiverCore<ID>::storedSurface(const ID& id) const {
    const framing::MappingConfig* config = lookup(mappings_, id);
    return config ? std::optional(config->surface()) : std::nullopt;
}

template <typename ID>
auto SpikeReceiverCore<ID>::handlePen(std::span<const uint8_t> bytes, const ID& from, uint64_t now)
    -> DatagramResult {
    const std::optional<SpikePacket> packet = SpikePacket::decodeOrNil(bytes);
    if (!packet) return ignore(IgnoreReason::malformed, &Stats::malformed);
    try {
        SpikePenOutput::sample(*packet, pen_.display);
    } catch (const std::exception&) {
        return ignore(IgnoreReason::invalidSample, &Stats::malformed);
    }
    if (!inputEnabled_) {
        if (arbiter_.touch(from, now)) {
            return ignore(IgnoreReason::inputPaused, &Stats::ignoredPaused);
        }
        return ignore(IgnoreReason::untracked, &Stats::malformed);
    }

    const typename Arbiter::PenDecision decision = arbiter_.decide(from, now);
    if (std::holds_alternative<typename Arbiter::Ignore>(decision)) {
        // decide has already touched the sender at now, so touching again only asks.
        if (arbiter_.touch(from, now)) {
            return ignore(IgnoreReason::otherController, &Stats::ignoredOtherController);
        }
        return ignore(IgnoreReason::untracked, &Stats::malformed);
    }
    std::optional<NewSession> newSession;
    if (const auto* start = std::get_if<typename Arbiter::NewSession>(&decision)) {
        newSession = startSession(from, start->replacing);
    }

    // A pen coming down ends a scroll, unless the packet is one the pen will drop as stale.
    if (packet->kind == SpikePacket::Kind::contact && scroll_.isActive() &&
        pen_.translator.isNewer(packet->sequence)) {
        endScroll();
    }

    SpikePenOutput::Outcome outcome = pen_.deliver(*packet, now, sink());
    if (const auto* delivered = std::get_if<SpikePenOutput::Delivered>(&outcome)) {
        arbiter_.accept(from, now);
        count(&Stats::posted, delivered->posted);
    } else if (auto* failed = std::get_if<SpikePenOutput::PostFailed>(&outcome)) {
        arbiter_.accept(from, now);
        count(&Stats::postFailures);
        count(&Stats::posted, static_cast<int64_t>(failed->release.posted.size()));
        // Whatever the keys were pressed for, nothing may stay stuck after a failed post.
        failed->release.keys = keys_.releaseAll(sink());
        count(&Stats::posted, static_cast<int64_t>(failed->release.keys.posted.size()));
        if (!keys_.holdsOutput()) keysOwner_.reset();
    } else if (std::holds_alternative<SpikePenOutput::Invalid>(outcome)) {
        count(&Stats::malformed);
    } else {
        count(&Stats::stale);
    }
    return Pen{std::move(outcome), std::move(newSession)};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handleScroll(std::span<const uint8_t> bytes, const ID& from,
                                         uint64_t now) -> DatagramResult {
    using Phase = framing::ScrollGesture::Phase;
    const std::optional<framing::ScrollGesture> gesture = framing::ScrollGesture::decode(bytes);
    if (!gesture) return ignore(IgnoreReason::malformed, &Stats::malformed);
    if (!inputEnabled_) {
        if (arbiter_.touch(from, now)) {
            return ignore(IgnoreReason::inputPaused, &Stats::ignoredPaused);
        }
        return ignore(IgnoreReason::untracked, &Stats::malformed);
    }

    const typename Arbiter::PenDecision lookahead = arbiter_.wouldDecide(from, now);
    if (std::holds_alternative<typename Arbiter::Ignore>(lookahead)) {
        if (isTracked(from)) {
            return ignore(IgnoreReason::otherController, &Stats::ignoredOtherController);
        }
        return ignore(IgnoreReason::untracked, &Stats::malformed);
    }
    const bool startsSession = std::holds_alternative<typename Arbiter::NewSession>(lookahead);
    if (auto refusal = scroll_.refusal(*gesture, startsSession, now)) {
        return ignore(ignoreReason(*refusal), &Stats::scrollsRefused);
    }
    const bool began = gesture->phase() == Phase::began;
    if (began && !scrollLanding(*gesture, startsSession)) {
        return ignore(IgnoreReason::scrollNowhere, &Stats::scrollsRefused);
    }
    const std::optional<ScrollOutput::Scale> scale = scrollScale(storedSurface(from));
    if (!scale) return ignore(IgnoreReason::scrollNowhere, &Stats::scrollsRefused);

    std::optional<NewSession> newSession;
    const typename Arbiter::PenDecision decision = arbiter_.decide(from, now);
    if (const auto* start = std::get_if<typename Arbiter::NewSession>(&decision)) {
        newSession = startSession(from, start->replacing);
    }
    // The new session may have moved the pen: land again as the sender that now holds it.
    std::optional<ScreenPoint> landing;
    if (began) landing = scrollLanding(*gesture, false);

    ScrollOutput::Outcome outcome = scroll_.handle(*gesture, landing, *scale, now, sink());
    if (const auto* posted = std::get_if<ScrollOutput::Posted>(&outcome)) {
        arbiter_.accept(from, now);
        count(&Stats::scrolls);
        count(&Stats::scrollEvents, posted->count);
        count(&Stats::posted, posted->count);
    } else if (const auto* failed = std::get_if<ScrollOutput::Failed>(&outcome)) {
        arbiter_.accept(from, now);
        count(&Stats::postFailures);
        count(&Stats::scrollEvents, failed->count);
        count(&Stats::posted, failed->count);
    } else if (std::holds_alternative<ScrollOutput::Held>(outcome)) {
        arbiter_.accept(from, now);
        count(&Stats::scrolls);
    } else {
        count(&Stats::scrollsRefused);
        const auto refusal = std::get<ScrollOutput::Refused>(outcome).refusal;
        return Ignored{ignoreReason(refusal), std::move(newSession)};
    }
    return Scroll{std::move(outcome), std::move(newSession)};
}

template <typename ID>
std::optional<SpikePacket>
SpikeReceiverCore<ID>::acceptablePenPacket(std::span<const uint8_t> bytes, const ID& from,
                                           uint64_t now) const {
    std::optional<SpikePacket> packet = SpikePacket::decodeOrNil(bytes);
    if (!packet || !inputEnabled_) return std::nullopt;
    try {
        SpikePenOutput::sample(*packet, pen_.display);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const typename Arbiter::PenDecision decision = arbiter_.wouldDecide(from, now);
    if (std::holds_alternative<typename Arbiter::NewSession>(decision)) return packet;
    if (std::holds_alternative<typename Arbiter::Deliver>(decision) &&
        pen_.translator.isNewer(packet->sequence)) {
        return packet;
    }
    return std::nullopt;
}

template <typename ID>
std::optional<ScreenPoint>
SpikeReceiverCore<ID>::scrollBeginLocation(std::span<const uint8_t> bytes, const ID& from,
                                           uint64_t now) const {
    if (!inputEnabled_) return std::nullopt;
    const std::optional<framing::ScrollGesture> gesture = framing::ScrollGesture::decode(bytes);
    if (!gesture || gesture->phase() != framing::ScrollGesture::Phase::began) return std::nullopt;
    const typename Arbiter::PenDecision decision = arbiter_.wouldDecide(from, now);
    if (std::holds_alternative<typename Arbiter::Ignore>(decision)) return std::nullopt;
    const bool startsSession = std::holds_alternative<typename Arbiter::NewSession>(decision);
    if (scroll_.refusal(*gesture, startsSession, now)) return std::nullopt;
    return scrollLanding(*gesture, startsSession);
}

// ---------------------------------------------------------------------------------------------
// Endpoints, housekeeping and paced typing

template <typename ID>
auto SpikeReceiverCore<ID>::admit(const ID& id, uint64_t now, SpikeLinkRoute route) ->
    typename Arbiter::Admission {
    typename Arbiter::Admission admission = arbiter_.admit(id, now, route);
    if (const auto* admitted = std::get_if<typename Arbiter::Admitted>(&admission)) {
        // Only the endpoint's tables go; what it may hold waits for housekeeping or a session.
        if (admitted->evicting) forget(*admitted->evicting);
    }
    return admission;
}

template <typename ID> void SpikeReceiverCore<ID>::forget(const ID& id) {
    erase(peers_, id);
    erase(mappings_, id);
    remove(frontAppWatchers_, id);
    remove(awayWatchers_, id);
}

template <typename ID>
bool SpikeReceiverCore<ID>::movePen(const ID& from, const ID& to, uint32_t sequence) {
    if (from == to) return false;
    if (!arbiter_.active() || !(*arbiter_.active() == from)) return false;
    if (!isTracked(to)) return false;
    if (pen_.translator.phase == PenPhase::contact) return false;
    if (!pen_.translator.isNewer(sequence)) return false;
    return arbiter_.yieldControl(from);
}

template <typename ID>
auto SpikeReceiverCore<ID>::endpointGone(const ID& id) -> std::optional<Release> {
    forget(id);
    if (typingOwner_ && *typingOwner_ == id) {
        // Nobody is left to tell, so nothing is recorded.
        typer_.cancelAll();
        typingOwner_.reset();
    }
    if (arbiter_.remove(id)) return releaseAll();
    if (keysOwner_ && *keysOwner_ == id) {
        if (keys_.holdsOutput()) return releaseAll();
        keysOwner_.reset();
    }
    return std::nullopt;
}

template <typename ID> auto SpikeReceiverCore<ID>::releaseAll() -> Release {
    interruptTyping();
    Release release = releaseOutputs();
    if (!keys_.holdsOutput()) keysOwner_.reset();
    return release;
}

template <typename ID> auto SpikeReceiverCore<ID>::tick(uint64_t now) -> Tick {
    typename Arbiter::IdleEviction eviction = arbiter_.evictIdle(now);
    bool keysOwnerEvicted = false;
    for (const ID& id : eviction.ids) {
        forget(id);
        if (typingOwner_ && *typingOwner_ == id) {
            // The endpoint is gone; there is nobody to report to.
            typer_.cancelAll();
            typingOwner_.reset();
        }
        if (keysOwner_ && *keysOwner_ == id) keysOwnerEvicted = true;
    }
    if ((eviction.controllerRemoved && outputMayBeHeld()) ||
        (keysOwnerEvicted && keys_.holdsOutput())) {
        return Tick{std::move(eviction.ids), releaseAll()};
    }

    // Quiet releases. The scroll's events are counted here and only reported by the release.
    const int64_t scrolled = scroll_.endIfQuiet(now, sink());
    count(&Stats::scrollEvents, scrolled);
    count(&Stats::posted, scrolled);
    std::optional<Release> penRelease = pen_.releaseIfQuiet(now, limits_.quietReleaseNanos, sink());
    std::optional<SyntheticOutput::Release> keyRelease =
        keys_.releaseIfQuiet(now, limits_.quietReleaseNanos, sink());
    if (!penRelease && !keyRelease) return Tick{std::move(eviction.ids), std::nullopt};

    Release release = penRelease ? std::move(*penRelease) : Release{};
    if (keyRelease) {
        release.keys = std::move(*keyRelease);
        if (!keys_.holdsOutput()) keysOwner_.reset();
    }
    release.scrollEvents = scrolled;
    count(&Stats::posted, static_cast<int64_t>(release.posted.size() + release.keys.posted.size()));
    return Tick{std::move(eviction.ids), std::move(release)};
}

template <typename ID>
auto SpikeReceiverCore<ID>::stepTyping(uint64_t now, const platform::LoginSessionState& session)
    -> TypingStep {
    if (!typer_.isBusy()) return {};
    const bool unlocked = session.screenLocked.has_value() && !*session.screenLocked;
    const bool onConsole = session.onConsole.value_or(true);
    if (!unlocked || !inputEnabled_ || heldInputBlocksTyping() || !onConsole) {
        interruptTyping();
        return {};
    }
    TextTyper::Step step = typer_.step(now, sink());
    if (const auto* typed = std::get_if<TextTyper::Typed>(&step)) {
        count(&Stats::typedStrokes, typed->posted);
        count(&Stats::posted, typed->posted);
        if (!typed->nextAt) typingOwner_.reset();
        return TypingStep{typed->posted, typed->nextAt, std::nullopt};
    }
    auto& failed = std::get<TextTyper::Failed>(step);
    count(&Stats::postFailures);
    count(&Stats::textsInterrupted, static_cast<int64_t>(failed.dropped.size()));
    if (typingOwner_ && !failed.dropped.empty()) recordInterruption(*typingOwner_, failed.dropped);
    typingOwner_.reset();
    return TypingStep{0, std::nullopt, std::move(failed.stroke)};
}

template <typename ID> void SpikeReceiverCore<ID>::interruptTyping() {
    const std::vector<uint16_t> ids = typer_.cancelAll();
    if (!typingOwner_) return;
    if (!ids.empty()) {
        count(&Stats::textsInterrupted, static_cast<int64_t>(ids.size()));
        recordInterruption(*typingOwner_, ids);
    }
    typingOwner_.reset();
}

template <typename ID>
void SpikeReceiverCore<ID>::recordInterruption(const ID& owner, const std::vector<uint16_t>& ids) {
    // Every interruption is owed its answers, so none replaces another; one entry per owner.
    for (TypingInterruption& pending : typingInterruptions_) {
        if (pending.owner == owner) {
            pending.ids.insert(pending.ids.end(), ids.begin(), ids.end());
            return;
        }
    }
    typingInterruptions_.push_back(TypingInterruption{owner, ids});
}

template <typename ID>
auto SpikeReceiverCore<ID>::takeTypingInterruptions() -> std::vector<TypingInterruption> {
    return std::exchange(typingInterruptions_, {});
}

template <typename ID>
auto SpikeReceiverCore<ID>::takeTypingInterruption() -> std::optional<TypingInterruption> {
    if (typingInterruptions_.empty()) return std::nullopt;
    TypingInterruption oldest = std::move(typingInterruptions_.front());
    typingInterruptions_.erase(typingInterruptions_.begin());
    return oldest;
}

}  // namespace vellox::probe
