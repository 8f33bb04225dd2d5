/*
 * Offers a still picture as a PipeWire video source and links it to the capture nodes it finds.
 * start() converts the picture, connects over the given descriptor and waits until the stream has
 * a node. From then on the work happens in callbacks on the loop's thread: the agreed format is
 * answered with buffer requirements, a timer starts each cycle, and each cycle copies the pixels
 * into a buffer. Registry events feed the tables that link() reads. Callers see the node and the
 * size through a mutex, apart from the loop's own lock, which guards the PipeWire objects.
 */
#include "TestSupport/TestVideoProducer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// PipeWire's interface macros are GNU statement expressions.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#pragma clang diagnostic ignored "-Wsign-compare"
#endif

namespace vellox::display::testing {

// Every callback gets a pointer to this object, so it must keep its address until the loop's
// thread has stopped. The event tables are members because PipeWire keeps pointers to them.
// Handles stay null until start() makes them, which lets the destructor undo a start that ended
// halfway.
struct TestVideoProducer::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    spa_source* timer = nullptr;
    spa_hook streamListener{};
    spa_hook registryListener{};
    pw_stream_events streamEvents{};
    pw_registry_events registryEvents{};

    PixelSize size;
    std::vector<uint8_t> pixels;  // in the stream's order, width × 4 per row
    uint32_t format = SPA_VIDEO_FORMAT_BGRx;
    bool follows = false;  // takes the consumer's size
    PixelSize pictureSize;
    std::vector<uint8_t> picture;  // the picture as given, in the stream's order

    // The picture stretched to `to`, nearest pixel.
    void render(PixelSize to) {
        // Scaling reads `picture`, not the previous `pixels`, so repeated size changes do not add
        // up their losses. `size` and `pixels` change together because onProcess takes the stride
        // from one and the byte count from the other.
        size = to;
        pixels.resize(static_cast<size_t>(to.width * to.height * 4));
        for (int64_t y = 0; y < to.height; ++y)
            for (int64_t x = 0; x < to.width; ++x) {
                // Integer division picks the source pixel: stretching 4 columns to 8, x = 5 reads
                // column 2 and x = 7 reads column 3. As x stays below the target width, the result
                // stays below the source width.
                const int64_t fromX = x * pictureSize.width / to.width;
                const int64_t fromY = y * pictureSize.height / to.height;
                std::memcpy(pixels.data() + (y * to.width + x) * 4,
                            picture.data() + (fromY * pictureSize.width + fromX) * 4, 4);
            }
    }

    // Guards `node` and `size` between the loop's thread and callers. `changed` is notified after
    // either is set: start() waits for the node, size() for a size.
    std::mutex lock;
    std::condition_variable changed;
    uint32_t node = SPA_ID_INVALID;

    // The graph as the registry shows it, for linking.
    std::set<uint32_t> captureNodes;
    std::map<uint32_t, std::pair<uint32_t, bool>> ports;  // port → (node, is output)
    // Capture nodes that were already given a link, by node id, so that repeated calls of link()
    // make one link for each.
    std::set<uint32_t> linked;
    // Kept for the destructor to destroy; an entry is null when the link's proxy could not be
    // made.
    std::vector<pw_proxy*> links;

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto& s = *static_cast<Impl*>(data);
        // The node id is known once the stream is paused. Other states, errors included, are
        // ignored here, so a stream that fails before that shows up as start()'s wait running out.
        if (state != PW_STREAM_STATE_PAUSED && state != PW_STREAM_STATE_STREAMING) return;
        {
            std::lock_guard guard(s.lock);
            s.node = pw_stream_get_node_id(s.stream);
        }
        s.changed.notify_all();
        // The consumer and the ports may have been announced before the own node was known, so
        // linking is tried here too. The mutex must be released by now, because link() takes it
        // again.
        s.link();
        if (state == PW_STREAM_STATE_STREAMING) {
            // The first expiry is 1 ns because a zero value would disarm the timer. After that it
            // fires every 33,333,333 ns, about 30 times a second.
            timespec first{0, 1};
            timespec every{0, 33'333'333};
            pw_loop_update_timer(pw_thread_loop_get_loop(s.loop), s.timer, &first, &every, false);
        }
    }

    static void onParam(void* data, uint32_t id, const spa_pod* param) {
        auto& s = *static_cast<Impl*>(data);
        // A null param means the format was cleared, which needs no buffers.
        if (param == nullptr || id != SPA_PARAM_Format) return;
        if (s.follows) {
            spa_video_info_raw info{};
            if (spa_format_video_raw_parse(param, &info) < 0 || info.size.width == 0 ||
                info.size.height == 0)
                return;
            {
                std::lock_guard guard(s.lock);
                // Rendering must come before the buffer parameters are built, since the stride and
                // byte count below are computed from the new size.
                s.render({info.size.width, info.size.height});
            }
            s.changed.notify_all();
        }
        // The builder writes into this fixed array and cannot grow it, so a longer parameter list
        // may need more room.
        uint8_t room[512];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, room, sizeof(room));
        spa_pod_frame object;
        spa_pod_frame choice;
        // Four bytes per pixel without row padding: 1280x720 gives a stride of 5,120 and a buffer
        // of 3,686,400 bytes.
        const auto stride = static_cast<int32_t>(s.size.width * 4);
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
        // A range lists its default first, then its minimum and maximum: 4 buffers preferred, 2 to
        // 8 accepted.
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_int(&b, 4);
        spa_pod_builder_int(&b, 2);
        spa_pod_builder_int(&b, 8);
        spa_pod_builder_pop(&b, &choice);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_blocks, 0);
        spa_pod_builder_int(&b, 1);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_size, 0);
        spa_pod_builder_int(&b, stride * static_cast<int32_t>(s.size.height));
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_stride, 0);
        spa_pod_builder_int(&b, stride);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
        // A flags choice is a mask with one bit per memory type, so either of the two is accepted.
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
        spa_pod_builder_int(&b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
        spa_pod_builder_pop(&b, &choice);
        const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
        spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
        // Asks for a header on each buffer; onProcess writes the frame's time there.
        spa_pod_builder_id(&b, SPA_META_Header);
        spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
        spa_pod_builder_int(&b, sizeof(spa_meta_header));
        const spa_pod* header = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
        const spa_pod* params[2] = {buffers, header};
        pw_stream_update_params(s.stream, params, 2);
    }

    // The stream is connected without the real-time flag, so this runs on the loop's thread like
    // onParam, and the two never touch `pixels` at the same time.
    static void onProcess(void* data) {
        auto& s = *static_cast<Impl*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(s.stream);
        // No buffer is free while the consumer holds them all; this frame is dropped and the next
        // tick tries again.
        if (!buffer) return;
        spa_data& d = buffer->buffer->datas[0];
        // Without mapped memory, or with less than the picture needs, nothing is copied, as the
        // copy would run past the end. The buffer is still queued below, so it goes back into
        // circulation.
        if (d.data != nullptr && d.maxsize >= s.pixels.size()) {
            std::memcpy(d.data, s.pixels.data(), s.pixels.size());
            d.chunk->offset = 0;
            d.chunk->size = static_cast<uint32_t>(s.pixels.size());
            d.chunk->stride = static_cast<int32_t>(s.size.width * 4);
            d.chunk->flags = 0;
        }
        // The header is there only if it was negotiated. Its time is monotonic nanoseconds: 2 s
        // and 5 ns become 2,000,000,005.
        if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(
                buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            header->pts = now.tv_sec * 1'000'000'000LL + now.tv_nsec;
        }
        pw_stream_queue_buffer(s.stream, buffer);
    }

    static void onTimer(void* data, uint64_t) {
        auto& s = *static_cast<Impl*>(data);
        // As the stream drives the graph, this call starts a cycle, which leads to onProcess.
        pw_stream_trigger_process(s.stream);
    }

    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
        auto& s = *static_cast<Impl*>(data);
        if (props == nullptr) return;
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
            // Only nodes with exactly this name become link targets; a consumer under another name
            // gets no link from here.
            if (name && std::strcmp(name, "vellox-capture") == 0) s.captureNodes.insert(id);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            // The registry gives the owning node's id as decimal text. A port that lacks either
            // property is not recorded.
            const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
            const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
            if (node && direction)
                s.ports[id] = {static_cast<uint32_t>(std::stoul(node)),
                               std::strcmp(direction, "out") == 0};
        }
        // Nodes and ports arrive as separate events, so linking is tried after each one and does
        // nothing until all the pieces are known.
        s.link();
    }

    static void onGlobalRemove(void* data, uint32_t id) {
        auto& s = *static_cast<Impl*>(data);
        // A removal tells only the id, not its kind, so it is erased from every table; erasing an
        // absent id does nothing. PipeWire reuses ids, and a stale entry in `linked` would keep a
        // later node with the same id from being linked.
        s.captureNodes.erase(id);
        s.ports.erase(id);
        s.linked.erase(id);
    }

    // Links the producer's output port to the input port of each capture node not linked yet,
    // as a session manager would. On the loop's thread.
    void link() {
        uint32_t own = SPA_ID_INVALID;
        {
            std::lock_guard guard(lock);
            own = node;
        }
        if (own == SPA_ID_INVALID) return;
        std::optional<uint32_t> output;
        for (const auto& [port, owner] : ports)
            if (owner.first == own && owner.second) output = port;
        // The own port has not been announced yet; its registry event will call this again.
        if (!output) return;
        for (uint32_t capture : captureNodes) {
            if (linked.contains(capture)) continue;
            for (const auto& [port, owner] : ports) {
                // Skips ports of other nodes and the capture node's own outputs. The first input
                // found is used, and the break below ends the search there.
                if (owner.first != capture || owner.second) continue;
                pw_properties* props = pw_properties_new(nullptr, nullptr);
                pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", own);
                pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", *output);
                pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", capture);
                pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", port);
                links.push_back(static_cast<pw_proxy*>(
                    pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link,
                                          PW_VERSION_LINK, &props->dict, 0)));
                pw_properties_free(props);
                // Marked even when no proxy came back, so a failed attempt is not repeated while
                // that node exists.
                linked.insert(capture);
                break;
            }
        }
    }
};

TestVideoProducer::TestVideoProducer(std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {}

std::unique_ptr<TestVideoProducer> TestVideoProducer::start(int fd, const PixelBuffer& picture,
                                                            Order order, std::string& why,
                                                            bool takesConsumerSize) {
    pw_init(nullptr, nullptr);
    auto impl = std::make_unique<Impl>();
    Impl& s = *impl;
    // Ownership passes to `made` at once, so each early return below cleans up through the
    // destructor. `s` stays valid because moving the pointer does not move the object.
    std::unique_ptr<TestVideoProducer> made(new TestVideoProducer(std::move(impl)));
    s.size = picture.size;
    s.pictureSize = picture.size;
    s.follows = takesConsumerSize;
    s.format = order == Order::rgbx ? SPA_VIDEO_FORMAT_RGBx : SPA_VIDEO_FORMAT_BGRx;
    s.pixels.resize(static_cast<size_t>(s.size.width * s.size.height * 4));
    for (int64_t y = 0; y < s.size.height; ++y) {
        const uint8_t* row = picture.row(0, y);
        uint8_t* out = s.pixels.data() + y * s.size.width * 4;
        for (int64_t x = 0; x < s.size.width; ++x) {
            const uint8_t* p = row + x * 4;
            uint8_t* q = out + x * 4;
            // The input is BGRA. For rgbx, blue and red trade places: 10, 20, 30 becomes 30, 20,
            // 10. The fourth byte carries no alpha in either format and is set to 255.
            q[0] = order == Order::rgbx ? p[2] : p[0];
            q[1] = p[1];
            q[2] = order == Order::rgbx ? p[0] : p[2];
            q[3] = 0xFF;
        }
    }
    // The copy is already in the stream's order, so render() can move whole pixels without looking
    // at the format.
    s.picture = s.pixels;

    s.loop = pw_thread_loop_new("test-producer", nullptr);
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    pw_thread_loop_start(s.loop);
    // Holding the loop's lock keeps callbacks from running until the registry, timer and stream
    // are all in place.
    pw_thread_loop_lock(s.loop);
    // PipeWire takes over the descriptor here and closes it on disconnect or failure, so the
    // caller must not close it as well.
    s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);
    if (!s.core) {
        // Must come before the return: `made` is destroyed then, and its destructor waits for the
        // loop's thread, which cannot finish while this thread holds the lock.
        pw_thread_loop_unlock(s.loop);
        why = "the producer cannot connect to pipewire";
        return nullptr;
    }
    // Created disarmed, and before the stream connects, because onState arms it when streaming
    // begins.
    s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), Impl::onTimer, &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    s.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    s.registryEvents.global = Impl::onGlobal;
    s.registryEvents.global_remove = Impl::onGlobalRemove;
    // A new registry listener is also told of objects that already exist, so a consumer that
    // connected earlier is found as well.
    pw_registry_add_listener(s.registry, &s.registryListener, &s.registryEvents, &s);

    s.stream = pw_stream_new(s.core, "test screen",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    s.streamEvents.version = PW_VERSION_STREAM_EVENTS;
    s.streamEvents.state_changed = Impl::onState;
    s.streamEvents.param_changed = Impl::onParam;
    s.streamEvents.process = Impl::onProcess;
    pw_stream_add_listener(s.stream, &s.streamListener, &s.streamEvents, &s);

    uint8_t room[512];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, room, sizeof(room));
    spa_pod_frame object;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
    spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_builder_id(&b, s.format);
    spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
    // A following producer prefers the picture's size but accepts 1x1 to 8192x8192, and rates from
    // 0 (variable) to 1000 with 30 preferred. Otherwise size and rate are single values the
    // consumer has to accept.
    if (s.follows) {
        spa_pod_frame choice;
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_rectangle(&b, static_cast<uint32_t>(s.size.width),
                                  static_cast<uint32_t>(s.size.height));
        spa_pod_builder_rectangle(&b, 1, 1);
        spa_pod_builder_rectangle(&b, 8192, 8192);
        spa_pod_builder_pop(&b, &choice);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
        spa_pod_builder_fraction(&b, 30, 1);
        spa_pod_builder_fraction(&b, 0, 1);
        spa_pod_builder_fraction(&b, 1000, 1);
        spa_pod_builder_pop(&b, &choice);
    } else {
        spa_pod_builder_rectangle(&b, static_cast<uint32_t>(s.size.width),
                                  static_cast<uint32_t>(s.size.height));
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
        spa_pod_builder_fraction(&b, 30, 1);
    }
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object))};
    // The driver flag lets the timer set the pace, and mapping the buffers gives onProcess a
    // pointer to write to. Automatic connection is not requested; link() makes the links.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
    const int connected =
        pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
    // The lock has to go before the wait below, because the loop's thread needs it to run onState,
    // which sets the node.
    pw_thread_loop_unlock(s.loop);
    if (connected < 0) {
        why = "the producer's stream cannot connect";
        return nullptr;
    }
    std::unique_lock guard(s.lock);
    // The condition is checked before sleeping, so a node that arrived in the meantime is not
    // missed.
    if (!s.changed.wait_for(guard, std::chrono::seconds(10),
                            [&] { return s.node != SPA_ID_INVALID; })) {
        why = "the producer's stream got no node";
        return nullptr;
    }
    return made;
}

TestVideoProducer::~TestVideoProducer() {
    Impl& s = *impl;
    if (!s.loop) return;
    // Under the lock no callback runs during the teardown. Each listener is removed before its
    // object is destroyed, so destruction does not call back into this object, and everything made
    // from the core goes before the core itself.
    pw_thread_loop_lock(s.loop);
    for (pw_proxy* link : s.links)
        if (link) pw_proxy_destroy(link);
    if (s.stream) {
        spa_hook_remove(&s.streamListener);
        pw_stream_destroy(s.stream);
    }
    if (s.registry) {
        spa_hook_remove(&s.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
    }
    if (s.timer) pw_loop_destroy_source(pw_thread_loop_get_loop(s.loop), s.timer);
    if (s.core) pw_core_disconnect(s.core);
    // Stopping joins the loop's thread, which needs this lock to leave its loop. The context is
    // destroyed only after that, and the loop last, since the context is built on it.
    pw_thread_loop_unlock(s.loop);
    pw_thread_loop_stop(s.loop);
    pw_context_destroy(s.context);
    pw_thread_loop_destroy(s.loop);
}

PixelSize TestVideoProducer::size(PixelSize wanted) const {
    std::unique_lock guard(impl->lock);
    // Returns at once if the size already matches. After 10 seconds the current size is returned
    // anyway, so the caller has to compare it with what it wanted.
    impl->changed.wait_for(guard, std::chrono::seconds(10), [&] { return impl->size == wanted; });
    return impl->size;
}

uint32_t TestVideoProducer::nodeID() const {
    std::lock_guard guard(impl->lock);
    return impl->node;
}

}  // namespace vellox::display::testing
