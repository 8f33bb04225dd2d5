/*
 * Writes statistics as compact one-line JSON by appending to a string. An object starts as "{",
 * `member` adds the pairs with their commas, and the caller adds the closing brace. Latency
 * summaries and the stages object are built as finished text first and then inserted as the value
 * of a member. Keys and values are not escaped, so they must already be valid JSON text.
 */
#include "DisplayStream/SenderStats.h"

#include <cstdio>
#include <utility>

namespace vellox::display {

namespace {

std::string fixed(double value, int decimals) {
    // snprintf cuts off what does not fit in 64 characters. The largest uint64_t in nanoseconds
    // gives 14 digits before the point in milliseconds, so times fit easily.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// For example 1,234,567 ns becomes 1.234567 ms and is written as 1.23.
std::string milliseconds(uint64_t nanos) {
    return fixed(static_cast<double>(nanos) / 1e6, 2);
}

// The value goes in as it is, so a string has to bring its own quotes, as "\"sender\"" does, while
// numbers and nested objects need none.
void member(std::string& out, const char* key, const std::string& value) {
    // A length of 1 means that only the opening brace is there, so the first member gets no comma.
    // An `out` that does not start with its brace would break this.
    if (out.size() > 1) out.push_back(',');
    out += '"';
    out += key;
    out += "\":";
    out += value;
}

void member(std::string& out, const char* key, int64_t value) {
    member(out, key, std::to_string(value));
}

}  // namespace

std::string StatsJson::summaryObject(const protocol::LatencySummary& summary) {
    std::string out = "{";
    member(out, "n", std::to_string(summary.count()));
    member(out, "p50_ms", milliseconds(summary.p50()));
    member(out, "p95_ms", milliseconds(summary.p95()));
    member(out, "max_ms", milliseconds(summary.max()));
    return out + "}";
}

std::string SenderStats::jsonLine() const {
    std::string out = "{";
    member(out, "event", std::string("\"sender\""));
    // The table sets the order of the members in the line. A new counter in SenderStats appears in
    // the log only once it is added here.
    const std::pair<const char*, int64_t> counters[] = {
        {"captured", captured},
        {"skipped_busy", skippedBusy},
        {"encoded", encoded},
        {"keyframes", keyframes},
        {"encoder_dropped", encoderDropped},
        {"encode_errors", encodeErrors},
        {"bytes_sent", bytesSent},
        {"frames_completed", scheduler.framesCompleted},
        {"frames_replaced", scheduler.framesReplaced},
        {"frames_abandoned", scheduler.framesAbandoned},
        {"frames_expired", scheduler.framesExpired},
        {"frames_refused", scheduler.framesRefused},
        {"keyframe_requests", keyframeRequestsReceived},
        {"repairs", repairs},
        {"discarded_after_stop", discardedAfterStop},
        {"skipped_send_busy", skippedSendBusy},
        {"bit_rate", bitRate},
        {"resizes", resizes},
        {"skipped_resize", skippedResize},
        {"capture_rate", captureRate},
        {"display_rate", displayRate},
        {"skipped_unchanged", skippedUnchanged},
    };
    for (const auto& [key, value] : counters)
        member(out, key, value);
    member(out, "capture_to_encoded", StatsJson::summaryObject(captureToEncoded));
    member(out, "send_queue", StatsJson::summaryObject(sendQueue));
    return out + "}";
}

std::string StatsJson::receiverLine(const ReceiverReport& report) {
    std::string out = "{";
    member(out, "event", std::string("\"receiver\""));
    member(out, "fps", fixed(report.presentedPerSecond(), 1));
    const std::pair<const char*, uint32_t> counters[] = {
        {"presented", report.framesPresented},
        {"incomplete", report.framesIncomplete},
        {"discarded_awaiting_keyframe", report.framesDiscardedAwaitingKeyframe},
        {"skipped_by_presenter", report.framesSkippedByPresenter},
        {"decode_errors", report.decodeErrors},
        {"keyframes", report.keyframesReceived},
        {"keyframe_requests", report.keyframeRequests},
        {"unmeasured", report.framesUnmeasured},
    };
    // The cast widens from 32 bits unsigned to 64 bits signed, so no count can turn negative.
    for (const auto& [key, value] : counters)
        member(out, key, static_cast<int64_t>(value));
    member(out, "offset_uncertainty_ms", milliseconds(report.offsetUncertainty));
    static constexpr std::pair<FrameStage, const char*> names[] = {
        {FrameStage::captureToEncoded, "captureToEncoded"},
        {FrameStage::sendQueue, "sendQueue"},
        {FrameStage::transport, "transport"},
        {FrameStage::decode, "decode"},
        {FrameStage::present, "present"},
        {FrameStage::captureToGlass, "captureToGlass"},
    };
    std::string stages = "{";
    for (const auto& [stage, name] : names) {
        // A stage absent from the report is left out of the object instead of being written with
        // zeros; with none present the result is "stages":{}. The order follows the table, not the
        // report's container.
        const auto found = report.stages.find(stage);
        if (found != report.stages.end())
            member(stages, name, StatsJson::summaryObject(found->second));
    }
    member(out, "stages", stages + "}");
    return out + "}";
}

}  // namespace vellox::display
