#pragma once

#include "PenInputCore/TabletEventSink.h"

#include <memory>
#include <optional>
#include <string>

namespace vellox::receiver {

// The sink the pen input core posts through, wrapped so that the receiver can say why typing
// stopped: the text typer abandons a text whose stroke failed and drops the error, and the log
// line wants its text (which sinks keep free of typed text). Everything else passes straight
// through. Lives on the receiver queue.
class TypingFailureWitness final : public probe::TabletEventSink {
public:
    explicit TypingFailureWitness(std::shared_ptr<probe::TabletEventSink> sink)
        : sink_(std::move(sink)) {}

    probe::SinkResult post(const probe::ProbeEvent& event) override;
    std::optional<probe::ScreenPoint> pointerLocation() override;
    probe::SinkResult post(const probe::SyntheticInput& synthetic) override;
    std::optional<protocol::KeyModifiers> heldModifiers() override;
    probe::SinkResult type(const probe::TypingStroke& stroke) override;
    probe::SinkResult scroll(const probe::ScrollWheelInput& input) override;
    bool typingInFlight() override { return sink_->typingInFlight(); }
    void textEnded() override { sink_->textEnded(); }
    bool readsPointer() const override { return sink_->readsPointer(); }
    int64_t postedCorrection() const override { return sink_->postedCorrection(); }

    // The error text of the last typing stroke that threw since the last call, and forgets it;
    // nothing when none threw or its error had no text.
    std::optional<std::string> takeTypingFailure();

private:
    std::shared_ptr<probe::TabletEventSink> sink_;
    std::optional<std::string> typingFailure_;
};

}  // namespace vellox::receiver
