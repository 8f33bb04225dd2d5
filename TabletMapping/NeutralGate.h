#pragma once

#include <optional>
#include <utility>

namespace vellox::mapping {

// Holds a setting that may only change while the pen is neutral, so that one stroke is never
// shaped by two settings: a change proposed while the pen touches waits until settle() (the lift).
template <typename Setting> class NeutralGate {
public:
    explicit NeutralGate(Setting setting) : current_(std::move(setting)) {}

    const Setting& current() const { return current_; }
    const std::optional<Setting>& pending() const { return pending_; }

    // The setting that will be in force once the pen is neutral.
    const Setting& effective() const { return pending_ ? *pending_ : current_; }

    // True when the setting took effect now. While busy it waits instead; proposing the setting
    // already in force cancels a waiting change.
    bool propose(Setting value, bool busy) {
        if (busy) {
            if (value == current_) {
                pending_.reset();
            } else {
                pending_ = std::move(value);
            }
            return false;
        }
        pending_.reset();
        current_ = std::move(value);
        return true;
    }

    // Applies a waiting setting; true only when it differs from the one it replaced.
    bool settle() {
        if (!pending_) return false;
        bool changed = !(*pending_ == current_);
        current_ = std::move(*pending_);
        pending_.reset();
        return changed;
    }

    bool operator==(const NeutralGate&) const = default;

private:
    Setting current_;
    std::optional<Setting> pending_;
};

}  // namespace vellox::mapping
