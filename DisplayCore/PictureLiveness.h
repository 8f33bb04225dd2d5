#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellox::display {

// What the iPad's Display-mode screen shows while the stream falters: from when bytes last
// arrived and which frames were decoded, it says when to clear the picture and when to ask for a
// key frame. Lives with the iPad's Display-mode screen; times are handed in.
class PictureLiveness {
public:
    static constexpr uint64_t stallThresholdNanos = 1'000'000'000;  // no bytes for longer: stalled
    static constexpr uint64_t recoveryLimitNanos = 2'000'000'000;

    struct State {
        enum class Case : uint8_t { disconnected, waiting, connecting, live, stalled, recovering };
        Case which = Case::waiting;
        std::string reason;  // only for disconnected

        static State disconnected(std::string reason) {
            return {Case::disconnected, std::move(reason)};
        }
        static State waiting() { return {Case::waiting, {}}; }
        static State connecting() { return {Case::connecting, {}}; }
        static State live() { return {Case::live, {}}; }
        static State stalled() { return {Case::stalled, {}}; }
        static State recovering() { return {Case::recovering, {}}; }

        // A picture that was showing (or coming) goes away when the connection closes.
        static bool clearsPicture(const State& from, const State& to);

        bool operator==(const State&) const = default;
    };

    struct TickEffects {
        State state;
        bool clearPicture = false;
        bool requestKeyframe = false;
        bool operator==(const TickEffects&) const = default;
    };

    // Returns the new generation; decode results of earlier ones are ignored from now on.
    uint64_t open(uint64_t now);
    void received(uint64_t now);
    void decoded(uint64_t generation, uint32_t frameID);
    void close(std::optional<std::string> reason);

    bool isRecovering() const { return open_ && recovery_.has_value(); }
    State state(uint64_t now) const;
    // `previous` is the state shown until now.
    TickEffects tick(const State& previous, uint64_t now) const;

    uint64_t generation() const { return generation_; }
    bool isOpen() const { return open_; }
    bool hasDecoded() const { return decoded_; }
    uint64_t lastReceive() const { return lastReceive_; }
    const std::optional<std::string>& reason() const { return reason_; }
    std::optional<uint32_t> lastFrameID() const { return lastFrameID_; }

private:
    // Bytes came back after a gap at `since`; `after` is the newest frame decoded before it.
    struct Recovery {
        uint64_t since = 0;
        std::optional<uint32_t> after;
    };

    bool silent(uint64_t now) const {
        return now > lastReceive_ && now - lastReceive_ > stallThresholdNanos;
    }

    uint64_t generation_ = 0;
    bool open_ = false;
    bool decoded_ = false;
    uint64_t lastReceive_ = 0;
    std::optional<std::string> reason_;
    std::optional<uint32_t> lastFrameID_;
    std::optional<Recovery> recovery_;
};

}  // namespace vellox::display
