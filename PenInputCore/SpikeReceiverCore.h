#pragma once

#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TypeText.h"
#include "PenInputCore/KeyOutcomeLine.h"
#include "PenInputCore/SpikeControllerArbiter.h"
#include "PenInputCore/SpikeReceiverCoreBase.h"
#include "Platform/LoginSession.h"
#include "Platform/Unicode.h"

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
    // The same without a copy: valid until the core next changes; nothing without one.
    const framing::PeerInfo* findControllerPeerInfo() const;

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

}  // namespace vellox::probe

// The member definitions, one header per family of handlers.
#include "PenInputCore/SpikeReceiverCoreCommands.h"
#include "PenInputCore/SpikeReceiverCoreConfig.h"
#include "PenInputCore/SpikeReceiverCoreEndpoints.h"
#include "PenInputCore/SpikeReceiverCoreMessages.h"
#include "PenInputCore/SpikeReceiverCorePen.h"
