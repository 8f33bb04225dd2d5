/*
 * Encodes pictures with libavcodec on one worker thread per encoder. create tries VAAPI render
 * nodes when hardware is preferred, then the software codec, and returns the first encoder that
 * opens. encode and setBitRate only queue jobs; run takes them in order, submit sends a frame, and
 * receive passes finished packets to deliver, which calls the sink. Once open has started the
 * worker, the codec context, converter and frame timings are used by that thread alone, while lock
 * guards the queue and the finishing flag. Packets find their frame's timings again by pts.
 */
#include "DisplayCodec/FfmpegVideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "DisplayCodec/FfmpegFrames.h"
#include "DisplayCodec/FfmpegSetup.h"
#include "DisplayCodec/NalUnits.h"
#include "DisplayCodec/PixelConverter.h"
#include "Platform/Clock.h"
#include "Platform/ThreadPriority.h"

namespace vellox::display {

namespace {

const platform::MonotonicClock monotonic;

constexpr uint64_t keyframeDurationNanos = 1'000'000'000;

struct Backend {
    const char* name;
    bool hardware;
    bool retunes;  // takes a new bit rate while running
};

// Only libx264 accepts a new rate while running; for the other three setBitRate returns false and
// changes nothing.
constexpr Backend x264{"libx264", false, true};
constexpr Backend x265{"libx265", false, false};
constexpr Backend h264Vaapi{"h264_vaapi", true, false};
constexpr Backend hevcVaapi{"hevc_vaapi", true, false};

// encodeStart is read when the frame is queued, so the reported encoding time includes the wait
// behind earlier jobs.
struct FrameJob {
    SharedPixelBuffer picture;
    uint64_t captureTime = 0;
    uint64_t encodeStart = 0;
    bool forceKeyframe = false;
};
// A rate change travels through the same queue as frames: it takes effect after the frames queued
// before it, and only the worker touches the open codec context.
struct RetuneJob {
    int64_t bitRate = 0;
};
using Job = std::variant<FrameJob, RetuneJob>;

struct Pending {
    uint64_t captureTime = 0;
    uint64_t encodeStart = 0;
};

struct ContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct BufferDeleter {
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

bool is444(const EncoderSettings& settings) {
    return settings.format() == VideoFormatChoice::hevc444();
}

// Threads (and slices) for a software H.264 frame: one per 270 rows or so, at most four, and
// never more than half the machine's cores, so a 1080p frame is split four ways.
int sliceThreads(PixelSize size) {
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. For 1080
    // rows, (1080 + 269) / 270 gives 4, and eight cores allow 4; 720 rows give 3; on two cores the
    // result is 1 whatever the height.
    const auto cores = static_cast<int64_t>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::clamp<int64_t>(
        std::min<int64_t>((size.height + 269) / 270, std::max<int64_t>(cores / 2, 1)), 1, 4));
}

// The render nodes to try for VAAPI, only those that exist (so a machine without a GPU costs
// nothing).
std::vector<std::string> renderNodes(const FfmpegVideoEncoder::Options& options) {
    // A node named in the options is returned without checking that it exists; if it doesn't open
    // as a device, create moves on to software.
    if (!options.renderNode.empty()) return {options.renderNode};
    std::vector<std::string> nodes;
    for (int i = 128; i < 136; ++i) {
        std::string path = "/dev/dri/renderD" + std::to_string(i);
        std::error_code error;
        if (std::filesystem::exists(path, error)) nodes.push_back(path);
    }
    return nodes;
}

class FfmpegEncoder final : public VideoEncoder {
public:
    FfmpegEncoder(const EncoderSettings& settings, const Backend& backend, EncodeSink sink)
        : settings_(settings), backend(backend), sink(std::move(sink)),
          bitRate(std::max<int64_t>(settings.averageBitRate, 1)) {}

    ~FfmpegEncoder() override {
        // There is no worker to join when open threw before starting it. Otherwise the worker
        // first finishes the queued jobs and flushes the codec, so destruction can take a while
        // and the sink is still called during it.
        if (worker.joinable()) {
            {
                // Setting the flag under the lock keeps the worker from checking it, missing the
                // change and then sleeping through the notification.
                std::lock_guard guard(lock);
                finishing = true;
            }
            wake.notify_one();
            worker.join();
        }
    }

    // Configures and opens the codec; throws VideoEncodeError.
    void open(bool lowLatency, AVBufferRef* device);

    const EncoderSettings& settings() const override { return settings_; }
    const EncoderDescription& info() const override { return info_; }

    int32_t encode(SharedPixelBuffer picture, uint64_t captureTime, bool forceKeyframe) override {
        // Only a missing or planeless picture is refused here. A return of 0 means queued, and
        // later failures reach the caller through the sink.
        if (!picture || picture->planes.empty()) return AVERROR(EINVAL);
        FrameJob job{std::move(picture), captureTime, monotonic.now(), forceKeyframe};
        {
            std::lock_guard guard(lock);
            jobs.emplace_back(std::move(job));
        }
        wake.notify_one();
        return 0;
    }

    bool setBitRate(int64_t bitsPerSecond) override {
        const int64_t value = std::max<int64_t>(bitsPerSecond, 1);
        if (!backend.retunes) return false;
        {
            std::lock_guard guard(lock);
            jobs.emplace_back(RetuneJob{value});
        }
        wake.notify_one();
        // Holds the last accepted rate for currentBitRate; the worker may not have reached the job
        // yet, and takes its value from the job, not from here.
        bitRate = value;
        return true;
    }

    int64_t currentBitRate() const override { return bitRate; }

private:
    // Notes a refused setting and lets opening continue; an entry reads like "ProfileLevel (-22)".
    void set(const char* shortName, int status) {
        if (status < 0)
            info_.refused.push_back(std::string(shortName) + " (" + std::to_string(status) + ")");
    }
    // With no search flags, only the codec's private options are found, not the generic ones of
    // the context.
    int setOption(const char* name, const char* value) {
        return av_opt_set(context->priv_data, name, value, 0);
    }
    // Runs in open before the codec opens, and on the worker for each retune, where libx264
    // notices the changed fields with the next frame. With a cap of 1,000,000 bytes and a window
    // of 0.5 s, the peak rate is 16,000,000 bits per second and the buffer 8,000,000 bits.
    void applyRate(int64_t average) {
        const int64_t cap = VideoEncoders::capBytes(average);
        const double window = settings_.capWindowSeconds > 0 ? settings_.capWindowSeconds : 1.0;
        context->bit_rate = average;
        context->rc_max_rate = static_cast<int64_t>(static_cast<double>(cap) * 8 / window);
        context->rc_buffer_size =
            static_cast<int>(std::min<int64_t>(cap * 8, std::numeric_limits<int>::max()));
    }

    void run();
    void submit(const FrameJob& job);
    void receive();
    void deliver(const AVPacket& packet);
    ffmpeg::FramePtr inputFrame(const FrameJob& job);
    ffmpeg::FramePtr toPlanar420(const PixelBuffer& nv12);

    EncoderSettings settings_;
    EncoderDescription info_;
    Backend backend;
    EncodeSink sink;
    int64_t bitRate;

    std::unique_ptr<AVCodecContext, ContextDeleter> context;
    std::unique_ptr<AVBufferRef, BufferDeleter> hardwareFrames;
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    AVPixelFormat inputFormat = AV_PIX_FMT_NONE;
    std::unique_ptr<PixelConverter> converter;
    ffmpeg::FramePtr planar;  // the last 4:2:0 planar input, reused
    // Timings of frames sent but not yet answered, keyed by pts. The map's ordering matters:
    // begin() is the oldest frame.
    std::map<int64_t, Pending> pending;
    int64_t nextPts = 0;
    // Empty until the first key frame comes out; set by deliver and read by submit.
    std::optional<uint64_t> lastKeyframeCapture;
    std::vector<uint64_t> codecThreads;  // the threads the codec started when it opened

    // Guards jobs and finishing, nothing else.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool finishing = false;
    std::thread worker;
};

// Sets up everything the worker will use and starts it last, so a throw anywhere before that
// leaves no thread behind.
void FfmpegEncoder::open(bool lowLatency, AVBufferRef* device) {
    const AVCodec* codec = avcodec_find_encoder_by_name(backend.name);
    if (codec == nullptr) throw VideoEncodeError(AVERROR_ENCODER_NOT_FOUND);
    context.reset(avcodec_alloc_context3(codec));
    if (!context || !packet) throw VideoEncodeError(AVERROR(ENOMEM));
    const bool hevc = settings_.codec == VideoCodecKind::hevc;
    const bool fourFourFour = is444(settings_);
    // The clamped rate feeds both the time base and the key frame interval below.
    const int fps = static_cast<int>(std::clamp<int64_t>(settings_.framesPerSecond, 1, 240));
    if (settings_.size.width < 1 || settings_.size.height < 1 ||
        settings_.size.width > std::numeric_limits<int32_t>::max() ||
        settings_.size.height > std::numeric_limits<int32_t>::max())
        throw VideoEncodeError(AVERROR(EINVAL));
    context->width = static_cast<int>(settings_.size.width);
    context->height = static_cast<int>(settings_.size.height);
    // The layout inputFrame must deliver: 10-bit planar for 4:4:4, NV12 for VAAPI and libx264, and
    // separate U and V planes for libx265, which does not take NV12.
    inputFormat = fourFourFour                  ? AV_PIX_FMT_YUV444P10LE
                  : (backend.hardware || !hevc) ? AV_PIX_FMT_NV12
                                                : AV_PIX_FMT_YUV420P;
    context->pix_fmt = inputFormat;
    if (backend.hardware) {
        hardwareFrames.reset(av_hwframe_ctx_alloc(device));
        if (!hardwareFrames) throw VideoEncodeError(AVERROR(ENOMEM));
        auto* frames = reinterpret_cast<AVHWFramesContext*>(hardwareFrames->data);
        frames->format = AV_PIX_FMT_VAAPI;
        // The layout pixels are uploaded from, so it has to agree with inputFormat.
        frames->sw_format = fourFourFour ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_NV12;
        frames->width = context->width;
        frames->height = context->height;
        frames->initial_pool_size = 4;
        const int status = av_hwframe_ctx_init(hardwareFrames.get());
        if (status < 0) throw VideoEncodeError(status);
        context->pix_fmt = AV_PIX_FMT_VAAPI;
        // The context gets a reference of its own; hardwareFrames stays with the encoder because
        // inputFrame draws surfaces from it.
        context->hw_frames_ctx = av_buffer_ref(hardwareFrames.get());
    }

    // Collected in one string and set once further down, since setting x265-params again would
    // replace the earlier value. repeat-headers puts the parameter sets in the stream with each
    // key frame, where deliver picks them out.
    std::string x265Params = "frame-threads=1:repeat-headers=1:info=0:log-level=error";
    // In the order the settings are applied; a refusal is noted and creation goes on.
    if (backend.hardware) {
        set("RealTime", setOption("async_depth", "1"));
    } else if (settings_.realTime) {
        if (hevc)
            x265Params += ":rc-lookahead=0";
        else {
            set("RealTime", setOption("rc-lookahead", "0"));
            // Threads over slices of one frame, not over frames: no frame waits for others.
            set("RealTime", setOption("x264-params", "sliced-threads=1:sync-lookahead=0"));
            // One slice per thread, all of one frame at once: the frame is out in a fraction of
            // the time one thread takes. Left to itself x264 counts every core of the machine,
            // more threads (and slices) than a frame gains from, each costing CPU to hand work to.
            context->thread_count = sliceThreads(settings_.size);
            context->thread_type = FF_THREAD_SLICE;
        }
    }
    if (lowLatency && !backend.hardware)
        set("LowLatencyRateControl", setOption("tune", "zerolatency"));
    context->max_b_frames = settings_.allowFrameReordering ? 2 : 0;
    if (hevc && !backend.hardware && !settings_.allowFrameReordering) x265Params += ":bframes=0";

    int profileStatus = 0;
    if (backend.hardware) {
        context->profile = !hevc          ? FF_PROFILE_H264_HIGH
                           : fourFourFour ? FF_PROFILE_HEVC_REXT
                                          : FF_PROFILE_HEVC_MAIN;
    } else {
        profileStatus = setOption("profile", !hevc ? "high" : fourFourFour ? "main444-10" : "main");
    }
    set("ProfileLevel", profileStatus);
    // The other refusals are only noted, but a 4:4:4 encoder without its profile is not what was
    // asked for, so this one ends the attempt.
    if (profileStatus < 0 && fourFourFour) throw VideoEncodeError(profileStatus);

    applyRate(bitRate);
    // One tick is one frame, matching the plain counter submit uses as pts. Rate control therefore
    // sees evenly spaced frames, whatever their capture times.
    context->time_base = AVRational{1, fps};
    context->framerate = AVRational{fps, 1};
    // A key frame at least once a second whatever the interval asked.
    const int64_t interval = std::clamp<int64_t>(settings_.maxKeyFrameInterval, 1, fps);
    // At 60 frames per second, a request for 300 becomes 60, and a request for 0 becomes 1, making
    // each frame a key frame.
    context->gop_size = static_cast<int>(interval);
    if (!backend.hardware) {
        set("ForcedKeyFrames", setOption("forced-idr", "1"));
        set("PrioritizeEncodingSpeedOverQuality", setOption("preset", "ultrafast"));
        if (hevc) set("EncoderParameters", setOption("x265-params", x265Params.c_str()));
    } else if (!hevc) {
        set("PrioritizeEncodingSpeedOverQuality", setOption("quality", "7"));
    }
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = fourFourFour ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;

    // x264 starts its slice threads here; they never ask for a priority themselves.
    const platform::StartedThreads census;
    const int status = avcodec_open2(context.get(), codec, nullptr);
    if (status < 0) throw VideoEncodeError(status);
    // The census was taken just before avcodec_open2 and is read just after it, so that it picks
    // out the threads started in between. run raises their priority.
    codecThreads = census.started();

    info_.codec = settings_.codec;
    info_.chroma = settings_.format().chroma;
    info_.size = settings_.size;
    info_.lowLatencyRateControl = lowLatency;
    info_.hardwareReported = backend.hardware;
    info_.averageBitRate = settings_.averageBitRate;
    // Read back from the context after opening, because the codec may have adjusted what was
    // asked.
    info_.reorderingReported = context->max_b_frames > 0;
    info_.keyFrameIntervalReported = context->gop_size;
    worker = std::thread([this] { run(); });
}

// The worker's whole life: take one job at a time, then flush the codec and report the frames it
// never answered as drops.
void FfmpegEncoder::run() {
    // A frame is done only when its last slice is: the codec's threads get the same priority.
    platform::raiseThisThread(platform::ThreadRole::displayEncode);
    platform::raiseThreads(platform::ThreadRole::displayEncode, codecThreads);
    for (;;) {
        Job job;
        {
            // The lock covers only the removal from the queue; encoding runs outside it, so a
            // caller of encode never waits for the codec.
            std::unique_lock guard(lock);
            wake.wait(guard, [this] { return finishing || !jobs.empty(); });
            if (jobs.empty()) break;  // finishing, and every job done
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        if (auto* retune = std::get_if<RetuneJob>(&job))
            applyRate(retune->bitRate);
        else
            submit(std::get<FrameJob>(job));
    }
    // Complete what the encoder still holds; anything it never gives back was dropped.
    if (avcodec_send_frame(context.get(), nullptr) >= 0) receive();
    for (auto& entry : pending) {
        (void)entry;
        if (sink) sink(EncodeDrop{});
    }
    pending.clear();
}

// Copies an NV12 picture into the three-plane layout libx265 needs. Returns null when no frame can
// be allocated.
ffmpeg::FramePtr FfmpegEncoder::toPlanar420(const PixelBuffer& nv12) {
    // The planes of the last frame are written again once the codec has let go of them.
    if (!planar || av_frame_is_writable(planar.get()) == 0) {
        planar.reset(av_frame_alloc());
        if (!planar) return nullptr;
        planar->format = AV_PIX_FMT_YUV420P;
        planar->width = context->width;
        planar->height = context->height;
        if (av_frame_get_buffer(planar.get(), 0) < 0) {
            planar.reset();
            return nullptr;
        }
    }
    AVFrame* frame = planar.get();
    // Copied row by row because the two pictures may pad their rows differently.
    for (int64_t y = 0; y < nv12.size.height; ++y)
        std::copy_n(nv12.row(0, y), nv12.size.width, frame->data[0] + y * frame->linesize[0]);
    for (int64_t y = 0; y < nv12.size.height / 2; ++y) {
        const uint8_t* in = nv12.row(1, y);
        uint8_t* u = frame->data[1] + y * frame->linesize[1];
        uint8_t* v = frame->data[2] + y * frame->linesize[2];
        // NV12 interleaves chroma: a row U0 V0 U1 V1 becomes U0 U1 in one plane and V0 V1 in the
        // other.
        for (int64_t x = 0; x < nv12.size.width / 2; ++x) {
            u[x] = in[2 * x];
            v[x] = in[2 * x + 1];
        }
    }
    // The clone shares the planes and adds a reference. While the codec holds it, planar is not
    // writable and the next call allocates new planes instead of overwriting a frame in use.
    return ffmpeg::FramePtr(av_frame_clone(frame));
}

// Brings a picture to the layout and size the codec was opened with, converting only on a
// mismatch. A null result means a failed conversion, allocation or upload, which submit reports as
// EINVAL.
ffmpeg::FramePtr FfmpegEncoder::inputFrame(const FrameJob& job) {
    const PixelFormat wanted =
        inputFormat == AV_PIX_FMT_YUV444P10LE ? PixelFormat::yuv444p10 : PixelFormat::nv12;
    SharedPixelBuffer picture = job.picture;
    if (picture->format != wanted || picture->size != settings_.size) {
        // Created at the first mismatch and kept, so streams that already fit never pay for it.
        if (!converter) converter = PixelConverter::make();
        auto converted =
            converter ? converter->convert(*picture, wanted, settings_.size) : std::nullopt;
        if (!converted) return nullptr;
        picture = std::make_shared<const PixelBuffer>(std::move(*converted));
    }
    // Passing the picture as its own hold keeps it alive, converted or not, until the codec
    // releases the frame.
    ffmpeg::FramePtr frame =
        inputFormat == AV_PIX_FMT_YUV420P ? toPlanar420(*picture) : ffmpeg::wrap(*picture, picture);
    if (!frame) return nullptr;
    // Replaces the range wrap derived from the picture, so each frame carries the tag the stream
    // was opened with.
    frame->color_range = context->color_range;
    // The upload copies the pixels into a pool surface, so the system-memory frame can go when
    // this returns.
    if (hardwareFrames) {
        ffmpeg::FramePtr surface(av_frame_alloc());
        if (!surface || av_hwframe_get_buffer(hardwareFrames.get(), surface.get(), 0) < 0 ||
            av_hwframe_transfer_data(surface.get(), frame.get(), 0) < 0)
            return nullptr;
        return surface;
    }
    return frame;
}

void FfmpegEncoder::submit(const FrameJob& job) {
    ffmpeg::FramePtr frame = inputFrame(job);
    if (!frame) {
        if (sink) sink(EncodeFailure{AVERROR(EINVAL)});
        return;
    }
    const int64_t pts = nextPts++;
    frame->pts = pts;
    // A key frame is due a second after the last one however few frames came in between (the
    // interval in frames alone would stretch when unchanged frames are not encoded).
    const bool due = lastKeyframeCapture && job.captureTime > *lastKeyframeCapture &&
                     job.captureTime - *lastKeyframeCapture >= keyframeDurationNanos;
    // With the last key frame captured at 5.0 s, a frame at 5.9 s is not due and one at 6.0 s is.
    // Comparing the times before subtracting matters because they are unsigned: an earlier capture
    // time would otherwise wrap to a huge gap.
    frame->pict_type = job.forceKeyframe || due ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // Recorded before sending because receive may look it up in this same call; a refused frame is
    // taken out again.
    pending[pts] = {job.captureTime, job.encodeStart};
    const int status = avcodec_send_frame(context.get(), frame.get());
    if (status < 0) {
        pending.erase(pts);
        if (sink) sink(EncodeFailure{status});
        return;
    }
    receive();
}

// Drains the codec until it wants more input or has ended, since one frame sent may yield no
// packet, one or several.
void FfmpegEncoder::receive() {
    for (;;) {
        const int status = avcodec_receive_packet(context.get(), packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) {
            // A failure names no frame, so the oldest one waiting is taken to be the one that
            // failed.
            if (!pending.empty()) pending.erase(pending.begin());
            if (sink) sink(EncodeFailure{status});
            return;
        }
        deliver(*packet);
        // The packet is reused, so deliver must be finished with its bytes by now.
        av_packet_unref(packet.get());
    }
}

void FfmpegEncoder::deliver(const AVPacket& out) {
    // Read before the NAL units are repackaged, so that work is not counted as encoding time.
    const uint64_t encodeEnd = monotonic.now();
    // Frames the encoder skipped come before the one it answers.
    while (!pending.empty() && pending.begin()->first < out.pts) {
        // With 4, 5 and 6 pending, a packet for 6 reports two drops and then its own frame.
        pending.erase(pending.begin());
        if (sink) sink(EncodeDrop{});
    }
    auto found = pending.find(out.pts);
    if (found == pending.end()) return;
    const Pending timing = found->second;
    pending.erase(found);

    EncodedFrame frame;
    frame.isKeyframe = (out.flags & AV_PKT_FLAG_KEY) != 0;
    // Key frames the codec chose itself count too, so the one-second wait restarts from whichever
    // came last.
    if (frame.isKeyframe) lastKeyframeCapture = timing.captureTime;
    NalUnits::Split split = NalUnits::toLengthPrefixed(
        settings_.codec, std::span<const uint8_t>(out.data, static_cast<std::size_t>(out.size)));
    frame.data = std::move(split.data);
    if (frame.isKeyframe && !split.parameterSets.empty())
        frame.parameterSets = std::move(split.parameterSets);
    frame.captureTime = timing.captureTime;
    frame.encodeStart = timing.encodeStart;
    frame.encodeEnd = encodeEnd;
    // Capture times are unsigned; one beyond the signed range is capped instead of turning
    // negative.
    const auto presentation = static_cast<int64_t>(
        std::min<uint64_t>(timing.captureTime, std::numeric_limits<int64_t>::max()));
    frame.presentationTime = presentation;
    frame.decodeTime = presentation;  // no reordering: decoded in presentation order
    if (sink) sink(std::move(frame));
}

// Takes the sink by reference and copies it into the encoder, because create may need it again for
// the next attempt.
std::unique_ptr<VideoEncoder> openOne(const EncoderSettings& settings, bool lowLatency,
                                      const EncodeSink& sink, const Backend& backend,
                                      AVBufferRef* device) {
    auto encoder = std::make_unique<FfmpegEncoder>(settings, backend, sink);
    encoder->open(lowLatency, device);
    return encoder;
}

}  // namespace

namespace FfmpegVideoEncoder {

std::unique_ptr<VideoEncoder> create(const EncoderSettings& settings, bool lowLatency,
                                     EncodeSink sink, const Options& options) {
    ffmpeg::quietLogs();
    const bool hevc = settings.codec == VideoCodecKind::hevc;
    int lastStatus = AVERROR_ENCODER_NOT_FOUND;
    if (options.preferHardware) {
        for (const std::string& node : renderNodes(options)) {
            AVBufferRef* device = nullptr;
            if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) <
                0)
                continue;
            // The frames context made in open takes its own device reference, so dropping this one
            // on return does not close the device under a running encoder.
            std::unique_ptr<AVBufferRef, BufferDeleter> hold(device);
            try {
                return openOne(settings, lowLatency, sink, hevc ? hevcVaapi : h264Vaapi, device);
            } catch (const VideoEncodeError& error) {
                lastStatus = error.status();
            }
        }
    }
    try {
        return openOne(settings, lowLatency, sink, hevc ? x265 : x264, nullptr);
    } catch (const VideoEncodeError& error) {
        lastStatus = error.status();
    }
    throw VideoEncodeError(lastStatus);
}

// The callback captures options by reference, so it must not be kept beyond this call.
std::unique_ptr<VideoEncoder> make(const EncoderSettings& settings, EncodeSink sink,
                                   const Options& options) {
    return VideoEncoders::makeWithAttempts(
        settings, std::move(sink),
        [&options](const EncoderSettings& tried, bool lowLatency, EncodeSink triedSink) {
            return create(tried, lowLatency, std::move(triedSink), options);
        });
}

}  // namespace FfmpegVideoEncoder

namespace EncoderCapabilities {

// Answers by really opening 1080p encoders at 60 frames per second and discarding them. The sink
// is empty, which is why the encoder tests it before each call.
std::optional<EncoderSupport> probe() {
    auto opens = [](VideoFormatChoice format) {
        EncoderSettings settings = EncoderSettings::make(format.codec, {1920, 1080}, 60);
        settings.chroma = format.chroma;
        try {
            FfmpegVideoEncoder::create(settings, true, {});
            return true;
        } catch (const VideoEncodeError&) {
            return false;
        }
    };
    EncoderSupport support;
    support.hevc = opens(VideoFormatChoice::hevc());
    // 4:4:4 is tried only after plain HEVC opened, which spares a second attempt that would have
    // little chance.
    support.hevc444 = support.hevc && opens(VideoFormatChoice::hevc444());
    return support;
}

}  // namespace EncoderCapabilities

}  // namespace vellox::display
