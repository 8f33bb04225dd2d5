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
    PixelFormat from = PixelFormat::bgra;
    PixelFormat to = PixelFormat::bgra;
    PixelSize fromSize;
    PixelSize toSize;

    ~Impl() { sws_freeContext(context); }

    bool prepare(const PixelBuffer& source, const PixelBuffer& target) {
        if (context != nullptr && from == source.format && to == target.format &&
            fromSize == source.size && toSize == target.size)
            return true;
        sws_freeContext(context);
        context = sws_alloc_context();
        if (context == nullptr) return false;
        const bool scaled = source.size != target.size;
        av_opt_set_int(context, "srcw", source.size.width, 0);
        av_opt_set_int(context, "srch", source.size.height, 0);
        av_opt_set_int(context, "src_format", ffmpeg::pixelFormat(source.format), 0);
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
        const int sourceRange = isYuv(source.format) ? (source.fullRange ? 1 : 0) : 1;
        const int targetRange = isYuv(target.format) ? (target.fullRange ? 1 : 0) : 1;
        sws_setColorspaceDetails(context, bt709, sourceRange, bt709, targetRange, 0, 1 << 16,
                                 1 << 16);
        from = source.format;
        to = target.format;
        fromSize = source.size;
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

}  // namespace vellox::display
