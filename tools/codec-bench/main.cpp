// codec-bench [--size WxH] [--seconds N] [--mode 1-5]
//
// Runs the test card's typing, still and scrolling schedule through each encoder mode and back
// through the decoder, and prints per mode: the stream, frames and key frames, megabytes per
// minute, encode time p50/p95, and luma/red/blue PSNR with luma SSIM for still and moving content.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "DisplayCodec/CodecBench.h"

using namespace vellox::display;

namespace {

int usage() {
    std::fprintf(stderr, "usage: codec-bench [--size WxH] [--seconds N] [--mode 1-5]\n");
    return 2;
}

void printQuality(const char* what, const CodecBench::Quality& q) {
    // A cut schedule can end before any still (or moving) content: its means are all zero.
    if (q == CodecBench::Quality{}) {
        std::printf("  %-7s not measured (no such content within the time budget)\n", what);
        return;
    }
    std::printf("  %-7s PSNR luma %.2f dB, red %.2f dB, blue %.2f dB; SSIM luma %.4f\n", what,
                q.lumaPSNR, q.redPSNR, q.bluePSNR, q.lumaSSIM);
}

}  // namespace

int main(int argc, char** argv) {
    int64_t width = 1920;
    int64_t height = 1080;
    std::optional<int64_t> seconds;
    std::optional<std::size_t> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--size") {
            if (std::sscanf(value.c_str(), "%ldx%ld", &width, &height) != 2) return usage();
        } else if (arg == "--seconds") {
            seconds = std::atoll(value.c_str());
            if (*seconds < 1) return usage();
        } else if (arg == "--mode") {
            const long n = std::atol(value.c_str());
            if (n < 1 || n > 5) return usage();
            only = static_cast<std::size_t>(n - 1);
        } else {
            return usage();
        }
    }
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return usage();

    int failures = 0;
    const auto& modes = CodecBench::Mode::matrix();
    for (std::size_t m = 0; m < modes.size(); ++m) {
        if (only && *only != m) continue;
        const CodecBench::Mode& mode = modes[m];
        std::printf("%zu. %s\n", m + 1, mode.description().c_str());
        try {
            const CodecBench::Result r = CodecBench::run(mode, width, height, seconds);
            std::printf("  stream  %s, %.0f s\n", r.streamLabel.c_str(), r.seconds);
            std::printf("  frames  %ld encoded, %ld key frames, %.2f MB/min\n",
                        static_cast<long>(r.framesEncoded), static_cast<long>(r.keyframes),
                        r.megabytesPerMinute());
            std::printf("  encode  p50 %.2f ms, p95 %.2f ms\n", r.encodeMillisP50,
                        r.encodeMillisP95);
            printQuality("still", r.still);
            printQuality("moving", r.moving);
        } catch (const CodecBench::BenchError& error) {
            std::printf("  failed: %s\n", error.what());
            ++failures;
        }
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
