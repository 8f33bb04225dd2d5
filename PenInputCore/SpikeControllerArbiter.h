#pragma once

#include "PenInputCore/SpikeLinkRoute.h"
#include "PenInputCore/SpikeReceiverLimits.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vellox::probe {

// Decides, packet by packet, which of the tracked endpoints drives the pen. At most one endpoint
// is the controller; a busy controller (a packet accepted less than the takeover time ago) keeps
// the pen unless a sender on a strictly higher route (USB over Wi-Fi) arrives; once it has been
// quiet for the takeover time, the next pen packet of any tracked endpoint starts a new session.
// Silent Wi-Fi endpoints are evicted, and a full table makes room by evicting the least valuable
// endpoint that is not the controller.
//
// ID needs only equality. Lives on the receiver queue with the receiver core; every call takes
// the monotonic time in nanoseconds and no difference is taken unless the later time is greater.
template <typename ID> class SpikeControllerArbiter {
public:
    struct Admitted {
        std::optional<ID> evicting;  // the endpoint thrown out to make room
        bool operator==(const Admitted&) const = default;
    };
    struct Refused {
        bool operator==(const Refused&) const = default;
    };
    using Admission = std::variant<Admitted, Refused>;

    struct NewSession {
        std::optional<ID> replacing;  // the previous controller, possibly the sender itself
        bool operator==(const NewSession&) const = default;
    };
    struct Deliver {
        bool operator==(const Deliver&) const = default;
    };
    struct Ignore {
        bool operator==(const Ignore&) const = default;
    };
    using PenDecision = std::variant<NewSession, Deliver, Ignore>;

    // Endpoints evicted for silence, in table order, and whether the controller was among them.
    struct IdleEviction {
        std::vector<ID> ids;
        bool controllerRemoved = false;
        bool operator==(const IdleEviction&) const = default;
    };

    explicit SpikeControllerArbiter(const SpikeReceiverLimits& limits)
        : takeoverQuietNanos_(limits.takeoverQuietNanos), idleEvictNanos_(limits.idleEvictNanos),
          maxEndpoints_(std::max<int64_t>(limits.maxEndpoints, 2)) {}

    const std::optional<ID>& active() const { return active_; }
    uint64_t activeLastAccepted() const { return activeLastAccepted_; }
    uint64_t takeoverQuietNanos() const { return takeoverQuietNanos_; }
    uint64_t idleEvictNanos() const { return idleEvictNanos_; }
    int64_t maxEndpoints() const { return maxEndpoints_; }

    // Every tracked endpoint, in the order it was admitted.
    std::vector<ID> endpoints() const {
        std::vector<ID> ids;
        ids.reserve(entries_.size());
        for (const Entry& entry : entries_)
            ids.push_back(entry.id);
        return ids;
    }

    // A link to the endpoint opened. An endpoint already tracked keeps its route; its last-seen
    // time is set to now even when now is earlier. A full table evicts the lowest route, then the
    // longest silent, then the first in the table, never the controller.
    Admission admit(const ID& id, uint64_t now, SpikeLinkRoute route) {
        if (Entry* entry = find(id)) {
            entry->lastSeen = now;
            return Admitted{};
        }
        if (static_cast<int64_t>(entries_.size()) < maxEndpoints_) {
            entries_.push_back({id, route, now});
            return Admitted{};
        }
        auto victim = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (isActive(it->id)) continue;
            // Strictly less keeps the earliest in the table among equals.
            if (victim == entries_.end() || it->route < victim->route ||
                (it->route == victim->route && it->lastSeen < victim->lastSeen))
                victim = it;
        }
        if (victim == entries_.end()) return Refused{};
        ID evicted = victim->id;
        entries_.erase(victim);
        entries_.push_back({id, route, now});
        return Admitted{std::move(evicted)};
    }

    // Keeps a talking endpoint from being evicted; false when it is not tracked.
    bool touch(const ID& id, uint64_t now) {
        Entry* entry = find(id);
        if (!entry) return false;
        entry->lastSeen = std::max(entry->lastSeen, now);
        return true;
    }

    // Asked for every decoded pen packet and every scroll gesture.
    PenDecision decide(const ID& sender, uint64_t now) {
        if (!touch(sender, now)) return Ignore{};
        PenDecision result = decision(sender, now);
        if (std::holds_alternative<NewSession>(result)) {
            active_ = sender;
            activeLastAccepted_ = now;
        }
        return result;
    }

    // What decide would answer at now; changes nothing.
    PenDecision wouldDecide(const ID& sender, uint64_t now) const {
        if (!find(sender)) return Ignore{};
        return decision(sender, now);
    }

    // A packet of the controller was posted (or failed while posting).
    void accept(const ID& id, uint64_t now) {
        if (isActive(id)) activeLastAccepted_ = std::max(activeLastAccepted_, now);
    }

    // Whether the endpoint may send commands, mappings, requests and texts now. Routes play no
    // part: a busy controller keeps this right against every other endpoint.
    bool mayControl(const ID& id, uint64_t now) const {
        if (!find(id)) return false;
        if (!active_ || *active_ == id) return true;
        return now > activeLastAccepted_ && now - activeLastAccepted_ >= takeoverQuietNanos_;
    }

    // Removes every Wi-Fi endpoint silent for the idle time. USB endpoints leave only when their
    // link closes.
    IdleEviction evictIdle(uint64_t now) {
        IdleEviction eviction;
        for (const Entry& entry : entries_) {
            if (entry.route == SpikeLinkRoute::wifi && now > entry.lastSeen &&
                now - entry.lastSeen >= idleEvictNanos_)
                eviction.ids.push_back(entry.id);
        }
        for (const ID& id : eviction.ids)
            eviction.controllerRemoved = remove(id) || eviction.controllerRemoved;
        return eviction;
    }

    // True when the endpoint was the controller, which then leaves the pen to nobody.
    bool remove(const ID& id) {
        std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
        if (!isActive(id)) return false;
        active_.reset();
        return true;
    }

    // The controller gives the pen up but stays tracked, so its next packet (say on a new path)
    // starts a new session.
    bool yieldControl(const ID& id) {
        if (!isActive(id)) return false;
        active_.reset();
        return true;
    }

    // Wi-Fi for an endpoint that is not tracked.
    SpikeLinkRoute route(const ID& id) const {
        const Entry* entry = find(id);
        return entry ? entry->route : SpikeLinkRoute::wifi;
    }

    bool operator==(const SpikeControllerArbiter&) const = default;

private:
    struct Entry {
        ID id;
        SpikeLinkRoute route;
        uint64_t lastSeen;
        bool operator==(const Entry&) const = default;
    };

    bool isActive(const ID& id) const { return active_ && *active_ == id; }

    const Entry* find(const ID& id) const {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& entry) { return entry.id == id; });
        return it == entries_.end() ? nullptr : &*it;
    }
    Entry* find(const ID& id) { return const_cast<Entry*>(std::as_const(*this).find(id)); }

    // The decision for a tracked sender. Every new session makes the sender the controller.
    PenDecision decision(const ID& sender, uint64_t now) const {
        if (!active_) return NewSession{};
        const bool busy =
            now <= activeLastAccepted_ || now - activeLastAccepted_ < takeoverQuietNanos_;
        if (busy) {
            if (*active_ == sender) return Deliver{};
            // Only a strictly higher route takes over a busy controller.
            if (!(route(*active_) < route(sender))) return Ignore{};
        }
        return NewSession{active_};
    }

    uint64_t takeoverQuietNanos_;
    uint64_t idleEvictNanos_;
    int64_t maxEndpoints_;
    std::optional<ID> active_;
    uint64_t activeLastAccepted_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace vellox::probe
