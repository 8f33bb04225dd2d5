/*
 * Turns the gathered counters into label and value rows in a fixed order. Most groups appear only
 * once one of their counters is non-zero or their value is present, which keeps rows of mere zeros
 * out of a fresh link's list. The ping round trip is the exception and always has a row, so the
 * result is never empty.
 */
#include "VelloxLink/LinkMetrics.h"

#include "VelloxLink/DurationText.h"

#include <string_view>

namespace vellox::link {

namespace {

constexpr std::string_view dot = " \u00B7 ";

std::string n(uint64_t value) {
    return std::to_string(value);
}

}  // namespace

std::vector<LinkMetrics::Row> LinkMetrics::rows() const {
    std::vector<Row> out;
    const auto& d = datagrams;
    const auto& s = sender;
    // A std::string copy, because operator+ between std::string and std::string_view is not
    // available before C++26.
    std::string sep(dot);

    if (negotiatedDatagramPayload) {
        out.push_back({"Datagram payload", std::to_string(*negotiatedDatagramPayload) + " bytes"});
    }
    // Malformed datagrams have their own counter outside d, so they open this group even when
    // nothing was received. Inside the group zeros are printed too, the lost count included.
    if (d.received != 0 || malformedDatagrams != 0) {
        out.push_back(
            {"Pen datagrams", n(d.received) + " received" + sep + n(d.delivered) + " used"});
        out.push_back({"Dropped", n(d.duplicates) + " duplicate" + sep + n(d.reordered) +
                                      " reordered" + sep + n(d.tooOld) + " too old" + sep +
                                      n(d.late) + " late" + sep + n(d.sequenceJumps) + " jump" +
                                      sep + n(malformedDatagrams) + " malformed"});
        out.push_back({"Lost", n(d.lost)});
    }
    if (d.recovered != 0 || d.recoveredLate != 0) {
        // The first number has no word of its own, as the label names it: 4 recovered and 1 late
        // read "4 · 1 too late".
        out.push_back({"Filled from the next datagram",
                       n(d.recovered) + sep + n(d.recoveredLate) + " too late"});
    }
    if (d.reliableReceived != 0) {
        out.push_back({"Lift copies", n(d.reliableReceived) + " received" + sep +
                                          n(d.reliableDelivered) + " arrived first"});
    }
    // Refusals or send errors alone are enough to show the group, so a link on which no sample got
    // out still reports why.
    if (s.penSent != 0 || s.penRefused != 0 || s.penSendErrors != 0) {
        out.push_back({"Pen sent", n(s.penSent) + sep + n(s.penRefused) + " refused" + sep +
                                       n(s.penSendErrors) + " errors"});
        // Repeats get a row only when there are some, while the congestion row below comes with
        // the group even at zero.
        if (s.penRepeated != 0) out.push_back({"Samples repeated", n(s.penRepeated)});
        out.push_back({"Congestion",
                       n(s.penHeld) + " held" + sep + n(s.penSuperseded) + " replaced by newer"});
    }
    if (s.transitionsSent != 0 || s.transitionsDropped != 0) {
        out.push_back({"Lift copies sent",
                       n(s.transitionsSent) + sep + n(s.transitionsDropped) + " dropped"});
    }
    if (pathChanges != 0) {
        out.push_back(
            {"Network changes", n(pathChanges) + sep + n(pathProbesAnswered) + " answered"});
    }
    // All three values must be present before they are dereferenced; a partly filled measurement
    // counts as not measured.
    if (rtt.latest && rtt.smoothed && rtt.minimum) {
        out.push_back({"Round trip (ping)", millisecondsText(*rtt.latest) + " latest" + sep +
                                                millisecondsText(*rtt.smoothed) + " smoothed" +
                                                sep + millisecondsText(*rtt.minimum) + " min"});
    } else {
        out.push_back({"Round trip (ping)", "Not measured"});
    }
    // Independent of the ping figures above: these rows need only a path sample, so either round
    // trip can be shown without the other.
    if (path) {
        out.push_back({"Round trip (QUIC)", millisecondsText(path->smoothedRTTNanos) + " smoothed" +
                                                sep + millisecondsText(path->minimumRTTNanos) +
                                                " min"});
        out.push_back({"Retransmitted",
                       n(path->retransmittedBytes) + " of " + n(path->sentBytes) + " bytes"});
    }
    return out;
}

}  // namespace vellox::link
