#pragma once

#include "VelloxLink/LinkPreferences.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/PenSmoothing.h"

#include "LinkFraming/LinkMagic.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vellox::link {

struct PeerLinkPreferencesBase {
    // The controlling iPad gets at most one answer in this time, however often it asks.
    static constexpr uint64_t replySpacingNanos = 250'000'000;

    struct Outcome {
        std::optional<PenSmoothing> smoothing;  // the smoothing in force, when it changed
        bool wishChanged = false;               // the iPad's peer-to-peer wish changed
        bool reply = false;                     // answer with a link quality report now
        bool operator==(const Outcome&) const = default;
    };

    // True for a payload that starts with the link preferences magic.
    static bool isMessage(std::span<const uint8_t> payload) {
        return framing::hasLinkMagic(payload, LinkPreferences::magic);
    }
};

// The link wishes of every connected Wi-Fi iPad and the smoothing in force: the newest wish of any
// iPad wins, and with no wish left it is automatic. Generic over the link identifier, which only
// needs equality (there are a handful of links). Lives on the receiver queue.
template <typename Link> class PeerLinkPreferences : public PeerLinkPreferencesBase {
public:
    // Nothing when the message is refused (a link below version 6, or malformed); nothing then
    // changes.
    std::optional<Outcome> receive(std::span<const uint8_t> payload, const Link& link,
                                   std::optional<uint8_t> negotiatedVersion, bool controlsPen,
                                   uint64_t now) {
        if (!negotiatedVersion || *negotiatedVersion < LinkProtocol::linkPreferencesVersion) {
            return std::nullopt;
        }
        auto wish = LinkPreferences::decode(payload);
        if (!wish) return std::nullopt;

        Outcome outcome;
        auto entry = find(byPeer_, link);
        const std::optional<LinkPreferences> previous =
            entry == byPeer_.end() ? std::nullopt : std::optional(entry->second);
        if (entry == byPeer_.end()) {
            byPeer_.emplace_back(link, *wish);
        } else {
            entry->second = *wish;
        }

        if (wish->smoothing != smoothing_) {
            smoothing_ = wish->smoothing;
            outcome.smoothing = smoothing_;
        }
        outcome.wishChanged =
            previous ? previous->wantsPeerToPeer != wish->wantsPeerToPeer : wish->wantsPeerToPeer;

        if (controlsPen) {
            auto replied = find(repliedAt_, link);
            const bool due = replied == repliedAt_.end() || now < replied->second ||
                             now - replied->second >= replySpacingNanos;
            if (due) {
                outcome.reply = true;
                if (replied == repliedAt_.end()) {
                    repliedAt_.emplace_back(link, now);
                } else {
                    replied->second = now;
                }
            }
        }
        return outcome;
    }

    // The link's stored wish; false without one.
    bool wantsPeerToPeer(const Link& link) const {
        auto entry = find(byPeer_, link);
        return entry != byPeer_.end() && entry->second.wantsPeerToPeer;
    }

    // Drops the link's wish and reply time. Returns automatic when this left no wish and the
    // smoothing in force was something else; while other iPads keep wishes it stays as it is.
    std::optional<PenSmoothing> forget(const Link& link) {
        std::erase_if(byPeer_, [&](const auto& entry) { return entry.first == link; });
        std::erase_if(repliedAt_, [&](const auto& entry) { return entry.first == link; });
        if (byPeer_.empty() && smoothing_ != PenSmoothing::automatic) {
            smoothing_ = PenSmoothing::automatic;
            return smoothing_;
        }
        return std::nullopt;
    }

    PenSmoothing smoothing() const { return smoothing_; }
    std::optional<LinkPreferences> preferences(const Link& link) const {
        auto entry = find(byPeer_, link);
        return entry == byPeer_.end() ? std::nullopt : std::optional(entry->second);
    }

private:
    template <typename Entries> static auto find(Entries& entries, const Link& link) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const auto& entry) { return entry.first == link; });
    }

    std::vector<std::pair<Link, LinkPreferences>> byPeer_;
    std::vector<std::pair<Link, uint64_t>> repliedAt_;
    PenSmoothing smoothing_ = PenSmoothing::automatic;
};

}  // namespace vellox::link
