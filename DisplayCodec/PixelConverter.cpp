#include "DisplayCodec/PixelConverter.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

#include "DisplayCodec/FfmpegFrames.h"

namespace vellox::display {

namespace {

// Enough slices to keep a 1080p conversion well under a frame interval without taking the
// machine's every core.
int sliceThreads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
}

bool isYuv(PixelFormat format) {
    return format != PixelFormat::bgra;
}

}  // namespace

struct PixelConverter::Impl {
    SwsContext* context = nullptr;
    PixelFormat to = PixelFormat::bgra;
    PixelSize fromSize;
    PixelSize toSize;

    ~Impl() { sws_freeContext(context); }

    AVPixelFormat fromFormat = AV_PIX_FMT_NONE;
    int fromRange = 0;

    bool prepare(const PixelBuffer& source, const PixelBuffer& target) {
        return prepare(ffmpeg::pixelFormat(source.format), source.size,
                       isYuv(source.format) ? (source.fullRange ? 1 : 0) : 1, target);
    }

    bool prepare(AVPixelFormat sourceFormat, PixelSize sourceSize, int sourceRange,
                 const PixelBuffer& target) {
        if (context != nullptr && fromFormat == sourceFormat && fromRange == sourceRange &&
            to == target.format && fromSize == sourceSize && toSize == target.size)
            return true;
        sws_freeContext(context);
        context = sws_alloc_context();
        if (context == nullptr) return false;
        const bool scaled = sourceSize != target.size;
        av_opt_set_int(context, "srcw", sourceSize.width, 0);
        av_opt_set_int(context, "srch", sourceSize.height, 0);
        av_opt_set_int(context, "src_format", sourceFormat, 0);
        av_opt_set_int(context, "dstw", target.size.width, 0);
        av_opt_set_int(context, "dsth", target.size.height, 0);
        av_opt_set_int(context, "dst_format", ffmpeg::pixelFormat(target.format), 0);
        av_opt_set_int(context, "sws_flags", scaled ? SWS_BICUBIC : SWS_BILINEAR, 0);
        av_opt_set_int(context, "threads", sliceThreads(), 0);
        if (sws_init_context(context, nullptr, nullptr) < 0) {
            sws_freeContext(context);
            context = nullptr;
            return false;
        }
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        const int targetRange = isYuv(target.format) ? (target.fullRange ? 1 : 0) : 1;
        sws_setColorspaceDetails(context, bt709, sourceRange, bt709, targetRange, 0, 1 << 16,
                                 1 << 16);
        fromFormat = sourceFormat;
        fromRange = sourceRange;
        to = target.format;
        fromSize = sourceSize;
        toSize = target.size;
        return true;
    }
};

PixelConverter::PixelConverter(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}
PixelConverter::~PixelConverter() = default;

std::unique_ptr<PixelConverter> PixelConverter::make() {
    return std::unique_ptr<PixelConverter>(new PixelConverter(std::make_unique<Impl>()));
}

std::optional<PixelBuffer> PixelConverter::convert(const PixelBuffer& source, PixelFormat format) {
    return convert(source, format, source.size);
}

std::optional<PixelBuffer> PixelConverter::convert(const PixelBuffer& source, PixelFormat format,
                                                   PixelSize size) {
    auto target = PixelBuffer::make(format, size);
    if (!target || !convert(source, *target)) return std::nullopt;
    return target;
}

bool PixelConverter::convert(const PixelBuffer& source, PixelBuffer& into) {
    if (source.planes.empty() || into.planes.empty()) return false;
    if (source.format == into.format && source.size == into.size) {
        into = source;
        return true;
    }
    if (!impl->prepare(source, into)) return false;
    ffmpeg::FramePtr in = ffmpeg::wrap(source);
    ffmpeg::FramePtr out = ffmpeg::wrap(into);
    if (!in || !out) return false;
    return sws_scale_frame(impl->context, out.get(), in.get()) >= 0;
}

bool PixelConverter::convertBgrx(const uint8_t* pixels, int64_t bytesPerRow, PixelSize size,
                                 PixelBuffer& into) {
    if (pixels == nullptr || into.planes.empty() || size.width < 1 || size.height < 1) return false;
    if (!impl->prepare(AV_PIX_FMT_BGR0, size, 1, into)) return false;
    ffmpeg::FramePtr in(av_frame_alloc());
    ffmpeg::FramePtr out = ffmpeg::wrap(into);
    if (!in || !out) return false;
    in->format = AV_PIX_FMT_BGR0;
    in->width = static_cast<int>(size.width);
    in->height = static_cast<int>(size.height);
    in->data[0] = const_cast<uint8_t*>(pixels);
    in->linesize[0] = static_cast<int>(bytesPerRow);
    in->buf[0] = av_buffer_create(
        in->data[0], static_cast<std::size_t>(bytesPerRow * size.height), [](void*, uint8_t*) {},
        nullptr, 0);
    if (in->buf[0] == nullptr) return false;
    return sws_scale_frame(impl->context, out.get(), in.get()) >= 0;
}

}  // namespace vellox::display
