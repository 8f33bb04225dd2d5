#pragma once

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/PixelBuffer.h"
#include "DisplayCore/PixelSize.h"
#include "TestSupport/VideoFrameDecoder.h"

#include <optional>
#include <string>

namespace vellox::ipadsim {

// What the Display-mode commands say and take, the same on the cable and on Wi-Fi.

// What `display main|extend|display <id>|window <id>` asks for: the source, and the largest
// picture (Extend makes a screen the size of the iPad's own; the others are shown at most at
// 1080p).
struct DisplayChoice {
    display::DisplaySource source;
    display::PixelSize maxSize;
};

// What `video` prints of the video reader's figures, and before the computer opened its video.
std::string videoText(const VideoFigures& figures);
extern const char* const noVideoYet;

// Writes the last picture for `snapshot <file.png>` and says what came of it.
std::string snapshotReply(const display::SharedPixelBuffer& picture, const std::string& path);

}  // namespace vellox::ipadsim
