/*
 * Supplies a streamer's default behaviour and turns its source and its events into text. The
 * constructor stores the given values, then assigns working functions for permission, heat,
 * blocking work, encoders and the clock, so an owner replaces just the ones it wants different.
 * Both text methods share one helper that picks a lambda by the variant's current alternative.
 */
#include "DisplayStream/StreamerOptions.h"

#include <chrono>
#include <thread>

#include "DisplayCapture/ScreenCapture.h"

namespace vellox::display {

namespace {

// Inherits the call operator of each lambda passed in, so std::visit can choose among them by
// argument type. An alternative that no lambda accepts fails to compile.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string FrameSourceKind::name() const {
    return std::visit(Overloaded{
                          [](const Screen& screen) { return screen.target.name; },
                          [](const Synthetic& synthetic) {
                              return "test pattern " + synthetic.size.description();
                          },
                          [](const Injected& injected) { return injected.label; },
                      },
                      value);
}

StreamerOptions::StreamerOptions(FrameSourceKind source_, VideoCodecKind codec_,
                                 std::optional<std::filesystem::path> logURL_, Connect connect_,
                                 bool reconnect_, EncoderQueues encoderQueues,
                                 std::function<bool()> permission_)
    : source(std::move(source_)), codec(codec_), logURL(std::move(logURL_)),
      connect(std::move(connect_)), reconnect(reconnect_), permission(std::move(permission_)) {
    if (!permission) {
        // Reads the member, because source_ has already been moved from. The grant is asked for on
        // each call of permission, not once here.
        if (source.isScreen())
            permission = [] { return ScreenRecordingPermission::isGranted(); };
        else
            permission = [] { return true; };
    }
    thermal = [] { return ThermalLevel::nominal; };
    runBlocking = [](uint64_t delayNanos, std::function<void()> work) {
        // The thread is detached and nothing waits for it, so work must keep alive whatever it
        // uses, and an exception leaving it ends the process. The sleep happens on the new thread,
        // so the caller is not held up.
        std::thread([delayNanos, work = std::move(work)] {
            if (delayNanos > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(delayNanos));
            work();
        }).detach();
    };
    makeEncoder = [encoderQueues](const EncoderSettings& settings, EncodeSink sink,
                                  uint64_t deadline, EncoderMaker maker,
                                  std::function<void(EncoderOutcome)> done) {
        EncoderFactory::make(encoderQueues, settings, std::move(sink), deadline, std::move(maker),
                             std::move(done));
    };
    encoderSupport = [encoderQueues](uint64_t deadline, std::function<void(EncoderSupport)> done) {
        EncoderFactory::support(encoderQueues, deadline, {}, std::move(done));
    };
    // The cast drops fractions: 12.9 seconds since the epoch gives 12.
    wallClock = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    };
}

// std::visit needs one return type from all the lambdas, which is why the fixed words are wrapped
// in std::string.
std::string StreamerEvent::text() const {
    return std::visit(Overloaded{
                          [](const Status& e) { return "status: " + e.text; },
                          [](const Connected& e) { return "connected: " + e.peer; },
                          [](const Disconnected& e) { return "disconnected: " + e.reason; },
                          [](const Encoder& e) { return "encoder: " + e.description; },
                          [](const Streaming& e) { return "streaming: " + e.size.description(); },
                          [](const Format& e) { return "format: " + e.label; },
                          [](const Stats&) { return std::string("stats"); },
                          [](const Report&) { return std::string("report"); },
                          [](const Fatal& e) { return "fatal: " + e.text; },
                          [](const Ended& e) { return "ended: " + std::string(rawValue(e.code)); },
                      },
                      value);
}

}  // namespace vellox::display
