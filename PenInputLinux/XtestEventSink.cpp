#include "PenInputLinux/XtestEventSink.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace vellox::probe {

namespace {

// Pen samples that only move the pointer (or say proximity, which XTest has not): they never
// wait for the server.
bool onlyMoves(const EncodedEvent& event) {
    return event.kind == EncodedEventKind::mouseMoved ||
           event.kind == EncodedEventKind::leftMouseDragged ||
           event.kind == EncodedEventKind::tabletProximity;
}

bool lifts(const EncodedEvent& event) {
    return event.kind == EncodedEventKind::leftMouseUp ||
           event.kind == EncodedEventKind::rightMouseUp || event.kind == EncodedEventKind::keyUp;
}

}  // namespace

XtestEventSink::XtestEventSink(ProbeEventEncoder encoder, std::unique_ptr<XConnection> connection,
                               std::unique_ptr<SystemInputState> state)
    : encoder(encoder),
      poster(std::make_shared<XtestPoster>(std::move(connection), std::move(state))),
      thread(std::make_unique<PostingThread>([poster = poster] { poster->retryOwed(); })) {}

XtestEventSink::~XtestEventSink() {
    thread->drained(answerWait);
    thread.reset();
}

std::unique_ptr<XtestEventSink> XtestEventSink::open(ProbeEventEncoder encoder,
                                                     const std::string& xDisplay) {
    auto connection = XConnection::open(xDisplay);
    if (!connection || !connection->hasXTest()) return nullptr;
    return std::make_unique<XtestEventSink>(encoder, std::move(connection),
                                            SystemInputState::open(xDisplay));
}

void XtestEventSink::setNotices(Notices notices) {
    thread->hand([poster = poster, notices = std::move(notices)](auto) mutable {
        poster->setNotices(std::move(notices));
    });
}

void XtestEventSink::setReplaced(Replaced handler) {
    replaced = std::move(handler);
    thread->hand(
        [poster = poster, reads = bool(replaced)](auto) { poster->setOwnerReadsDisplays(reads); });
}

void XtestEventSink::setLossSaid(LossSaid said) {
    thread->hand([poster = poster, said = std::move(said)](auto) mutable {
        poster->setLossSaid(std::move(said));
    });
}

void XtestEventSink::displaysChanged(std::span<const mapping::MacDisplay>) {
    thread->hand([poster = poster](auto) { poster->displaysChanged(); });
}

bool XtestEventSink::behind() {
    if (!unanswered) return false;
    if (unanswered->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    unanswered.reset();
    return false;
}

void XtestEventSink::tellReplaced() {
    if (poster->takeReplaced() && replaced) replaced();
}

void XtestEventSink::throwDeferred() {
    std::exception_ptr failure;
    {
        std::lock_guard held(failures);
        failure = std::exchange(deferred, nullptr);
        // Met on a server that has been replaced since: said, and over.
        if (deferredOn != poster->servers()) failure = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

SinkResult XtestEventSink::hand(std::vector<EncodedEvent> events, XtestPoster::Post kind,
                                bool waits) {
    if (std::ranges::none_of(events, lifts)) throwDeferred();
    // A failure no one waits for fails a later post.
    const auto keep = [this](std::exception_ptr failure) {
        std::lock_guard held(failures);
        deferred = std::move(failure);
        deferredOn = poster->servers();
    };
    if (!waits || behind()) {
        // A stroke's sample fails only as the server's loss, which the notices say; a press or
        // text that no one waits for fails a later post.
        thread->hand([poster = poster, events = std::move(events), kind, waits,
                      keep](PostingThread::Clock::time_point handedAt) {
            try {
                poster->post(events, kind, handedAt);
            } catch (...) {
                if (waits) keep(std::current_exception());
            }
        });
        tellReplaced();
        return SinkResult::posted;
    }
    // Set once no one waits for the answer any longer.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto task = std::make_shared<std::packaged_task<SinkResult(PostingThread::Clock::time_point)>>(
        [poster = poster, events = std::move(events), kind, abandoned,
         keep](PostingThread::Clock::time_point handedAt) {
            try {
                return poster->post(events, kind, handedAt);
            } catch (...) {
                if (abandoned->load()) keep(std::current_exception());
                throw;
            }
        });
    std::shared_future<SinkResult> answer = task->get_future().share();
    thread->hand([task](PostingThread::Clock::time_point handedAt) { (*task)(handedAt); });
    if (answer.wait_for(answerWait) != std::future_status::ready) {
        abandoned->store(true);
        if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // The server stands still: later posts are handed over without waiting until the
            // poster is done with this one.
            unanswered = answer;
            tellReplaced();
            return SinkResult::posted;
        }
    }
    tellReplaced();
    try {
        return answer.get();
    } catch (...) {
        // Thrown here, not again by a later post.
        std::lock_guard held(failures);
        if (deferred == std::current_exception()) deferred = nullptr;
        throw;
    }
}

SinkResult XtestEventSink::post(const ProbeEvent& event) {
    auto encoded = encoder.encode(event);
    if (!encoded) return SinkResult::skipped;
    const bool moves = onlyMoves(*encoded);
    if (XtestPoster::saysNothing(*encoded)) return SinkResult::skipped;
    return hand({std::move(*encoded)}, {XtestPoster::Flow::stream, true}, !moves);
}

SinkResult XtestEventSink::post(const SyntheticInput& synthetic) {
    return hand({encoder.encodeSynthetic(synthetic)}, {XtestPoster::Flow::single, false}, true);
}

SinkResult XtestEventSink::type(const TypingStroke& stroke) {
    // Both halves are translated before either is performed.
    auto [down, up] = encoder.encodeTyping(stroke);
    return hand({std::move(down), std::move(up)}, {XtestPoster::Flow::single, false}, true);
}

SinkResult XtestEventSink::scroll(const ScrollWheelInput& input) {
    return hand({encoder.encodeScroll(input)}, {XtestPoster::Flow::stream, false}, true);
}

std::optional<ScreenPoint> XtestEventSink::pointerLocation() {
    if (behind()) return std::nullopt;
    auto read = thread->ask<std::optional<ScreenPoint>>(
        [poster = poster](auto) { return poster->pointerLocation(); }, answerWait);
    tellReplaced();
    return read ? *read : std::nullopt;
}

protocol::KeyModifiers XtestEventSink::heldModifiers() {
    if (behind()) return {};
    auto read = thread->ask<protocol::KeyModifiers>(
        [poster = poster](auto) { return poster->heldModifiers(); }, answerWait);
    tellReplaced();
    return read.value_or(protocol::KeyModifiers{});
}

std::vector<XtestEventSink::Action> XtestEventSink::translate(const EncodedEvent& event) {
    auto translated = thread->ask<std::vector<Action>>(
        [poster = poster, event](auto) { return poster->translate(event); }, std::chrono::hours(1));
    return translated.value_or(std::vector<Action>{});
}

std::vector<std::string> XtestEventSink::finish(std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    constexpr auto again = std::chrono::milliseconds(100);
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = deadline > now ? deadline - now : std::chrono::steady_clock::duration{};
        // Everything handed over is done and the server confirmed each release, or it is asked
        // again (a server that fell silent is taken up once it answers).
        auto held = thread->ask<std::vector<std::string>>(
            [poster = poster](auto) {
                poster->retryOwed();
                return poster->stillHeld();
            },
            left);
        if (held && held->empty()) return {};
        if (std::chrono::steady_clock::now() + again >= deadline ||
            (XConnection::stopping() && !XConnection::releasesMayWait()))
            return poster->stillHeldNow();
        std::this_thread::sleep_for(again);
    }
}

}  // namespace vellox::probe
