/*
 * Presents a PixelBuffer to FFmpeg as an AVFrame that points straight at the picture's planes.
 * wrap copies the format, size and colour tags, then registers one AVBufferRef per plane. When a
 * shared picture is passed, the callback on the first buffer deletes the heap-held pointer to it,
 * while the callback on the others frees nothing.
 */
#include "DisplayCodec/FfmpegFrames.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace vellox::display::ffmpeg {

namespace {

void noRelease(void*, uint8_t*) {}

void releaseShared(void* opaque, uint8_t*) {
    delete static_cast<SharedPixelBuffer*>(opaque);
}

}  // namespace

AVPixelFormat pixelFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    case PixelFormat::nv12: return AV_PIX_FMT_NV12;
    case PixelFormat::yuv444p10: return AV_PIX_FMT_YUV444P10LE;
    }
    return AV_PIX_FMT_NONE;
}

FramePtr wrap(const PixelBuffer& picture, SharedPixelBuffer keep) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = pixelFormat(picture.format);
    frame->width = static_cast<int>(picture.size.width);
    frame->height = static_cast<int>(picture.size.height);
    frame->color_primaries = picture.bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_UNSPECIFIED;
    frame->color_trc = picture.bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_UNSPECIFIED;
    frame->colorspace = picture.bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_UNSPECIFIED;
    // BGRA is tagged full range even when fullRange is unset.
    frame->color_range = picture.format == PixelFormat::bgra || picture.fullRange
                             ? AVCOL_RANGE_JPEG
                             : AVCOL_RANGE_MPEG;
    for (std::size_t i = 0; i < picture.planes.size() && i < AV_NUM_DATA_POINTERS; ++i) {
        const PixelPlane& plane = picture.planes[i];
        auto* data = const_cast<uint8_t*>(plane.bytes.data());
        frame->data[i] = data;
        frame->linesize[i] = static_cast<int>(plane.bytesPerRow);
        // The first buffer carries the hold on the picture; the others only describe memory.
        AVBufferRef* ref = nullptr;
        // FFmpeg reference-counts buffer 0, so clones of the frame and codecs still reading it
        // prolong the hold. The read-only flag makes av_frame_is_writable say no, since the plane
        // bytes were const before the cast.
        if (i == 0 && keep)
            ref = av_buffer_create(data, plane.bytes.size(), releaseShared,
                                   new SharedPixelBuffer(keep), AV_BUFFER_FLAG_READONLY);
        else
            ref = av_buffer_create(data, plane.bytes.size(), noRelease, nullptr, 0);
        if (ref == nullptr) return nullptr;
        frame->buf[i] = ref;
    }
    return frame;
}

}  // namespace vellox::display::ffmpeg
