#include "tools/ipad-sim/VideoCommands.h"

#include "tools/ipad-sim/Snapshot.h"

#include <sstream>

namespace vellox::ipadsim {

std::string videoText(const VideoFigures& figures) {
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

std::string snapshotReply(const display::SharedPixelBuffer& picture, const std::string& path) {
    std::string why = "no picture decoded yet";
    if (path.empty()) why = "snapshot needs a file name";
    const bool written = picture && !path.empty() && writeSnapshot(*picture, path, why);
    return written ? "wrote " + path : "no snapshot: " + why;
}

}  // namespace vellox::ipadsim
