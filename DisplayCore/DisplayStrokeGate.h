#pragma once

#include <variant>

namespace vellox::display {

// Holds back a pen stroke that starts where the shown window is covered by another window, so a
// stroke meant for the shown window does not land in whatever covers it. Kept by the receiver's
// payload dispatch while a window is shown; a plain value with no clock.
class DisplayStrokeGate {
public:
    struct Hold {
        bool firstOfStroke = false;
        bool operator==(const Hold&) const = default;
    };
    struct Pass {
        bool operator==(const Pass&) const = default;
    };
    using Verdict = std::variant<Hold, Pass>;

    // `touching`: this sample is a contact; `strokeInProgress`: the pen touched before it;
    // `shownWindowInFront` answers whether the shown window is in front at the sample's point and
    // is asked only for the first contact of a stroke.
    template <class Check>
    Verdict verdict(bool touching, bool strokeInProgress, Check&& shownWindowInFront) {
        if (holding_) {
            if (touching) return Hold{false};
            holding_ = false;
            return Pass{};
        }
        if (touching && !strokeInProgress && !shownWindowInFront()) {
            holding_ = true;
            return Hold{true};
        }
        return Pass{};
    }

    void reset() { holding_ = false; }
    bool holding() const { return holding_; }

    bool operator==(const DisplayStrokeGate&) const = default;

private:
    bool holding_ = false;
};

}  // namespace vellox::display
