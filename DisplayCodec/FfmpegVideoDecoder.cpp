/*
 * Turns one coded frame into one BGRA picture within a single call. make builds a decoder and open
 * readies its codec context from the stream's parameter sets; decode then rewrites the bytes as
 * Annex B, sends one packet, takes one frame and has toBgra convert it. Context, packet, frame and
 * scaler are reused between calls without a lock, so calls on one decoder must not overlap. The
 * capability checks at the end use the same device search, and decodes444 runs a real decode.
 */
#include "DisplayCodec/FfmpegVideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <filesystem>
#include <string>

#include "DisplayCodec/FfmpegFrames.h"
#include "DisplayCodec/FfmpegSetup.h"
#include "DisplayCodec/NalUnits.h"

namespace vellox::display {

namespace {

struct ContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The first render node that opens for VAAPI, or nothing.
AVBufferRef* openHardwareDevice() {
    // Tries renderD128 to renderD135 and skips paths that don't exist; the error_code overload
    // keeps a failed lookup from throwing. The caller owns the returned reference.
    for (int i = 128; i < 136; ++i) {
        const std::string path = "/dev/dri/renderD" + std::to_string(i);
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        AVBufferRef* device = nullptr;
        if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, path.c_str(), nullptr, 0) >= 0)
            return device;
    }
    return nullptr;
}

// Answering AV_PIX_FMT_NONE when VAAPI is not on offer makes decoding fail instead of slipping
// into software, which is what requireHardware demands.
AVPixelFormat chooseHardware(AVCodecContext*, const AVPixelFormat* formats) {
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_VAAPI) return *f;
    return AV_PIX_FMT_NONE;
}

// The sets must be parameter sets of the codec, one of them a sequence parameter set.
bool usable(const StreamFormat& format) {
    if (format.parameterSets.empty()) return false;
    const bool hevc = format.codec == VideoCodecKind::hevc;
    bool sequence = false;
    for (const auto& set : format.parameterSets) {
        // The top bit of a NAL unit's first byte must be zero in both codecs, so 0x67 passes here
        // and 0xE7 is refused.
        if (set.empty() || (set[0] & 0x80) != 0) return false;
        if (!NalUnits::isParameterSet(format.codec, set)) return false;
        // Sequence parameter sets are NAL type 33 in HEVC and 7 in H.264.
        if (NalUnits::type(format.codec, set) == (hevc ? 33 : 7)) sequence = true;
    }
    return sequence;
}

class FfmpegDecoder final : public VideoDecoder {
public:
    explicit FfmpegDecoder(StreamFormat format) : format_(std::move(format)) {}
    ~FfmpegDecoder() override { sws_freeContext(scaler); }

    void open(bool requireHardware) {
        ffmpeg::quietLogs();
        if (!usable(format_)) throw VideoDecodeError::formatDescription(AVERROR_INVALIDDATA);
        const AVCodec* codec = avcodec_find_decoder(
            format_.codec == VideoCodecKind::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        if (codec == nullptr) throw VideoDecodeError::session(AVERROR_DECODER_NOT_FOUND);
        context.reset(avcodec_alloc_context3(codec));
        // The packet and frame were allocated by their member initializers, which cannot report
        // failure, so all three are checked here.
        if (!context || !packet || !frame) throw VideoDecodeError::session(AVERROR(ENOMEM));
        const std::vector<uint8_t> headers = NalUnits::annexB(format_.parameterSets);
        // The context frees extradata with av_free, so it must come from FFmpeg's allocator. The
        // zeroed padding is required because bitstream readers may run past the end of the data.
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) throw VideoDecodeError::session(AVERROR(ENOMEM));
        std::memcpy(context->extradata, headers.data(), headers.size());
        context->extradata_size = static_cast<int>(headers.size());
        // One picture out for every frame in: no frame threads, no output delay.
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->thread_type = FF_THREAD_SLICE;
        // Zero lets libavcodec choose the number of slice threads.
        context->thread_count = 0;
        if (requireHardware) {
            AVBufferRef* device = openHardwareDevice();
            if (device == nullptr) throw VideoDecodeError::session(AVERROR(ENODEV));
            // The context now owns the device reference and releases it when freed, also when
            // opening fails below and the decoder is destroyed.
            context->hw_device_ctx = device;
            context->get_format = chooseHardware;
        }
        const int status = avcodec_open2(context.get(), codec, nullptr);
        if (status < 0) throw VideoDecodeError::session(status);
    }

    const StreamFormat& format() const override { return format_; }

    SharedPixelBuffer decode(std::span<const uint8_t> bytes) override {
        auto annexB = NalUnits::toAnnexB(bytes);
        if (!annexB || annexB->empty()) throw VideoDecodeError::sampleBuffer(AVERROR_INVALIDDATA);
        int status = av_new_packet(packet.get(), static_cast<int>(annexB->size()));
        if (status < 0) throw VideoDecodeError::sampleBuffer(status);
        std::memcpy(packet->data, annexB->data(), annexB->size());
        status = avcodec_send_packet(context.get(), packet.get());
        // The codec keeps its own reference to the data if it needs one. Releasing ours before the
        // status check leaves the packet empty for the next call even when sending failed.
        av_packet_unref(packet.get());
        if (status < 0) throw VideoDecodeError::decode(status);
        status = avcodec_receive_frame(context.get(), frame.get());
        // The codec took the packet but has no picture to give; this call reports that instead of
        // waiting for a later one.
        if (status == AVERROR(EAGAIN)) throw VideoDecodeError::noImage();
        if (status < 0) throw VideoDecodeError::decode(status);
        // The conversion reads the frame's planes, so the frame is released only afterwards, and
        // before the check so that a failed conversion doesn't keep it.
        SharedPixelBuffer picture = toBgra();
        av_frame_unref(frame.get());
        if (!picture) throw VideoDecodeError::noImage();
        return picture;
    }

private:
    SharedPixelBuffer toBgra() {
        AVFrame* source = frame.get();
        ffmpeg::FramePtr downloaded;
        // A VAAPI frame is a GPU surface that swscale cannot read, so its pixels are first copied
        // into system memory.
        if (source->format == AV_PIX_FMT_VAAPI) {
            downloaded.reset(av_frame_alloc());
            if (!downloaded || av_hwframe_transfer_data(downloaded.get(), source, 0) < 0)
                return nullptr;
            source = downloaded.get();
        }
        auto picture = PixelBuffer::make(PixelFormat::bgra, {source->width, source->height});
        if (!picture) return nullptr;
        // Returns the same scaler while size and format stay put, and frees and rebuilds it when
        // they change, so the member must take the result each time.
        scaler = sws_getCachedContext(scaler, source->width, source->height,
                                      static_cast<AVPixelFormat>(source->format), source->width,
                                      source->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
        if (scaler == nullptr) return nullptr;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        const int fullRange = source->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        // Set on each call because the scaler may have just been rebuilt. The output is full-range
        // BGRA (the 1 after the second table); 0 and the two 1 << 16 values are neutral
        // brightness, contrast and saturation in 16.16 fixed point.
        sws_setColorspaceDetails(scaler, bt709, fullRange, bt709, 1, 0, 1 << 16, 1 << 16);
        uint8_t* out[1] = {picture->planes[0].bytes.data()};
        const int outStride[1] = {static_cast<int>(picture->planes[0].bytesPerRow)};
        if (sws_scale(scaler, source->data, source->linesize, 0, source->height, out, outStride) <=
            0)
            return nullptr;
        return std::make_shared<const PixelBuffer>(std::move(*picture));
    }

    StreamFormat format_;
    std::unique_ptr<AVCodecContext, ContextDeleter> context;
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    ffmpeg::FramePtr frame{av_frame_alloc()};
    // A raw pointer because sws_getCachedContext takes the old scaler and may free it; the
    // destructor frees the last one.
    SwsContext* scaler = nullptr;
};

}  // namespace

namespace FfmpegVideoDecoder {

std::unique_ptr<VideoDecoder> make(const StreamFormat& format, bool requireHardware) {
    auto decoder = std::make_unique<FfmpegDecoder>(format);
    decoder->open(requireHardware);
    return decoder;
}

DecoderMaker maker() {
    return [](const StreamFormat& format, bool requireHardware) {
        return make(format, requireHardware);
    };
}

}  // namespace FfmpegVideoDecoder

namespace DecodeSupport {

bool decodes444(const std::vector<std::vector<uint8_t>>& parameterSets,
                std::span<const uint8_t> frame, int64_t width, int64_t height) {
    // Checked before the casts to uint16_t, where a width of 65536 would wrap to 0.
    if (width < 0 || width > 65535 || height < 0 || height > 65535) return false;
    try {
        const StreamFormat format =
            StreamFormat::make(VideoCodecKind::hevc, static_cast<uint16_t>(width),
                               static_cast<uint16_t>(height), 60, parameterSets);
        // Hardware is required, so a machine that manages 4:4:4 only in software answers false
        // through the catch below.
        auto decoder = FfmpegVideoDecoder::make(format, true);
        SharedPixelBuffer picture = decoder->decode(frame);
        return picture->size == PixelSize{width, height};
    } catch (const std::exception&) {
        return false;
    }
}

bool hevcHardware() {
    AVBufferRef* device = openHardwareDevice();
    if (device == nullptr) return false;
    // The device was opened only to learn that one can be.
    av_buffer_unref(&device);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    for (int i = 0; codec != nullptr; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        // A null config marks the end of the codec's list.
        if (config == nullptr) break;
        if (config->device_type == AV_HWDEVICE_TYPE_VAAPI) return true;
    }
    return false;
}

VideoCodecKind requestCodec() {
    return hevcHardware() ? VideoCodecKind::hevc : VideoCodecKind::h264;
}

}  // namespace DecodeSupport

}  // namespace vellox::display
