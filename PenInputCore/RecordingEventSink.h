#pragma once

#include "PenInputCore/EncodedEvent.h"
#include "PenInputCore/ProbeEventEncoder.h"
#include "PenInputCore/TabletEventSink.h"

#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vellox::probe {

// What a test told the recording sink to throw.
class RecordedPostFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An in-memory sink for tests. It encodes and checks every input like a real sink (so it skips
// proximity in plain-mouse mode and refuses what a real backend could not create), records each
// call, can be told to skip or throw at a given post, and reports the pointer location and held
// modifiers the test sets.
class RecordingEventSink final : public TabletEventSink {
public:
    using Input = std::variant<ProbeEvent, SyntheticInput, TypingStroke, ScrollWheelInput>;

    enum class Outcome : uint8_t { posted, skipped, threw };

    // One call of post, post(synthetic), type or scroll.
    struct Entry {
        Input input;
        std::vector<EncodedEvent> events;
        Outcome outcome = Outcome::posted;

        bool operator==(const Entry&) const = default;
    };

    explicit RecordingEventSink(ProbeEventEncoder encoder = {}) : encoder(encoder) {}

    // Posts are counted from 0 across all four posting calls.
    void skipPost(std::size_t index);
    void throwAtPost(std::size_t index, std::string reason = "post failed");
    // Every post from now on throws (or, after succeedFromNow, none does).
    void throwFromNow(std::string reason = "post failed");
    void succeedFromNow();

    void setPointerLocation(std::optional<ScreenPoint> location) { pointer = location; }
    // Whether the pointer can be read at all; where it can, a pointer of nothing is one that
    // cannot be read now.
    void setReadsPointer(bool reads) { readable = reads; }
    // Nothing: the modifiers cannot be read now.
    void setHeldModifiers(std::optional<protocol::KeyModifiers> modifiers) { held = modifiers; }
    // Says typed strokes are still on their way to the desktop, as a sink that posts on a thread
    // of its own does.
    void setTypingInFlight(bool inFlight) { typing = inFlight; }

    const std::vector<Entry>& entries() const { return log; }
    std::size_t postCount() const { return log.size(); }
    void clear() { log.clear(); }

    // The inputs whose post returned `posted`, in order.
    std::vector<Input> postedInputs() const;
    // The pen actions and synthetic inputs among them.
    std::vector<ProbeAction> postedActions() const;
    std::vector<SyntheticInput> postedSynthetic() const;

    SinkResult post(const ProbeEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override { return pointer; }
    SinkResult post(const SyntheticInput& synthetic) override;
    std::optional<protocol::KeyModifiers> heldModifiers() override { return held; }
    bool readsPointer() const override { return readable; }
    SinkResult type(const TypingStroke& stroke) override;
    SinkResult scroll(const ScrollWheelInput& input) override;
    bool typingInFlight() override { return typing; }
    void textEnded() override { ++ended; }
    // How many times the typer's texts were said to have ended.
    int textsEnded() const { return ended; }

    const ProbeEventEncoder encoder;

private:
    SinkResult record(Input input, std::vector<EncodedEvent> events);

    std::vector<Entry> log;
    std::map<std::size_t, std::optional<std::string>> scripted;  // skip, or throw with a text
    std::optional<std::string> throwAll;
    std::optional<ScreenPoint> pointer;
    std::optional<protocol::KeyModifiers> held = protocol::KeyModifiers{};
    bool readable = false;
    int ended = 0;
    bool typing = false;
};

}  // namespace vellox::probe
