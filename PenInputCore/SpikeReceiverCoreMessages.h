/*
 * Sorts incoming datagrams by kind and handles the link messages: peer infos, app key edits,
 * picker requests, texts, watches and mappings. A handler decodes first, then touches the sender
 * in the arbiter, then checks control, input switch or rate limit as its kind requires. What
 * passes is counted and returned as a result for the caller to act on. The peer, mapping and
 * watcher tables filled here are read by the configuration calls and by new pen sessions, and
 * forget clears an endpoint's entries.
 */
#pragma once

// SpikeReceiverCore: datagram dispatch and the link messages.
// SpikeReceiverCore.h declares the class and includes this file.
#include "PenInputCore/SpikeReceiverCore.h"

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

template <typename ID>
auto SpikeReceiverCore<ID>::handleDatagram(std::span<const uint8_t> bytes, const ID& from,
                                           uint64_t now) -> DatagramResult {
    // Counted before dispatch, so malformed and refused datagrams are included.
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
    // Pen packets are the fallback without a magic check here, so an unknown payload ends up in
    // handlePen and is counted as malformed if it does not decode.
    return handlePen(bytes, from, now);
}

// Translates a datagram result into a key answer. An Ignored result becomes Refused whatever kind
// of datagram caused it, so the caller has to know that a key command was sent. Launches,
// shortcuts and the other results give nothing.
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
    // Must come before the catalog decision, which dereferences the lookup of this entry. It also
    // replaces the revision noted earlier with the one the endpoint reports itself.
    store(peers_, from, *info);
    // The limiter comes last, so a peer that is up to date never asks it. With revision 7
    // published and a controlling peer reporting 6, the catalog is due and the table entry becomes
    // 7, so publishCatalog(7) skips the peer. If the limiter says no, the entry stays at 6 and
    // publishCatalog(7) can still select it.
    const bool sendCatalog = catalogRevision_ != 0 &&
                             info->knownCatalogRevision != catalogRevision_ &&
                             arbiter_.mayControl(from, now) && catalogLimiter_.allow(now);
    if (sendCatalog) {
        count(&Stats::catalogsSent);
        // The next publication need not count this endpoint again.
        lookup(peers_, from)->knownCatalogRevision = catalogRevision_;
    }
    // The returned info keeps the revision the endpoint reported; the update above changed the
    // table's copy.
    return PeerInfo{std::move(*info), sendCatalog};
}

template <typename ID>
auto SpikeReceiverCore<ID>::handleAppKeyEdit(std::span<const uint8_t> bytes, const ID& from,
                                             uint64_t now) -> DatagramResult {
    std::optional<framing::AppKeyEdit> edit = framing::AppKeyEdit::decode(bytes);
    if (!edit) return ignore(IgnoreReason::malformed, &Stats::malformed);
    // An untracked sender and one without control get the same reason.
    if (!arbiter_.touch(from, now) || !arbiter_.mayControl(from, now)) {
        return ignore(IgnoreReason::appKeysNotFromController, &Stats::appKeyEditsRefused);
    }
    if (!inputEnabled_) return ignore(IgnoreReason::inputPaused, &Stats::appKeyEditsRefused);
    if (!appKeyEditLimiter_.allow(now)) {
        return ignore(IgnoreReason::appKeyEditRateLimited, &Stats::appKeyEditsRefused);
    }
    count(&Stats::appKeyEdits);
    // The edit is not applied here; the caller receives it as the result.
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
    // Lists and icons have separate limiters, so a run of icon requests does not use up the
    // allowance for the list. It has to be a reference, because allow must act on the member and
    // not on a copy.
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

    // The first reason that applies is the answer. enqueue stands last because it is the step that
    // queues the text, so a text refused for an earlier reason never gets into the typer.
    std::optional<Outcome> refusal;
    if (!arbiter_.mayControl(from, now)) {
        refusal = Outcome::notController;
    } else if (!inputEnabled_) {
        refusal = Outcome::inputOff;
    } else if (heldInputBlocksTyping()) {
        refusal = Outcome::keysHeld;
    } else if (typingOwner_ && !(*typingOwner_ == from) && typer_.isBusy()) {
        // Texts of two endpoints are not mixed. The current owner may queue more while its earlier
        // text is still being typed.
        refusal = Outcome::busy;
    } else if (auto queued = typer_.enqueue(text->id(), text->text(), text->returnAfter(), now)) {
        // enqueue returns a value when it refuses and nothing when it accepts. Refusals other than
        // the rate limit are reported as busy.
        refusal = *queued == TextTyper::Refusal::rateLimited ? Outcome::rateLimited : Outcome::busy;
    }
    if (refusal) {
        count(&Stats::textsRefused);
        // A refused text is answered with its id instead of being ignored, so the sender can tell
        // which text was turned down.
        return TypeText{framing::TypeTextResult{text->id(), *refusal}, 0};
    }
    // Set after the text is accepted. Should typing be interrupted later, the ids are recorded
    // under this owner.
    typingOwner_ = from;
    count(&Stats::texts);
    // Counts grapheme clusters, not code points: an e followed by a combining accent is one
    // character.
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
        // The limiter holds back the immediate reply, not the watch. The endpoint is registered
        // either way and hears of the next change through setFrontApp while it may control.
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
    // Decoding serves as a validity check; the decoded message is not used.
    if (!framing::MacAwayWatch::decode(bytes)) {
        return ignore(IgnoreReason::malformed, &Stats::malformed);
    }
    // Being tracked is enough here, and awayNoticeRecipients does not ask for control either. The
    // entry stays until the endpoint is forgotten.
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
        // Without an earlier config from this endpoint the placement simply stays absent.
        if (const framing::MappingConfig* earlier = lookup(mappings_, from)) {
            config = config.replacingPlacement(earlier->placement());
        }
    }
    // Stored either way: it is in force as soon as the endpoint takes the pen over.
    store(mappings_, from, config);
    // Counted as refused although the config was stored: the refusal means it is not applied now.
    // startSession applies it when this endpoint takes over.
    if (!arbiter_.mayControl(from, now)) {
        return ignore(IgnoreReason::mappingNotFromController, &Stats::mappingsRefused);
    }
    count(&Stats::mappings);
    applyMapping(config);
    std::optional<framing::MappingTarget> reply;
    // A rate-limited sender misses the reply, but its mapping is already in force. Even when
    // allowed, the reply can be empty, and then it is not counted.
    if (mappingReplyLimiter_.allow(now)) {
        reply = mappingTarget();
        if (reply) count(&Stats::mappingReplies);
    }
    return Mapping{std::move(config), std::move(reply)};
}

}  // namespace vellox::probe
