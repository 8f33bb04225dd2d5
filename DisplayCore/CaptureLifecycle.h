#pragma once

#include <cstdint>
#include <optional>

namespace vellox::display {

// Turns a changing wish to capture into strictly ordered start and stop commands. Each start and
// its matching stop carry one token, so late completions of an earlier capture change nothing.
// Lives with the Display streamer.
class CaptureLifecycle {
public:
    struct State {
        enum class Kind : uint8_t { starting, running, stopping, idle };
        Kind kind = Kind::idle;
        uint64_t token = 0;  // not used when idle
        bool operator==(const State&) const = default;
    };
    struct Effect {
        enum class Kind : uint8_t { start, stop };
        Kind kind;
        uint64_t token;
        bool operator==(const Effect&) const = default;
    };

    std::optional<Effect> setWant(bool wish);
    // The capture of token finished starting (or failed to).
    std::optional<Effect> didStart(uint64_t token, bool started, bool wish);
    // The capture of token has stopped.
    std::optional<Effect> didStop(uint64_t token, bool wish);

    bool isActive() const { return state_.kind != State::Kind::idle; }
    bool isRunning() const { return state_.kind == State::Kind::running; }
    const State& state() const { return state_; }
    bool want() const { return want_; }
    uint64_t nextToken() const { return nextToken_; }

private:
    Effect beginStart();

    State state_;
    bool want_ = false;
    uint64_t nextToken_ = 0;
};

}  // namespace vellox::display
