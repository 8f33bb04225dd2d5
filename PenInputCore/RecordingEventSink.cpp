/*
 * Stands in for a real event sink: it encodes each input, logs it with its outcome and posts
 * nothing. The post, type and scroll methods all end in record, which applies the scripted
 * failures and skips before deciding the outcome. The query methods at the end read the log and
 * return only what counted as posted.
 */
#include "PenInputCore/RecordingEventSink.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"

namespace vellox::probe {

// The index is the position in the log, counted from 0 over all calls, including those that were
// skipped or threw.
void RecordingEventSink::skipPost(std::size_t index) {
    // An empty entry means skip and a text means throw, so a later script for the same index
    // replaces the earlier one.
    scripted[index] = std::nullopt;
}

void RecordingEventSink::throwAtPost(std::size_t index, std::string reason) {
    scripted[index] = std::move(reason);
}

void RecordingEventSink::throwFromNow(std::string reason) {
    throwAll = std::move(reason);
}

void RecordingEventSink::succeedFromNow() {
    // Ends only the blanket failure; entries scripted for single indexes stay in force.
    throwAll.reset();
}

SinkResult RecordingEventSink::record(Input input, std::vector<EncodedEvent> events) {
    std::size_t index = log.size();
    // Logged as threw before anything can fail, so an exception from any step below leaves the
    // right outcome behind. Later steps overwrite it only on success or a skip.
    log.push_back(Entry{std::move(input), std::move(events), Outcome::threw});
    Entry& entry = log.back();
    // The blanket failure outranks a script for this index, even one that asks for a skip.
    if (throwAll) throw RecordedPostFailure(*throwAll);
    if (auto it = scripted.find(index); it != scripted.end()) {
        if (it->second) throw RecordedPostFailure(*it->second);
        entry.outcome = Outcome::skipped;
        return SinkResult::skipped;
    }
    // Every event is checked before any counts as posted, as a real sink builds all first.
    for (const EncodedEvent& event : entry.events)
        checkCreatable(event);
    // No events means the encoder had nothing to describe, such as proximity in plain-mouse mode,
    // and that counts as skipped.
    entry.outcome = entry.events.empty() ? Outcome::skipped : Outcome::posted;
    return entry.events.empty() ? SinkResult::skipped : SinkResult::posted;
}

SinkResult RecordingEventSink::post(const ProbeEvent& event) {
    std::vector<EncodedEvent> events;
    // An event without an encoding is still recorded, so it takes up a log index like the others.
    if (auto encoded = encoder.encode(event)) events.push_back(std::move(*encoded));
    return record(event, std::move(events));
}

SinkResult RecordingEventSink::post(const SyntheticInput& synthetic) {
    return record(synthetic, {encoder.encodeSynthetic(synthetic)});
}

SinkResult RecordingEventSink::type(const TypingStroke& stroke) {
    auto pair = encoder.encodeTyping(stroke);
    // Both halves of a stroke share one log entry, so they are posted, skipped or failed together.
    return record(stroke, {pair[0], pair[1]});
}

SinkResult RecordingEventSink::scroll(const ScrollWheelInput& input) {
    return record(input, {encoder.encodeScroll(input)});
}

std::vector<RecordingEventSink::Input> RecordingEventSink::postedInputs() const {
    std::vector<Input> inputs;
    for (const Entry& entry : log) {
        if (entry.outcome == Outcome::posted) inputs.push_back(entry.input);
    }
    return inputs;
}

std::vector<ProbeAction> RecordingEventSink::postedActions() const {
    std::vector<ProbeAction> actions;
    // Keeps the posting order but drops keys, typing and scrolls, so the result can be compared
    // with an expected pen sequence.
    for (const Input& input : postedInputs()) {
        if (const auto* event = std::get_if<ProbeEvent>(&input)) actions.push_back(event->action);
    }
    return actions;
}

std::vector<SyntheticInput> RecordingEventSink::postedSynthetic() const {
    std::vector<SyntheticInput> inputs;
    for (const Input& input : postedInputs()) {
        if (const auto* synthetic = std::get_if<SyntheticInput>(&input)) {
            inputs.push_back(*synthetic);
        }
    }
    return inputs;
}

}  // namespace vellox::probe
