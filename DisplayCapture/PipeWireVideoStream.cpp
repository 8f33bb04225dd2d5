/*
 * Connects to a PipeWire node, agrees on a raw video format and keeps a processor-side copy of its
 * newest picture and pointer. Callbacks on PipeWire's thread drive it: the agreed format leads to
 * a request for buffers and metadata, and arriving buffers are copied into one shared picture that
 * readers poll with their own copy. Two locks divide the state: the thread-loop lock covers the
 * PipeWire objects and the offer, and a mutex covers what readers see. Where both are needed, the
 * loop lock comes first. The first failure recorded stays and wakes the waiting callers.
 */
#include "DisplayCapture/PipeWireVideoStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "DisplayCapture/FrameSource.h"
#include "Platform/Clock.h"

namespace vellox::display {

namespace {

const platform::MonotonicClock monotonic;

// The upper end of the size range requested when there is no offer.
constexpr int64_t largestSide = 16384;
// Bounds both the metadata room requested and the images readPointerMeta accepts, so the two must
// change together.
constexpr int64_t largestPointer = 256;

// The metadata room for a pointer image of a side: the cursor, its bitmap header and pixels.
int32_t pointerMetaSize(int32_t side) {
    // The pixel part grows with the square of the side: 64 gives 16,384 bytes and 256 gives
    // 262,144, plus the two headers.
    return static_cast<int32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) +
                                static_cast<size_t>(side) * side * 4);
}

// Any other format is treated as blue first, which holds for the formats that enumFormat lists.
bool redFirst(uint32_t format) {
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

// Rows in BGRx or RGBx order (alpha ignored) to BGRx rows of width × 4 bytes.
void copyRows(const uint8_t* from, int64_t fromStride, uint32_t format, PixelSize size,
              std::vector<uint8_t>& into) {
    // Padding at the end of source rows is dropped: a 1366-pixel row takes 5,464 bytes here even
    // if the source stride is 5,504. Both strides are in bytes.
    const auto rowBytes = static_cast<size_t>(size.width) * 4;
    into.resize(rowBytes * static_cast<size_t>(size.height));
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* row = from + y * fromStride;
        uint8_t* out = into.data() + static_cast<size_t>(y) * rowBytes;
        // Blue-first rows keep whatever the fourth byte held, while swapped rows get 0xFF there;
        // readers must not rely on it as alpha.
        if (!redFirst(format)) {
            std::memcpy(out, row, rowBytes);
            continue;
        }
        for (int64_t x = 0; x < size.width; ++x) {
            out[x * 4 + 0] = row[x * 4 + 2];
            out[x * 4 + 1] = row[x * 4 + 1];
            out[x * 4 + 2] = row[x * 4 + 0];
            out[x * 4 + 3] = 0xFF;
        }
    }
}

// A pointer bitmap (straight alpha, BGRA or RGBA, ARGB or ABGR) to premultiplied BGRA; the
// caller has checked that its rows lie inside the metadata.
bool copyPointer(const spa_meta_bitmap& bitmap, const uint8_t* pixels, std::vector<uint8_t>& into) {
    const int64_t width = bitmap.size.width;
    const int64_t height = bitmap.size.height;
    // Each index is the byte position of a channel within a source pixel. The defaults describe
    // BGRA; for ARGB the bytes are A, R, G, B, so alpha is read at 0 and blue at 3.
    int b = 0, g = 1, r = 2, a = 3;
    switch (bitmap.format) {
    case SPA_VIDEO_FORMAT_BGRA: break;
    case SPA_VIDEO_FORMAT_RGBA: b = 2, r = 0; break;
    case SPA_VIDEO_FORMAT_ARGB: a = 0, r = 1, g = 2, b = 3; break;
    case SPA_VIDEO_FORMAT_ABGR: a = 0, b = 1, g = 2, r = 3; break;
    // Refused before `into` is resized, so an unknown format leaves the previous image whole.
    default: return false;
    }
    into.resize(static_cast<size_t>(width * height * 4));
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + y * bitmap.stride;
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 4;
            uint8_t* out = into.data() + (y * width + x) * 4;
            const unsigned alpha = p[a];
            // Premultiplies, rounding down: a channel of 200 at alpha 128 becomes 100. No channel
            // can then exceed its alpha, which keeps the sum in drawPointer within a byte.
            out[0] = static_cast<uint8_t>(p[b] * alpha / 255);
            out[1] = static_cast<uint8_t>(p[g] * alpha / 255);
            out[2] = static_cast<uint8_t>(p[r] * alpha / 255);
            out[3] = static_cast<uint8_t>(alpha);
        }
    }
    return true;
}

// The pod is built in the memory behind the builder, so the caller's buffer must stay alive until
// PipeWire has been handed the result. Used both for the first connection and for a later change
// of the offered size.
const spa_pod* enumFormat(spa_pod_builder& b, const std::optional<PipeWireVideoOffer>& offer) {
    spa_pod_frame object;
    spa_pod_frame choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    // In an enumerated choice the first value is the default and the alternatives follow it, which
    // is why BGRx stands twice.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
    for (uint32_t format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                            SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA})
        spa_pod_builder_id(&b, format);
    spa_pod_builder_pop(&b, &choice);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    if (offer) {
        // The only size: a virtual screen takes it.
        spa_pod_builder_rectangle(&b, static_cast<uint32_t>(offer->size.width),
                                  static_cast<uint32_t>(offer->size.height));
    } else {
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        // A range lists its default, then its minimum and maximum.
        spa_pod_builder_rectangle(&b, 1920, 1080);
        spa_pod_builder_rectangle(&b, 1, 1);
        spa_pod_builder_rectangle(&b, largestSide, largestSide);
        spa_pod_builder_pop(&b, &choice);
    }
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
    // The offered rate is only the preferred value: an offer of 60 gives 60/1 within 0/1 to
    // 1000/1, so the producer may settle on another rate.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    if (offer)
        spa_pod_builder_fraction(&b, static_cast<uint32_t>(offer->framesPerSecond), 1);
    else
        spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_fraction(&b, 0, 1);
    spa_pod_builder_fraction(&b, 1000, 1);
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* bufferParams(spa_pod_builder& b) {
    spa_pod_frame object;
    spa_pod_frame choice;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    // Eight buffers preferred, with two to sixteen accepted.
    spa_pod_builder_int(&b, 8);
    spa_pod_builder_int(&b, 2);
    spa_pod_builder_int(&b, 16);
    spa_pod_builder_pop(&b, &choice);
    // Shared memory only: the pictures are read by the processor.
    spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
    // The mask has one bit for each accepted memory type. Types left out, such as DMA buffers, are
    // not accepted, since take() needs a plain pointer to the pixels.
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
    spa_pod_builder_int(&b, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
    spa_pod_builder_pop(&b, &choice);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Without a range the size is a fixed demand; with one, `size` is the default between the given
// minimum and maximum.
const spa_pod* metaParam(spa_pod_builder& b, uint32_t type, int32_t size,
                         std::optional<std::pair<int32_t, int32_t>> range = std::nullopt) {
    spa_pod_frame object;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
    spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
    spa_pod_builder_id(&b, type);
    spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
    if (range) {
        spa_pod_frame choice;
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_int(&b, size);
        spa_pod_builder_int(&b, range->first);
        spa_pod_builder_int(&b, range->second);
        spa_pod_builder_pop(&b, &choice);
    } else {
        spa_pod_builder_int(&b, size);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

}  // namespace

// PipeWire's callbacks receive a raw pointer to this structure, so its address must not change
// while the listeners are attached. It is held through a unique_ptr, and moving that leaves the
// address alone.
struct PipeWireVideoStream::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    // Listeners keep pointers to these tables instead of copying them, so they must live as long
    // as the hooks.
    pw_core_events coreEvents{};
    pw_stream_events streamEvents{};

    std::optional<PipeWireVideoOffer> offer;  // the loop's

    // Guards the members below that readers share. No code may take the thread-loop lock while
    // holding it, because the callbacks take the two in the opposite order.
    mutable std::mutex lock;
    std::condition_variable formatKnown;
    std::optional<PixelSize> size;
    uint32_t format = SPA_VIDEO_FORMAT_BGRx;
    PipeWirePicture latest;
    uint64_t pointerSerial = 0;
    // Touched only by onState on PipeWire's thread, so it needs no lock.
    bool streamed = false;
    std::optional<std::string> failed;

    void fail(std::string why) {
        {
            std::lock_guard guard(lock);
            // The first reason wins: close() also reports a failure, and must not hide the error
            // that came before it.
            if (!failed) failed = std::move(why);
        }
        formatKnown.notify_all();
    }

    static void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
        // Errors about other objects of the connection do not end the stream here.
        if (id != PW_ID_CORE) return;
        // `res` is a negative errno value, hence the sign change.
        std::string why = message ? message : std::strerror(-res);
        static_cast<Impl*>(data)->fail("PipeWire: " + why);
    }

    // A new stream passes through the unconnected state too, so that state counts as a failure
    // only after streaming has begun.
    static void onState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto& s = *static_cast<Impl*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            s.fail(std::string("the PipeWire stream failed: ") + (error ? error : "unknown"));
        else if (state == PW_STREAM_STATE_STREAMING)
            s.streamed = true;
        else if (state == PW_STREAM_STATE_UNCONNECTED && s.streamed)
            s.fail("the PipeWire stream was disconnected");
    }

    static void onParam(void* data, uint32_t id, const spa_pod* param) {
        auto& s = *static_cast<Impl*>(data);
        // A null parameter, which clears the format, leaves the last agreed size and format in
        // place.
        if (param == nullptr || id != SPA_PARAM_Format) return;
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
            mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0 || info.size.width == 0 ||
            info.size.height == 0)
            return;
        {
            // Size and format change under one lock, so take() never reads rows of one format with
            // the dimensions of another.
            std::lock_guard guard(s.lock);
            s.format = info.format;
            s.size = PixelSize{info.size.width, info.size.height};
        }
        s.formatKnown.notify_all();

        // The pods lie one after another in this buffer and must survive until the update call
        // below. Cursor room is asked for a side of 64 by default, and anything from 1 to 256 is
        // accepted.
        uint8_t room[1024];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, room, sizeof(room));
        const spa_pod* params[3] = {
            bufferParams(b),
            metaParam(b, SPA_META_Header, sizeof(spa_meta_header)),
            metaParam(b, SPA_META_Cursor, pointerMetaSize(64),
                      std::pair{pointerMetaSize(1), pointerMetaSize(largestPointer)}),
        };
        pw_stream_update_params(s.stream, params, 3);
    }

    static void onProcess(void* data) {
        auto& s = *static_cast<Impl*>(data);
        // Only the newest picture matters; older ones go back at once.
        pw_buffer* newest = nullptr;
        // Older buffers are read too before they go back, because a newer one may carry only a
        // pointer. If the first brings a picture and the second only a pointer move, both are
        // kept. A buffer must be read before it is queued, as the producer may then overwrite it.
        while (pw_buffer* next = pw_stream_dequeue_buffer(s.stream)) {
            if (newest) s.take(*newest);
            if (newest) pw_stream_queue_buffer(s.stream, newest);
            newest = next;
        }
        if (!newest) return;
        s.take(*newest);
        pw_stream_queue_buffer(s.stream, newest);
    }

    // Keeps what a buffer brings: its pointer metadata and, when it carries one, its picture.
    void take(pw_buffer& buffer) {
        spa_buffer* b = buffer.buffer;
        const uint64_t now = monotonic.now();
        // Held through the whole pixel copy, so a reader cannot see half a picture.
        std::lock_guard guard(lock);
        // Read before the picture checks: a buffer without pixels can still move the pointer, and
        // the returns below would lose that.
        if (const spa_meta* meta = spa_buffer_find_meta(b, SPA_META_Cursor);
            meta && meta->data &&
            readPointerMeta(static_cast<const uint8_t*>(meta->data), meta->size, latest))
            ++pointerSerial;
        // Without an agreed size the rows cannot be interpreted.
        if (b->n_datas < 1 || !size) return;
        const spa_data& d = b->datas[0];
        // An empty chunk means the buffer brings no new picture; it and a corrupted one leave the
        // previous picture and its serial alone.
        if (d.data == nullptr || d.chunk == nullptr || d.chunk->size == 0 ||
            (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0)
            return;
        // A missing or negative stride is read as tightly packed rows: 7,680 bytes for a width of
        // 1920.
        const int64_t stride = d.chunk->stride > 0 ? d.chunk->stride : size->width * 4;
        // Brings the offset within the mapped memory; the lower bound of 1 prevents a division by
        // zero.
        const uint64_t offset = d.chunk->offset % std::max<uint32_t>(d.maxsize, 1);
        // The last row needs only its pixels, not a full stride. At 1920 × 1080 with a stride of
        // 8,192 that is 8,192 × 1,079 + 7,680 = 8,846,848 bytes past the offset.
        if (offset + static_cast<uint64_t>(stride) * (size->height - 1) + size->width * 4 >
            d.maxsize)
            return;
        copyRows(static_cast<const uint8_t*>(d.data) + offset, stride, format, *size,
                 latest.pixels);
        latest.size = *size;
        // Raised only when pixels were copied, so readers can tell a new picture from a pointer
        // move; the first picture gets 1.
        ++latest.serial;
        // The desktop's own instant, when it is a recent monotonic one.
        uint64_t at = now;
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
            const auto pts = header->pts;
            // Accepted only when less than a second old; otherwise the arrival time stands.
            // Testing against `now` first keeps the unsigned subtraction from wrapping.
            if (pts >= 1 && static_cast<uint64_t>(pts) <= now &&
                now - static_cast<uint64_t>(pts) < 1'000'000'000)
                at = static_cast<uint64_t>(pts);
        }
        latest.captureTime = at;
    }
};

PipeWireVideoStream::PipeWireVideoStream(std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {}

PipeWireVideoStream::~PipeWireVideoStream() {
    close();
}

std::unique_ptr<PipeWireVideoStream>
PipeWireVideoStream::open(int fd, uint32_t nodeID, std::optional<PipeWireVideoOffer> offer) {
    static std::once_flag initialised;
    // PipeWire is initialised once for the process, however many streams are opened.
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    auto impl = std::make_unique<Impl>();
    Impl& s = *impl;
    s.offer = offer;
    // Made before any PipeWire object exists, so that a throw further down runs the destructor and
    // close() releases whatever was created. `s` stays valid because only the owning pointer
    // moved.
    std::unique_ptr<PipeWireVideoStream> made(new PipeWireVideoStream(std::move(impl)));
    s.loop = pw_thread_loop_new("vellox-capture", nullptr);
    if (!s.loop) {
        ::close(fd);
        throw CaptureError::stream("PipeWire cannot make a thread loop");
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context) {
        ::close(fd);
        throw CaptureError::stream("PipeWire cannot make a context");
    }
    if (pw_thread_loop_start(s.loop) < 0) {
        ::close(fd);
        throw CaptureError::stream("PipeWire cannot start its thread");
    }
    pw_thread_loop_lock(s.loop);
    // Declared after `made`, so it is destroyed first: on a throw the loop lock is released before
    // close() stops the thread, which could not finish while the lock is held.
    struct Unlock {
        pw_thread_loop* loop;
        ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{s.loop};

    // PipeWire owns the descriptor from this call on, even when it fails, so the later errors do
    // not close it as the earlier ones do.
    s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);
    if (!s.core) throw CaptureError::stream("the PipeWire connection cannot be used");
    s.coreEvents.version = PW_VERSION_CORE_EVENTS;
    s.coreEvents.error = Impl::onCoreError;
    // PipeWire's listener macro is a GNU statement expression.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#pragma clang diagnostic ignored "-Wsign-compare"
#endif
    pw_core_add_listener(s.core, &s.coreListener, &s.coreEvents, &s);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

    s.stream = pw_stream_new(s.core, "Stylora screen capture",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen",
                                               PW_KEY_NODE_NAME, "vellox-capture", nullptr));
    if (!s.stream) throw CaptureError::stream("PipeWire cannot make a stream");
    s.streamEvents.version = PW_VERSION_STREAM_EVENTS;
    s.streamEvents.state_changed = Impl::onState;
    s.streamEvents.param_changed = Impl::onParam;
    s.streamEvents.process = Impl::onProcess;
    // Attached before connecting, so that no state or format change is missed.
    pw_stream_add_listener(s.stream, &s.streamListener, &s.streamEvents, &s);

    uint8_t room[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, room, sizeof(room));
    const spa_pod* params[1] = {enumFormat(b, s.offer)};
    // Mapping the buffers gives take() a readable pointer for memory that arrives as a file
    // descriptor.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    // Success means only that negotiation has begun; the format arrives later through onParam, and
    // waitForFormat waits for it.
    if (pw_stream_connect(s.stream, PW_DIRECTION_INPUT, nodeID, flags, params, 1) < 0)
        throw CaptureError::stream("the PipeWire stream cannot connect");
    return made;
}

std::optional<PixelSize> PipeWireVideoStream::waitForFormat(uint64_t timeoutNanos,
                                                            const std::atomic<bool>& cancelled) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeoutNanos);
    std::unique_lock guard(impl->lock);
    // Wakes at least every 50 ms to look at `cancelled`: a timeout of 120 ms is spent as roughly
    // 50, 50 and 20. A size that was agreed is returned even if the stream has failed since.
    while (!impl->size && !impl->failed && !cancelled) {
        // Short waits: `cancelled` is set without this lock.
        const auto next =
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        impl->formatKnown.wait_until(guard, next);
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return impl->size;
}

bool PipeWireVideoStream::waitForSize(PixelSize wanted, uint64_t timeoutNanos) {
    std::unique_lock guard(impl->lock);
    // A failure ends the wait early, so the size is compared once more to tell success from that.
    return impl->formatKnown.wait_for(guard, std::chrono::nanoseconds(timeoutNanos), [&] {
        return impl->size == wanted || impl->failed;
    }) && impl->size == wanted;
}

std::optional<PixelSize> PipeWireVideoStream::size() const {
    std::lock_guard guard(impl->lock);
    return impl->size;
}

// True means the new offer was handed to PipeWire, not that the producer accepted it; waitForSize
// tells when the size is in force.
bool PipeWireVideoStream::offerSize(PixelSize size) {
    Impl& s = *impl;
    if (!s.loop || failure()) return false;
    pw_thread_loop_lock(s.loop);
    bool offered = false;
    if (s.stream && s.offer) {
        // The frame rate stays as it was given to open().
        s.offer->size = size;
        uint8_t room[1024];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, room, sizeof(room));
        const spa_pod* params[1] = {enumFormat(b, s.offer)};
        offered = pw_stream_update_params(s.stream, params, 1) >= 0;
    }
    pw_thread_loop_unlock(s.loop);
    return offered;
}

// `into` is also the reader's memory of what it has seen, so the same object should be passed each
// time. A pointer move alone returns true with the serial unchanged, and the pixels are then not
// copied again.
bool PipeWireVideoStream::take(PipeWirePicture& into) {
    std::lock_guard guard(impl->lock);
    const PipeWirePicture& latest = impl->latest;
    bool copied = false;
    if (latest.serial != into.serial && latest.serial != 0) {
        into.serial = latest.serial;
        into.captureTime = latest.captureTime;
        into.size = latest.size;
        into.pixels = latest.pixels;
        copied = true;
    }
    if (latest.pointer != into.pointer || latest.pointerSize != into.pointerSize ||
        (copied && latest.pointerImage.size() != into.pointerImage.size())) {
        into.pointer = latest.pointer;
        into.pointerSize = latest.pointerSize;
        into.hotSpot = latest.hotSpot;
        into.pointerImage = latest.pointerImage;
        copied = true;
    }
    return copied;
}

std::optional<std::string> PipeWireVideoStream::failure() const {
    std::lock_guard guard(impl->lock);
    return impl->failed;
}

void PipeWireVideoStream::close() {
    Impl& s = *impl;
    // A null loop marks a stream already closed, so a second call, such as the destructor's, does
    // nothing.
    if (!s.loop) return;
    // A reader that shares the stream learns that no picture follows.
    s.fail("the PipeWire stream was closed");
    pw_thread_loop_lock(s.loop);
    if (s.stream) {
        // Hooks come off before the stream is disconnected, so taking it down does not call back
        // into onState.
        spa_hook_remove(&s.streamListener);
        pw_stream_disconnect(s.stream);
        pw_stream_destroy(s.stream);
        s.stream = nullptr;
    }
    if (s.core) {
        spa_hook_remove(&s.coreListener);
        pw_core_disconnect(s.core);
        s.core = nullptr;
    }
    // Released before stopping, because the stop waits for the loop's thread, and that thread
    // needs this lock to finish.
    pw_thread_loop_unlock(s.loop);
    pw_thread_loop_stop(s.loop);
    // With the thread stopped nothing uses the context any more; it goes before the loop it was
    // made on.
    if (s.context) pw_context_destroy(s.context);
    s.context = nullptr;
    pw_thread_loop_destroy(s.loop);
    s.loop = nullptr;
}

bool readPointerMeta(const uint8_t* region, size_t regionSize, PipeWirePicture& into) {
    spa_meta_cursor cursor{};
    if (region == nullptr || regionSize < sizeof(cursor)) return false;
    // Copied out: the producer's layout need not be aligned for these structures.
    std::memcpy(&cursor, region, sizeof(cursor));
    if (!spa_meta_cursor_is_valid(&cursor)) return false;
    into.pointer =
        ScreenPoint{static_cast<double>(cursor.position.x), static_cast<double>(cursor.position.y)};
    // The producer says where the bitmap lies; it is taken only when all of it lies inside.
    const uint64_t at = cursor.bitmap_offset;
    spa_meta_bitmap bitmap{};
    // An offset of 0, or any that points into the cursor header, means no bitmap came along: the
    // position is updated and the earlier image stays. Subtracting from `regionSize` after the
    // range check avoids an overflow.
    if (at < sizeof(cursor) || at > regionSize || regionSize - at < sizeof(bitmap)) return true;
    std::memcpy(&bitmap, region + at, sizeof(bitmap));
    // A bitmap header without pixels is different from no header: it says the pointer has no
    // image, so the old one is cleared.
    if (bitmap.offset == 0 || bitmap.size.width == 0 || bitmap.size.height == 0) {
        into.pointerImage.clear();
        into.pointerSize = {};
        return true;
    }
    const uint64_t width = bitmap.size.width;
    const uint64_t height = bitmap.size.height;
    // Pixels may not overlap the bitmap header, and a row must hold at least its own width. These
    // bounds also keep the sizes computed below small.
    if (bitmap.offset < sizeof(bitmap) || width > largestPointer || height > largestPointer ||
        bitmap.stride < 0 || static_cast<uint64_t>(bitmap.stride) < width * 4)
        return true;
    // Counted from the bitmap header, with a last row that need not be padded: 64 × 64 at a stride
    // of 256 ends 16,384 bytes after the pixel offset.
    const uint64_t end =
        bitmap.offset + static_cast<uint64_t>(bitmap.stride) * (height - 1) + width * 4;
    if (end > regionSize - at) return true;
    // Size and hot spot change only together with the image, so an unsupported format leaves all
    // three as they were.
    if (copyPointer(bitmap, region + at + bitmap.offset, into.pointerImage)) {
        into.pointerSize = {bitmap.size.width, bitmap.size.height};
        into.hotSpot = {static_cast<double>(cursor.hotspot.x),
                        static_cast<double>(cursor.hotspot.y)};
    }
    return true;
}

void drawPointer(uint8_t* pixels, int64_t bytesPerRow, PixelSize size, int64_t x, int64_t y,
                 const uint8_t* image, PixelSize imageSize) {
    // The bounds are in image coordinates. For a 32-pixel image on a picture 1920 wide, x = -5
    // starts at column 5 and x = 1900 ends before column 20. Entirely outside, the end falls at or
    // below the start and nothing is drawn.
    const int64_t left = std::max<int64_t>(0, -x);
    const int64_t top = std::max<int64_t>(0, -y);
    const int64_t right = std::min(imageSize.width, size.width - x);
    const int64_t bottom = std::min(imageSize.height, size.height - y);
    for (int64_t row = top; row < bottom; ++row) {
        uint8_t* out = pixels + (y + row) * bytesPerRow + (x + left) * 4;
        const uint8_t* in = image + (row * imageSize.width + left) * 4;
        for (int64_t column = left; column < right; ++column, out += 4, in += 4) {
            // The image is already multiplied by its alpha, so only the picture is scaled: 100 at
            // alpha 128 over 200 gives 100 + 200 × 127 / 255 = 199. The fourth byte of the picture
            // is left alone.
            const unsigned keep = 255 - in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(in[c] + out[c] * keep / 255);
        }
    }
}

}  // namespace vellox::display
