#pragma once

#include <optional>
#include <string>

namespace vellox::app {

// Says in a window why this start goes no further (`reason`, the line already printed), for a
// user who started the program from the desktop's launcher and sees no terminal. Returns once
// the window is closed or a termination signal arrives. Shows nothing and returns at once where
// Qt draws without a screen (offscreen, minimal, by Qt's -platform `platformOption` or by
// QT_QPA_PLATFORM): the line is the whole answer there. Runs before the program's own
// application exists, on the main thread.
void showStartFailure(int argc, char** argv, const std::string& reason,
                      const std::optional<std::string>& platformOption);

}  // namespace vellox::app
