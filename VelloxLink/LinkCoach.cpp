/*
 * Turns successive quality readings into at most one coaching per session. Each evaluate call
 * first updates the last touch and the start of the bad run, then passes a row of gates, and only
 * a call that passes them all uses up the session's coaching and restarts the spacing.
 */
#include "VelloxLink/LinkCoach.h"

#include <algorithm>

namespace vellox::link {

namespace {

// True while now lies before since or less than span after it.
bool within(uint64_t since, uint64_t span, uint64_t now) {
    // The first test guards the unsigned subtraction: with since 5 and now 3 it would wrap to a
    // huge value and look like elapsed time.
    return now < since || now - since < span;
}

LinkTip tipFor(const LinkCause& cause) {
    switch (cause.kind()) {
    case LinkCause::Kind::noSharedNetwork: return LinkTip::joinSameNetworkOrCable;
    case LinkCause::Kind::periodicStalls: return LinkTip::cableForZeroDelay;
    case LinkCause::Kind::weakLink:
        // std::get throws unless the cause holds a WeakLink, so kind() has to agree with the
        // stored value.
        return std::get<LinkCause::WeakLink>(cause.value).band == RadioBand::ghz2_4
                   ? LinkTip::use5GHz
                   : LinkTip::useCable;
    case LinkCause::Kind::highLoss:
    case LinkCause::Kind::highDelay: return LinkTip::useCable;
    }
    return LinkTip::useCable;
}

}  // namespace

std::vector<LinkTip> LinkCoach::tips(const LinkQualityReading& reading) {
    std::vector<LinkTip> out;
    for (const auto& cause : reading.causes) {
        const LinkTip tip = tipFor(cause);
        // Keeps the first occurrence: highLoss followed by highDelay yields useCable once.
        if (std::find(out.begin(), out.end(), tip) == out.end()) out.push_back(tip);
    }
    if (out.empty()) out.push_back(LinkTip::useCable);
    return out;
}

std::optional<LinkCoaching> LinkCoach::evaluate(const std::optional<LinkQualityReading>& reading,
                                                bool touching, uint64_t now) {
    if (touching) lastTouchAt = now;
    if (!reading || reading->route == LinkQualityRoute::usb || !isBad(reading->grade)) {
        badSince.reset();
        return std::nullopt;
    }
    // Set before the gates, so the run also grows while the pen draws. The first bad reading never
    // coaches, as its run is 0 long; one exactly 10 s later can.
    if (!badSince) badSince = now;

    if (coachedThisSession || within(*badSince, badRunNanos, now) || touching) return std::nullopt;
    if (lastTouchAt && within(*lastTouchAt, penAwayNanos, now)) return std::nullopt;
    // A last event stamped after now (a clock that stepped back) does not hold tips back.
    if (lastEventAt && now >= *lastEventAt && now - *lastEventAt < spacingNanos) {
        return std::nullopt;
    }

    coachedThisSession = true;
    lastEventAt = now;
    return LinkCoaching{*reading, tips(*reading)};
}

void LinkCoach::newSession() {
    badSince.reset();
    coachedThisSession = false;
    lastTouchAt.reset();
}

}  // namespace vellox::link
