/*
 * Works out the state of the picture from the time of the last bytes and the ids of decoded
 * frames. open starts a generation, received and decoded feed it, and state and tick derive their
 * answers without changing anything. Bytes that return after too long a gap start a recovery,
 * which lasts until a new enough frame is decoded or the connection is opened or closed.
 */
#include "DisplayCore/PictureLiveness.h"

namespace vellox::display {

namespace {

// Frame ids wrap, so "newer" is a positive signed 32-bit distance.
bool isNewer(uint32_t id, uint32_t than) {
    // Id 2 is newer than 0xFFFFFFFE, as the distance wraps to 4.
    return static_cast<int32_t>(id - than) > 0;
}

bool showsPicture(PictureLiveness::State::Case c) {
    using Case = PictureLiveness::State::Case;
    return c == Case::connecting || c == Case::live || c == Case::stalled || c == Case::recovering;
}

}  // namespace

bool PictureLiveness::State::clearsPicture(const State& from, const State& to) {
    return showsPicture(from.which) &&
           (to.which == Case::waiting || to.which == Case::disconnected);
}

uint64_t PictureLiveness::open(uint64_t now) {
    ++generation_;
    open_ = true;
    decoded_ = false;
    lastReceive_ = now;
    lastFrameID_.reset();
    recovery_.reset();
    return generation_;
}

void PictureLiveness::received(uint64_t now) {
    if (!open_) return;
    // Has to come before lastReceive_ moves, or the gap would no longer be seen. A recovery
    // already running keeps its start, so a second gap does not extend its limit.
    if (silent(now) && !recovery_) recovery_ = Recovery{now, lastFrameID_};
    if (now > lastReceive_) lastReceive_ = now;
}

void PictureLiveness::decoded(uint64_t generation, uint32_t frameID) {
    if (!open_ || generation != generation_) return;
    decoded_ = true;
    // A late frame from before the gap does not end the recovery; if none had been decoded by
    // then, the first one does.
    if (recovery_ && (!recovery_->after || isNewer(frameID, *recovery_->after))) recovery_.reset();
    if (!lastFrameID_ || isNewer(frameID, *lastFrameID_)) lastFrameID_ = frameID;
}

void PictureLiveness::close(std::optional<std::string> reason) {
    // Results still in the decoder now carry an old generation and are ignored.
    ++generation_;
    open_ = false;
    decoded_ = false;
    lastFrameID_.reset();
    recovery_.reset();
    reason_ = std::move(reason);
}

PictureLiveness::State PictureLiveness::state(uint64_t now) const {
    if (!open_) return reason_ ? State::disconnected(*reason_) : State::waiting();
    if (silent(now)) return State::stalled();
    if (!decoded_) return State::connecting();
    if (!recovery_) return State::live();
    const uint64_t elapsed = now > recovery_->since ? now - recovery_->since : 0;
    // Past the limit the state is stalled although bytes flow, and tick goes on asking for a key
    // frame.
    return elapsed <= recoveryLimitNanos ? State::recovering() : State::stalled();
}

PictureLiveness::TickEffects PictureLiveness::tick(const State& previous, uint64_t now) const {
    TickEffects effects;
    effects.state = state(now);
    effects.clearPicture = State::clearsPicture(previous, effects.state);
    // Bytes flow again but the picture has not caught up.
    effects.requestKeyframe = open_ && recovery_ && !silent(now);
    return effects;
}

}  // namespace vellox::display
