#pragma once

#include "PenInputCore/PenPhase.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <span>

namespace vellox::probe {

// The pen actions of one packet: never more than three (a switch out of proximity, an enter, and
// the packet's own action), so they are kept inline and handing them along the pen's road
// allocates nothing. Compares equal to any sequence of the same actions.
class ProbeActions {
public:
    static constexpr std::size_t capacity = 4;

    using value_type = ProbeAction;
    using iterator = const ProbeAction*;
    using const_iterator = const ProbeAction*;

    constexpr ProbeActions() = default;
    constexpr ProbeActions(std::initializer_list<ProbeAction> actions) {
        for (ProbeAction action : actions)
            push_back(action);
    }

    // More than the capacity is a broken state machine, not an input: it ends the process.
    constexpr void push_back(ProbeAction action) {
        if (count_ == capacity) std::abort();
        items_[count_++] = action;
    }

    constexpr std::size_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const ProbeAction* data() const { return items_.data(); }
    constexpr const_iterator begin() const { return items_.data(); }
    constexpr const_iterator end() const { return items_.data() + count_; }
    constexpr ProbeAction operator[](std::size_t i) const { return items_[i]; }

    constexpr bool operator==(const ProbeActions& other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }
    friend bool operator==(const ProbeActions& actions, std::span<const ProbeAction> other) {
        return std::equal(actions.begin(), actions.end(), other.begin(), other.end());
    }

private:
    std::array<ProbeAction, capacity> items_{};
    std::size_t count_ = 0;
};

}  // namespace vellox::probe
