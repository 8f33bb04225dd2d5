/*
 * Sets FFmpeg's process-wide log level to errors, on the first call only.
 */
#include "DisplayCodec/FfmpegSetup.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace vellox::display::ffmpeg {

void quietLogs() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace vellox::display::ffmpeg
