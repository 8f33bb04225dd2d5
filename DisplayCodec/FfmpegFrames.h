#pragma once

// FFmpeg glue shared by the converter, the encoder and the decoder of this library; never
// included outside it.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>

#include "DisplayCore/PixelBuffer.h"

namespace vellox::display::ffmpeg {

AVPixelFormat pixelFormat(PixelFormat format);

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A frame over the picture's planes, without copying. `keep` (when given) is held by the frame's
// buffers until FFmpeg lets go of them; without it the caller keeps the picture alive.
FramePtr wrap(const PixelBuffer& picture, SharedPixelBuffer keep = nullptr);

}  // namespace vellox::display::ffmpeg
