/*
 * Builds the one-line summary of a video receiver's figures, for whatever type offers the members
 * read here, with the delay, the errors and the ending added only when present.
 */
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace vellox::ipadsim {

// What the `video` command prints of a video receiver's figures (on the cable or on Wi-Fi).
template <typename Figures> std::string videoText(const Figures& figures) {
    // Nanoseconds to milliseconds with one decimal: 8,250,000,000 reads "8250.0 ms". A separate
    // stream keeps that format away from the frame rate.
    const auto millis = [](uint64_t nanos) {
        std::ostringstream out;
        out.precision(1);
        out << std::fixed << static_cast<double>(nanos) / 1e6 << " ms";
        return out.str();
    };
    std::ostringstream out;
    out << "video: " << figures.decoded << " frames decoded, " << figures.framesPerSecond << " fps";
    if (figures.captureToDecoded) {
        out << "; capture to decoded p50 " << millis(figures.captureToDecoded->p50()) << ", p95 "
            << millis(figures.captureToDecoded->p95()) << " (" << figures.captureToDecoded->count()
            << " frames)";
    }
    if (figures.decodeErrors > 0) out << "; " << figures.decodeErrors << " decode errors";
    if (figures.closed) out << "; ended: " << *figures.closed;
    return out.str();
}

}  // namespace vellox::ipadsim
