/*
 * Tracks what is pressed for the pen as a small state machine and undoes it on request. apply
 * checks a transition against the proximity flag, the contact stroke and the key bits, and changes
 * them only if it fits; releaseAll turns the same three fields into a list and resets them.
 * Contact depends on proximity, so the pen enters before it touches and lifts before it leaves,
 * while keys depend on neither.
 */
#include "TabletProtocol/OwnedInputState.h"

namespace vellox::protocol {

namespace {
// Merges the lambdas into one visitor with one overload set, so a transition type that no lambda
// accepts fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// Needs a key below 16, or the cast would drop the bit; apply therefore tests the range before
// calling this. Key 3 gives 0x0008.
uint16_t bit(uint8_t key) {
    return static_cast<uint16_t>(1u << key);
}
}  // namespace

bool OwnedInputState::apply(const Transition& transition) {
    return std::visit(Overloaded{
                          [&](const ContactBegan& t) {
                              if (!inProximity_ || contactStrokeID_) return false;
                              contactStrokeID_ = t.strokeID;
                              return true;
                          },
                          [&](const ContactEnded& t) {
                              // An empty optional never equals an id, so this one test refuses an
                              // end without contact as well as an end for another stroke.
                              if (contactStrokeID_ != t.strokeID) return false;
                              contactStrokeID_.reset();
                              return true;
                          },
                          [&](const KeyDown& t) {
                              if (t.key >= keyCount || (heldKeys_ & bit(t.key))) return false;
                              heldKeys_ |= bit(t.key);
                              return true;
                          },
                          [&](const KeyUp& t) {
                              if (t.key >= keyCount || !(heldKeys_ & bit(t.key))) return false;
                              heldKeys_ &= static_cast<uint16_t>(~bit(t.key));
                              return true;
                          },
                          [&](const ProximityEntered&) {
                              if (inProximity_) return false;
                              inProximity_ = true;
                              return true;
                          },
                          [&](const ProximityExited&) {
                              // The pen cannot leave range while it still touches.
                              if (!inProximity_ || contactStrokeID_) return false;
                              inProximity_ = false;
                              return true;
                          },
                      },
                      transition);
}

std::vector<OwnedInputState::Release> OwnedInputState::releaseAll() {
    std::vector<Release> releases;
    if (contactStrokeID_) releases.push_back(LiftContact{*contactStrokeID_});
    for (uint8_t key = 0; key < keyCount; ++key) {
        if (heldKeys_ & bit(key)) releases.push_back(ReleaseKey{key});
    }
    if (inProximity_) releases.push_back(ExitProximity{});
    *this = OwnedInputState();
    return releases;
}

}  // namespace vellox::protocol
