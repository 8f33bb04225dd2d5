#pragma once

namespace vellox::display::ffmpeg {

// FFmpeg's libraries print progress and statistics on stderr at their default level; only their
// errors are worth a line in a running program.
void quietLogs();

}  // namespace vellox::display::ffmpeg
