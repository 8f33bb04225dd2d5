/*
 * Collects session identity, recent timestamps and frame counters, and formats them as labelled
 * text rows. Admissions and wire errors feed the same set of counters, through the two count
 * overloads. Ending a session clears only its id and wire version, so rows() still reports earlier
 * counts and timestamps afterwards.
 */
#include "TabletProtocol/DiagnosticsModel.h"

#include <algorithm>

namespace vellox::protocol {

namespace {

// A middle dot with a space on each side.
const char* const separator = " \u00B7 ";

// Merges several lambdas into one visitor by inheriting each one's call operator. There is no
// catch-all in count, so a new Admission alternative needs a lambda of its own there.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void DiagnosticsModel::sessionStarted(const platform::Uuid& id, uint8_t wireVersion) {
    sessionID_ = id;
    negotiatedWireVersion_ = wireVersion;
}

void DiagnosticsModel::sessionEnded() {
    sessionID_.reset();
    negotiatedWireVersion_.reset();
}

bool DiagnosticsModel::record(TimestampPoint point, MonotonicInstant at) {
    const ClockDomain ours = isMac() ? ClockDomain::mac : ClockDomain::iPad;
    // A point that belongs to the other device's clock is refused and nothing is stored, which
    // keeps the held instants comparable with one another.
    if (clock(point) != ours) return false;
    // The new stamp goes in at the back before trimming, so the list drops its earliest recorded
    // entries from the front.
    recent_.push_back({point, at});
    if (recent_.size() > recentLimit)
        recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(recentLimit));
    return true;
}

// Outcomes share counters: a sequence jump and a wrong sender both count as malformed, and a
// missing session counts as a wrong session.
void DiagnosticsModel::count(const Admission& admission) {
    // Unsigned arithmetic wraps at 2^32 as the counters should.
    std::visit(Overloaded{
                   [&](const Admission::Accepted&) { ++counters_.accepted; },
                   [&](const Admission::Stale&) { ++counters_.rejectedStale; },
                   [&](const Admission::SequenceJump&) { ++counters_.rejectedMalformed; },
                   [&](const Admission::WrongSender&) { ++counters_.rejectedMalformed; },
                   [&](const Admission::NoSession&) { ++counters_.rejectedWrongSession; },
                   [&](const Admission::WrongSession&) { ++counters_.rejectedWrongSession; },
               },
               admission.value);
}

void DiagnosticsModel::count(const WireError& error) {
    // Just these two size errors count as oversize; any other WireError, such as InvalidText,
    // lands in the malformed count.
    const bool oversize = std::holds_alternative<WireError::FrameTooLarge>(error.error()) ||
                          std::holds_alternative<WireError::PayloadTooLarge>(error.error());
    if (oversize)
        ++counters_.rejectedOversize;
    else
        ++counters_.rejectedMalformed;
}

std::vector<DiagnosticsModel::Row> DiagnosticsModel::rows() const {
    std::vector<Row> rows;
    const std::string wire = std::to_string(WireProtocol::wireVersion);
    rows.push_back({"Protocol", "wire " + wire + " (reads " + wire + ")"});

    std::string session = "None";
    // Both values must be present, as they are between sessionStarted and sessionEnded. The id is
    // cut to its first eight characters.
    if (sessionID_ && negotiatedWireVersion_) {
        session = sessionID_->string().substr(0, 8) + separator + "wire " +
                  std::to_string(*negotiatedWireVersion_);
    }
    rows.push_back({"Session", session});

    // This total is also held in 32 bits, so it wraps and can come out smaller than one of its
    // parts.
    const uint32_t rejected = counters_.rejectedMalformed + counters_.rejectedStale +
                              counters_.rejectedWrongSession + counters_.rejectedOversize;
    rows.push_back({"Frames", std::to_string(counters_.accepted) + " accepted" + separator +
                                  std::to_string(rejected) + " rejected"});

    if (recent_.empty()) {
        rows.push_back({"Timestamps", "None recorded"});
        return rows;
    }
    const std::size_t shown = std::min<std::size_t>(4, recent_.size());
    const char* const clockName = isMac() ? "Mac" : "iPad";
    for (std::size_t i = 0; i < shown; ++i) {
        // Picks the last stamps in recording order: with six held, shown is 4 and the indexes run
        // from 2 to 5, so "Timestamp 1" is the earliest of those four.
        const Stamp& stamp = recent_[recent_.size() - shown + i];
        rows.push_back(
            {"Timestamp " + std::to_string(i + 1), std::string(label(stamp.point)) + " @ " +
                                                       std::to_string(stamp.instant.nanoseconds) +
                                                       " ns (" + clockName + " clock)"});
    }
    return rows;
}

}  // namespace vellox::protocol
