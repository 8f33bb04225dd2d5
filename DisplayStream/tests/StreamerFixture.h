/*
 * Runs a complete streamer in one thread, with the test in control of time, capture, encoder,
 * connection and the far end of the socket. Options built here hand the streamer factories that
 * refer back to the fixture, so its fields act as switches for failures and delays. Bytes travel
 * over a real socket pair to a receiver core, whose answers are written back. Nothing moves until
 * the manual queue is run, which the start, exchange and advance helpers do.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "DisplayCapture/MemoryFrameSource.h"
#include "DisplayCodec/RecordingVideoEncoder.h"
#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/VideoReceiverCore.h"
#include "DisplayStream/DisplayStreamer.h"
#include "DisplayStream/LoopbackReceiver.h"
#include "DisplayStream/SharedVideoStream.h"
#include "Platform/ManualQueue.h"
#include "TestSupport/EncoderTestQueues.h"

namespace vellox::display::testing {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t ms = 1'000'000;

// Fixed and different for the two directions: sides built separately agree, and a mix-up of the
// two would show.
inline VideoProofs proofs() {
    return {*VideoProof::make(Bytes(16, 0x11)), *VideoProof::make(Bytes(16, 0x22))};
}

inline platform::crypto::SymmetricKey keyOf(uint8_t fill) {
    platform::crypto::SymmetricKey key;
    key.bytes.fill(fill);
    return key;
}

inline Bytes encoded(VideoMessage message) {
    return message.encoded();
}

// The iPad's hello for a security, with the given versions.
inline Bytes iPadHello(const VideoSecurity& security, uint8_t minVersion = 2,
                       uint8_t maxVersion = 3, VideoPeer role = VideoPeer::iPad) {
    VideoHello hello{role, minVersion, maxVersion, security.hello.iPad,
                     VideoDecodeCapabilities::hevc444()};
    return encoded({hello});
}

// A streamer on a manual queue, fed by a memory source and a recording encoder, connected over a
// socket pair to an iPad the test plays: either raw bytes or a full receiver core.
class StreamerFixture : public ::testing::Test {
public:
    platform::ManualQueue queue{"streamer"};
    // Holds the text of events other than statistics; those go to statsEvents, so periodic reports
    // don't disturb an expected sequence.
    std::vector<std::string> events;
    std::vector<SenderStats> statsEvents;
    // Set when the streamer asks for its source and replaced on each new one. The streamer's side
    // owns the object, so the pointer is valid only as long as that source lives.
    MemoryFrameSource* source = nullptr;
    RecordingVideoEncoder* encoder = nullptr;
    // This and the other source settings are read when the source is made, so they have to be set
    // before that.
    std::exception_ptr sourceStartError;
    bool holdSourceStart = false;
    int iPadFd = -1;
    int connects = 0;
    VideoRoute route = VideoRoute::usb;
    Bytes leftover;
    // One entry is used up per connection attempt and thrown; once the list is empty, connecting
    // succeeds.
    std::deque<std::exception_ptr> connectFailures;
    // Encoder creations kept back while holdEncoderMakes is set. A test runs an entry to let that
    // creation finish.
    std::vector<std::function<void()>> heldEncoderMakes;
    bool holdEncoderMakes = false;
    std::exception_ptr encoderError;
    std::function<EncoderSettings(EncoderSettings)> encoderSettingsFilter;
    // Stays empty in tests that speak raw bytes; exchange() then only runs the queue.
    std::optional<VideoReceiverCore> iPad;
    std::vector<VideoReceiverCore::Decode> decoded;
    std::optional<std::string> iPadClosed;
    bool permitted = true;
    PixelSize sourceSize{640, 360};
    int64_t refreshRate = 60;
    bool frameRateAnswer = true;
    std::string logPath;
    std::shared_ptr<DisplayStreamer> streamer;

    // Stopping may post work to the queue, and so may the release, so the queue runs after each.
    // The iPad's end is closed last, which keeps the streamer from seeing a lost connection during
    // teardown.
    ~StreamerFixture() override {
        if (streamer) {
            streamer->stop();
            queue.runReady();
        }
        streamer.reset();
        queue.runReady();
        if (iPadFd >= 0) ::close(iPadFd);
    }

    StreamerOptions makeOptions(VideoCodecKind codec = VideoCodecKind::h264) {
        FrameSourceKind kind{FrameSourceKind::Injected{
            "memory", [this] {
                auto made = std::make_unique<MemoryFrameSource>(sourceSize, refreshRate);
                if (sourceStartError) made->failStartWith(sourceStartError);
                if (holdSourceStart) made->holdStart();
                made->answerFrameRate(frameRateAnswer);
                source = made.get();
                return std::unique_ptr<FrameSource>(std::move(made));
            }}};
        // Permission is looked up through the fixture at each call, so a test can revoke it while
        // streaming.
        StreamerOptions options(
            kind, codec, std::nullopt, [this] { return connectNow(); }, false, testEncoderQueues(),
            [this] { return permitted; });
        // Blocking work is posted to the same queue instead of another thread, so it runs in a
        // fixed order and its delay follows the manual clock.
        options.runBlocking = [this](uint64_t delay, std::function<void()> work) {
            queue.postAfter(delay, std::move(work));
        };
        options.makeEncoder = [this](const EncoderSettings& settings, EncodeSink sink, uint64_t,
                                     EncoderMaker maker, std::function<void(EncoderOutcome)> done) {
            // Copies its arguments because it may run long after this call. The error and the
            // settings filter are read only when it runs, so a held creation sees their values at
            // release.
            auto make = [this, settings, sink, maker, done] {
                if (encoderError) {
                    done({nullptr, encoderError});
                    return;
                }
                auto used = encoderSettingsFilter ? encoderSettingsFilter(settings) : settings;
                done({maker(used, sink), nullptr});
            };
            if (holdEncoderMakes)
                heldEncoderMakes.push_back(make);
            else
                make();
        };
        options.encoderFactory = RecordingVideoEncoder::maker(&encoder);
        options.encoderSupport = [](uint64_t, std::function<void(EncoderSupport)> done) {
            done(EncoderSupport{true, true});
        };
        options.wallClock = [] { return uint64_t{1'800'000'000}; };
        return options;
    }

    ConnectedVideoSocket connectNow() {
        // Counted before a failure is thrown, so failed attempts are included.
        ++connects;
        if (!connectFailures.empty()) {
            auto failure = connectFailures.front();
            connectFailures.pop_front();
            std::rethrow_exception(failure);
        }
        auto pair = SocketPair::make();
        // A reconnect replaces the iPad's end, and the old one is closed here or it would leak.
        // The streamer's end passes on with the returned socket.
        if (iPadFd >= 0) ::close(iPadFd);
        iPadFd = pair->second;
        return ConnectedVideoSocket(pair->first, route, "iPad under test", leftover);
    }

    void startWith(StreamerOptions options) {
        streamer =
            DisplayStreamer::make(queue, std::move(options), [this](const StreamerEvent& event) {
                if (const auto* stats = std::get_if<StreamerEvent::Stats>(&event.value))
                    statsEvents.push_back(stats->stats);
                else
                    events.push_back(event.text());
            });
        streamer->start();
        queue.runReady();
    }

    // What the streamer has written to the iPad so far, raw.
    Bytes readIPad() {
        Bytes all;
        uint8_t buffer[65536];
        while (true) {
            const ssize_t count = ::recv(iPadFd, buffer, sizeof buffer, MSG_DONTWAIT);
            // Zero means the streamer closed and -1 usually that nothing is waiting; both end the
            // read, so the caller can't tell them apart.
            if (count <= 0) break;
            all.insert(all.end(), buffer, buffer + count);
        }
        return all;
    }

    void sendIPad(const Bytes& bytes) {
        ASSERT_EQ(::send(iPadFd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Plays the iPad with a receiver core: reads, answers and ticks, then lets the streamer run.
    void exchange(int rounds = 3) {
        // One round lets the streamer write, then the iPad read and answer. An answer is seen by
        // the streamer in the next round, which is why a handshake needs several.
        for (int i = 0; i < rounds; ++i) {
            queue.runReady();
            if (!iPad) continue;
            auto bytes = readIPad();
            VideoReceiverCore::Actions actions;
            if (!bytes.empty()) actions = iPad->receive(bytes, queue.now());
            // Ticks even when no bytes came, so the core's timeouts can fire on a silent line. Its
            // actions go behind those of the receive, which keeps the send order.
            auto ticked = iPad->tick(queue.now());
            actions.insert(actions.end(), ticked.begin(), ticked.end());
            for (auto& action : actions) {
                if (auto* send = std::get_if<VideoReceiverCore::Send>(&action))
                    sendIPad(send->bytes);
                if (auto* decode = std::get_if<VideoReceiverCore::Decode>(&action))
                    decoded.push_back(*decode);
                if (auto* close = std::get_if<VideoReceiverCore::Close>(&action))
                    iPadClosed = close->reason;
            }
        }
        // Delivers the last round's answers to the streamer.
        queue.runReady();
    }

    // Moves time in steps, playing the iPad at each.
    void advance(uint64_t nanos, uint64_t step = 50 * ms) {
        // The last step is cut to fit: 120 ms in steps of 50 runs as 50, 50 and 20. One big jump
        // would give the iPad no chance to answer in between, and silence limits could expire.
        for (uint64_t done = 0; done < nanos; done += step) {
            queue.advance(std::min(step, nanos - done));
            exchange(1);
        }
    }

    // A streamer with an iPad core that has answered the hello.
    void startStreaming(StreamerOptions options, const VideoSecurity& security,
                        VideoDecodeCapabilities capabilities = VideoDecodeCapabilities::none()) {
        options.security = security;
        // Both sides get the same security. The core is made anew at the current time, but decoded
        // and iPadClosed keep what an earlier run left.
        iPad.emplace(queue.now(), security, capabilities);
        startWith(std::move(options));
        exchange();
    }

    // A start past the end is clamped, so asking from 9 with 5 events gives an empty list.
    std::vector<std::string> tail(std::size_t from) const {
        return {events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())),
                events.end()};
    }

    // A file that can't be opened gives no lines, the same as an empty one.
    std::vector<std::string> logLines() const {
        std::ifstream in(logPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

}  // namespace vellox::display::testing
