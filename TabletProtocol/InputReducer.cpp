/*
 * Checks incoming pen data against what came before it, in two independent values. InputReducer
 * lets a sample through by session, sequence and stroke, and updates its state only after the last
 * test. CorrectionWindow holds what measured samples said would be corrected later: expect adds an
 * entry, and apply uses it up piece by piece as updates arrive.
 */
#include "TabletProtocol/InputReducer.h"

#include <algorithm>

namespace vellox::protocol {

SampleDisposition InputReducer::reduce(const PencilSample& sample) {
    if (sample.sessionID() != sessionID_) return SampleDisposition::wrongSession;
    // The first sample may start at any sequence; after that gaps pass, but a repeated number is
    // stale.
    if (lastSequence_ && sample.sequence() <= *lastSequence_) return SampleDisposition::stale;

    switch (sample.phase()) {
    case PencilPhase::hover:
    case PencilPhase::contactBegan:
        if (activeStrokeID_) return SampleDisposition::invalidTransition;
        break;
    case PencilPhase::contactMoved:
    case PencilPhase::contactEnded:
        // Inside a stroke a sample must carry that stroke; outside one it may carry none.
        if (sample.strokeID() != activeStrokeID_) return SampleDisposition::invalidTransition;
        break;
    // A cancel is taken with or without an open stroke and need not match its identifier.
    case PencilPhase::cancelled: break;
    }

    lastSequence_ = sample.sequence();
    latestSample_ = sample;
    switch (sample.phase()) {
    case PencilPhase::contactEnded:
    case PencilPhase::cancelled: activeStrokeID_.reset(); break;
    case PencilPhase::contactBegan: activeStrokeID_ = sample.strokeID(); break;
    default: break;
    }
    return SampleDisposition::accepted;
}

CorrectionWindow::CorrectionWindow(int64_t capacity)
    : capacity_(std::clamp<int64_t>(capacity, 1, maxCapacity)) {}

void CorrectionWindow::expect(const WirePenSample& sample) {
    if (sample.origin() != SampleOrigin::measured || sample.expectingUpdate().isEmpty()) return;
    entries_.push_back({sample.sampleSequence(), sample.strokeID(), sample.expectingUpdate()});
    // With capacity 64, a 65th entry removes one from the front.
    if (static_cast<int64_t>(entries_.size()) > capacity_)
        entries_.erase(entries_.begin(), entries_.end() - capacity_);
}

CorrectionWindow::Outcome CorrectionWindow::apply(const PenPropertyUpdate& update) {
    const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.sequence == update.sampleSequence();
    });
    if (entry == entries_.end()) return Outcome::outsideWindow;
    if (entry->strokeID != update.strokeID()) return Outcome::notExpected;
    if (!update.updated().isSubset(entry->expecting)) return Outcome::notExpected;
    // If two properties were expected and one arrives, the entry stays with the other; a repeat of
    // the first is then notExpected.
    const EstimatedProperties remaining = entry->expecting - update.updated();
    if (remaining.isEmpty())
        entries_.erase(entry);
    else
        entry->expecting = remaining;
    return Outcome::apply;
}

}  // namespace vellox::protocol
