#include "PenInputLinux/XtestEventSink.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <variant>

namespace vellox::probe {

namespace {

// What a pen event does to the server's buttons.
bool presses(EncodedEventKind kind) {
    return kind == EncodedEventKind::leftMouseDown || kind == EncodedEventKind::rightMouseDown ||
           kind == EncodedEventKind::scrollWheel;
}

bool releases(EncodedEventKind kind) {
    return kind == EncodedEventKind::leftMouseUp || kind == EncodedEventKind::rightMouseUp;
}

// A typed stroke's name where its post is said to have failed.
std::string strokeName(const TypingStroke& stroke) {
    if (std::holds_alternative<TypingStroke::ReturnKey>(stroke.value)) return "typing return";
    if (std::holds_alternative<TypingStroke::Tab>(stroke.value)) return "typing tab";
    return "typing text";
}

}  // namespace

XtestEventSink::XtestEventSink(ProbeEventEncoder encoder, std::unique_ptr<XConnection> connection,
                               std::unique_ptr<SystemInputState> state,
                               std::chrono::milliseconds answerWait)
    : encoder(encoder), waitsFor(answerWait),
      poster(std::make_shared<XtestPoster>(std::move(connection), std::move(state))),
      thread(std::make_unique<PostingThread>(
          "vellox.posting", PostingThread::Hooks{[poster = poster] { return poster->idle(); },
                                                 [poster = poster] { poster->woken(); }})) {}

XtestEventSink::~XtestEventSink() {
    // What was handed over reaches the server, as long as it answers at once.
    settled(std::chrono::milliseconds(200));
    thread.reset();
}

bool XtestEventSink::settled(std::chrono::steady_clock::duration bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    return thread
        ->ask<bool>([poster = poster, until](auto) { return poster->settle(until); }, bound)
        .value_or(false);
}

std::unique_ptr<XtestEventSink> XtestEventSink::open(ProbeEventEncoder encoder,
                                                     const std::string& xDisplay,
                                                     std::chrono::milliseconds answerWait) {
    auto connection = XConnection::open(xDisplay);
    if (!connection || !connection->hasXTest()) return nullptr;
    return std::make_unique<XtestEventSink>(encoder, std::move(connection),
                                            SystemInputState::open(xDisplay), answerWait);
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

bool XtestEventSink::mayWait() {
    return !behind() && !thread->runsBelowCaller();
}

bool XtestEventSink::typingInFlight() {
    return behind();
}

int64_t XtestEventSink::postedCorrection() const {
    return poster->seen.postedCorrection.load();
}

void XtestEventSink::tellReplaced() {
    if (poster->takeReplaced() && replaced) replaced();
}

void XtestEventSink::throwTypingFailure() {
    std::exception_ptr failure;
    {
        std::lock_guard held(failures);
        failure = std::exchange(typingFailure, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

SinkResult XtestEventSink::stream(EncodedEvent event, XtestPoster::Post kind, Touch touch) {
    tellReplaced();
    XtestPoster::Seen& seen = poster->seen;
    auto correction = [&seen](bool answeredPosted, SinkResult made) {
        if (answeredPosted && made == SinkResult::skipped) --seen.postedCorrection;
        if (!answeredPosted && made == SinkResult::posted) ++seen.postedCorrection;
    };
    if (seen.lost) {
        // The loss fails the next post that presses, once; the rest go nowhere. A release is
        // handed over (kept owed), and one post at a time asks for a server again.
        if (touch == Touch::presses) {
            if (seen.lossUnthrown.exchange(false)) throw seen.lossError();
            return SinkResult::skipped;
        }
        if (touch != Touch::releases && asking->exchange(true)) {
            // What waits for a server that does not answer is left out as its stall's.
            if (kind.penSample && seen.silent) ++seen.heldUp;
            return SinkResult::skipped;
        }
        thread->hand([poster = poster, event = std::move(event), kind, asking = asking,
                      correction](PostingThread::Clock::time_point handedAt) {
            asking->store(false);
            try {
                correction(false, poster->post({&event, 1}, kind, handedAt));
            } catch (...) {
                // Said by the poster's notices, and failing the next press here.
            }
        });
        return SinkResult::skipped;
    }
    // What would wait behind a stall the poster sees is left out here, and counted, not kept;
    // a release goes on to let go of what is held.
    if (seen.standingStill && touch != Touch::releases) {
        if (kind.penSample) ++seen.heldUp;
        return SinkResult::skipped;
    }
    thread->hand([poster = poster, event = std::move(event), kind,
                  correction](PostingThread::Clock::time_point handedAt) {
        try {
            correction(true, poster->post({&event, 1}, kind, handedAt));
        } catch (...) {
            correction(true, SinkResult::skipped);
        }
    });
    return SinkResult::posted;
}

SinkResult XtestEventSink::single(std::vector<EncodedEvent> events, std::string name, bool typing,
                                  bool releasesOnly) {
    tellReplaced();
    if (typing) throwTypingFailure();
    XtestPoster::Seen& seen = poster->seen;
    // No key, click or text is taken as done on a server that does not take posts; a release is
    // kept owed.
    if (seen.lost && !releasesOnly) throw seen.lossError();
    const bool waits = mayWait();
    // Set once no one waits for the answer any longer: what was answered meanwhile is made right
    // in the counts, and a failure is said, or fails the next typed stroke.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    const XtestPoster::Post kind{XtestPoster::Flow::single, false, false,
                                 events.front().kind == EncodedEventKind::rightMouseDown ||
                                     events.front().kind == EncodedEventKind::rightMouseUp};
    auto task = std::make_shared<std::packaged_task<SinkResult(PostingThread::Clock::time_point)>>(
        [poster = poster, events = std::move(events), kind, abandoned, name, typing, releasesOnly,
         this](PostingThread::Clock::time_point handedAt) {
            try {
                const SinkResult result = poster->post(events, kind, handedAt);
                // Answered `posted` unless it was a typed stroke, which was answered `skipped`.
                if (abandoned->load()) {
                    if (!typing && result == SinkResult::skipped) --poster->seen.postedCorrection;
                    if (typing && result == SinkResult::posted) ++poster->seen.postedCorrection;
                }
                return result;
            } catch (const std::exception& error) {
                if (abandoned->load()) {
                    if (!typing) --poster->seen.postedCorrection;
                    if (typing) {
                        std::lock_guard held(failures);
                        typingFailure = std::current_exception();
                    } else if (!releasesOnly) {
                        // A release is kept owed, and made once a server answers.
                        poster->sayFailed(name, error.what());
                    }
                }
                throw;
            }
        });
    std::shared_future<SinkResult> answer = task->get_future().share();
    thread->hand([task](PostingThread::Clock::time_point handedAt) { (*task)(handedAt); });
    if (!waits || answer.wait_for(waitsFor) != std::future_status::ready) {
        abandoned->store(true);
        if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // The server stands still, or this thread may not wait: later ones are handed over
            // without waiting until the poster is done with this one. It is made in order, or
            // fails and is said; a typed stroke is not said typed before it is.
            unanswered = answer;
            tellReplaced();
            return typing ? SinkResult::skipped : SinkResult::posted;
        }
        // Answered as it was given up: the counts were made right for an answer not given.
        abandoned->store(false);
        if (!typing) ++poster->seen.postedCorrection;
    }
    tellReplaced();
    try {
        return answer.get();
    } catch (...) {
        std::lock_guard held(failures);
        typingFailure = nullptr;
        throw;
    }
}

SinkResult XtestEventSink::post(const ProbeEvent& event) {
    auto encoded = encoder.encode(event);
    if (!encoded || XtestPoster::saysNothing(*encoded)) return SinkResult::skipped;
    const EncodedEventKind kind = encoded->kind;
    if (kind == EncodedEventKind::leftMouseDown) penDown = true;
    if (kind == EncodedEventKind::leftMouseUp) penDown = false;
    const Touch touch = presses(kind)    ? Touch::presses
                        : releases(kind) ? Touch::releases
                                         : Touch::moves;
    return stream(std::move(*encoded), {XtestPoster::Flow::stream, true, penDown, true}, touch);
}

SinkResult XtestEventSink::post(const SyntheticInput& synthetic) {
    const bool down = std::visit([](const auto& input) { return input.down; }, synthetic.value);
    return single({encoder.encodeSynthetic(synthetic)}, std::string(synthetic.eventName()), false,
                  !down);
}

SinkResult XtestEventSink::type(const TypingStroke& stroke) {
    // Both halves are translated before either is performed.
    auto [down, up] = encoder.encodeTyping(stroke);
    return single({std::move(down), std::move(up)}, strokeName(stroke), true, false);
}

SinkResult XtestEventSink::scroll(const ScrollWheelInput& input) {
    return stream(encoder.encodeScroll(input), {XtestPoster::Flow::stream, false, false, true},
                  Touch::presses);
}

std::optional<ScreenPoint> XtestEventSink::pointerLocation() {
    tellReplaced();
    std::optional<std::optional<ScreenPoint>> read;
    if (mayWait())
        read = thread->ask<std::optional<ScreenPoint>>(
            [poster = poster](auto) { return poster->pointerLocation(); }, waitsFor);
    tellReplaced();
    // Not answered in time: where the pointer was last put or read, on a server that takes posts.
    if (!read) return poster->seen.lost ? std::nullopt : poster->seen.lastPointer();
    return *read;
}

std::optional<protocol::KeyModifiers> XtestEventSink::heldModifiers() {
    tellReplaced();
    if (!mayWait()) return std::nullopt;
    auto read = thread->ask<protocol::KeyModifiers>(
        [poster = poster](auto) { return poster->heldModifiers(); }, waitsFor);
    tellReplaced();
    return read;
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
            [poster = poster, deadline](auto) {
                poster->settle(deadline);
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
