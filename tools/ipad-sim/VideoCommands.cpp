/*
 * Words the replies to the `video` and `snapshot` commands. Parts of the video line appear only
 * when there is something to tell, and a snapshot that fails is answered with its reason.
 */
#include "tools/ipad-sim/VideoCommands.h"

#include "tools/ipad-sim/Snapshot.h"

#include <sstream>

namespace vellox::ipadsim {

namespace {

// "1 frame", "2 frames".
template <typename Count> std::string counted(Count count, const std::string& one) {
    // Zero takes the plural too: "0 frames".
    return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

}  // namespace

const char* const noVideoYet = "no video yet: the computer has not opened its video stream";

std::string videoText(const VideoFigures& figures) {
    // 12,345,678 ns reads "12.3 ms". The stream is its own, so its fixed precision does not leak
    // into the line being built.
    const auto millis = [](uint64_t nanos) {
        std::ostringstream out;
        out.precision(1);
        out << std::fixed << static_cast<double>(nanos) / 1e6 << " ms";
        return out.str();
    };
    std::ostringstream out;
    out << "video: " << counted(figures.decoded, "frame") << " decoded, " << figures.framesPerSecond
        << " fps";
    if (figures.captureToDecoded) {
        out << "; capture to decoded p50 " << millis(figures.captureToDecoded->p50()) << ", p95 "
            << millis(figures.captureToDecoded->p95()) << " ("
            << counted(figures.captureToDecoded->count(), "frame") << ")";
    }
    if (figures.decodeErrors > 0) out << "; " << counted(figures.decodeErrors, "decode error");
    if (figures.closed) out << "; ended: " << *figures.closed;
    return out.str();
}

std::string snapshotReply(const display::SharedPixelBuffer& picture, const std::string& path) {
    std::string why = "no picture decoded yet";
    if (path.empty()) why = "snapshot needs a file name";
    // Checked left to right, so a null picture is not dereferenced, and `why` keeps its earlier
    // text unless writeSnapshot runs and fails.
    const bool written = picture && !path.empty() && writeSnapshot(*picture, path, why);
    return written ? "wrote " + path : "no snapshot: " + why;
}

}  // namespace vellox::ipadsim
