/*
 * Keeps one optional instant per pipeline point and turns pairs of them into intervals. Two points
 * on one clock are simply subtracted. Points on different clocks need an offset estimate that
 * joins both clocks, and the end on its remote clock is first moved into local time. Whatever
 * can't be measured comes back as nullopt.
 */
#include "TabletProtocol/TimestampTrace.h"

namespace vellox::protocol {

namespace {

constexpr uint64_t signedLimit = uint64_t{1} << 63;

// An instant on the estimate's remote clock, in local time.
std::optional<int64_t> toLocal(uint64_t remoteInstant, int64_t offset) {
    if (remoteInstant >= signedLimit) return std::nullopt;
    int64_t local = 0;
    // The offset is remote minus local, so it is subtracted: remote 5300 with offset 4000 is local
    // 1300.
    if (__builtin_sub_overflow(static_cast<int64_t>(remoteInstant), offset, &local)) {
        return std::nullopt;
    }
    return local;
}

std::optional<int64_t> asSigned(uint64_t instant) {
    if (instant >= signedLimit) return std::nullopt;
    return static_cast<int64_t>(instant);
}

}  // namespace

void TimestampTrace::record(TimestampPoint point, MonotonicInstant instant) {
    // The highest named raw value is 23, so the 24 slots cover every named point.
    instants[static_cast<uint8_t>(point)] = instant;
}

std::optional<MonotonicInstant> TimestampTrace::instant(TimestampPoint at) const {
    return instants[static_cast<uint8_t>(at)];
}

std::optional<MeasuredInterval> TimestampTrace::sameClockInterval(TimestampPoint from,
                                                                  TimestampPoint to) const {
    if (clock(from) != clock(to)) return std::nullopt;
    auto a = instant(from);
    auto b = instant(to);
    // Checked before the unsigned subtraction, which would wrap to a huge value. Equal instants
    // pass and give 0.
    if (!a || !b || b->nanoseconds < a->nanoseconds) return std::nullopt;
    return MeasuredInterval::sameClock(b->nanoseconds - a->nanoseconds);
}

std::optional<MeasuredInterval>
TimestampTrace::interval(TimestampPoint from, TimestampPoint to,
                         const ClockOffsetEstimate& estimate) const {
    if (clock(from) == clock(to)) return sameClockInterval(from, to);
    auto a = instant(from);
    auto b = instant(to);
    if (!a || !b) return std::nullopt;

    std::optional<int64_t> localA;
    std::optional<int64_t> localB;
    if (estimate.local == clock(from) && estimate.remote == clock(to)) {
        localB = toLocal(b->nanoseconds, estimate.offsetNanoseconds);
        if (!localB) return std::nullopt;
        localA = asSigned(a->nanoseconds);
    } else if (estimate.local == clock(to) && estimate.remote == clock(from)) {
        localA = toLocal(a->nanoseconds, estimate.offsetNanoseconds);
        if (!localA) return std::nullopt;
        localB = asSigned(b->nanoseconds);
    } else {
        return std::nullopt;
    }
    if (!localA || !localB) return std::nullopt;

    int64_t difference = 0;
    // Signed, since an error in the offset can put the end before the start. From local 1000 to
    // local 1300 gives 300.
    if (__builtin_sub_overflow(*localB, *localA, &difference)) return std::nullopt;
    return MeasuredInterval::crossClock(difference, estimate.uncertaintyNanoseconds);
}

}  // namespace vellox::protocol
