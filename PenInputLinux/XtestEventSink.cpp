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

// One key, click or typed stroke handed over: whether the poster is done with it, and what the
// sink answered for it when it answered before that. Whichever of the two comes second makes the
// counts right.
struct Handed {
    std::mutex lock;
    bool done = false;
    std::optional<SinkResult> answered;
};

// What a post answered `answered` and made `made` puts right in the counts of what was posted.
int64_t correctionFor(SinkResult answered, SinkResult made) {
    if (answered == SinkResult::posted && made == SinkResult::skipped) return -1;
    if (answered == SinkResult::skipped && made == SinkResult::posted) return 1;
    return 0;
}

}  // namespace

XtestEventSink::XtestEventSink(ProbeEventEncoder encoder, std::unique_ptr<XConnection> connection,
                               std::chrono::milliseconds answerWait)
    : encoder(encoder), waitsFor(answerWait),
      poster(std::make_shared<XtestPoster>(std::move(connection))),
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
    return std::make_unique<XtestEventSink>(encoder, std::move(connection), answerWait);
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
    return mayWaitAbove() && !thread->runsBelowCaller();
}

bool XtestEventSink::mayWaitAbove() {
    return !behind() && !(readUnfinished && readUnfinished->load());
}

bool XtestEventSink::typingInFlight() {
    return behind();
}

void XtestEventSink::textEnded() {
    std::exception_ptr failure;
    {
        std::lock_guard held(*failures);
        text->ended = true;
        failure = std::exchange(*typingFailure, nullptr);
        text = std::make_shared<TypedText>();
    }
    if (!failure) return;
    // Its text ended: said for it, and never thrown at the next one.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        thread->hand([poster = poster, why = std::string(error.what())](auto) {
            poster->sayFailed("typing text", why);
        });
    } catch (...) {
    }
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
        std::lock_guard held(*failures);
        failure = std::exchange(*typingFailure, nullptr);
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
            // What waits for a server that does not answer is left out as its stall's.
            if (seen.silent) seen.leftOut(kind.item);
            return SinkResult::skipped;
        }
        if (touch != Touch::releases && asking->exchange(true)) {
            if (kind.penSample() && seen.silent) seen.leftOut(kind.item);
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
        if (kind.penSample() || touch == Touch::presses) seen.leftOut(kind.item);
        return SinkResult::skipped;
    }
    // Made here and now while the road is free and nothing need wait: no hop to the posting
    // thread for a sample of a server that answers.
    if (XtestPoster::mayPostHere(event)) {
        // One reference captured: the job is made without an allocation.
        struct Here {
            XtestPoster& poster;
            const EncodedEvent& event;
            const XtestPoster::Post& kind;
            std::optional<SinkResult> made;
        } here{*poster, event, kind, std::nullopt};
        if (thread->runHere([&here] { here.made = here.poster.postHere(here.event, here.kind); }) &&
            here.made) {
            tellReplaced();
            return *here.made;
        }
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

SinkResult XtestEventSink::single(std::vector<EncodedEvent> events, std::string name, Item item,
                                  bool releasesOnly) {
    tellReplaced();
    const bool typing = item == Item::text;
    if (typing) throwTypingFailure();
    // A click whose press was left out has nothing to let go.
    if (item == Item::click && releasesOnly && std::exchange(clickLeftOut, false))
        return SinkResult::skipped;
    XtestPoster::Seen& seen = poster->seen;
    // No key, click or text is taken as done on a server that does not take posts; a release is
    // kept owed.
    if (seen.lost && !releasesOnly) throw seen.lossError();
    const bool below = thread->runsBelowCaller();
    const bool waits = !below && mayWaitAbove();
    // A click is made on time or not at all: its press, once no one waits for it, is left out.
    // (A posting thread below this one is never waited for: what it makes is answered `posted`.)
    XtestPoster::Post kind{XtestPoster::Flow::single, item, false, item == Item::click, nullptr};
    if (item == Item::click && !releasesOnly && !below)
        kind.claim = std::make_shared<std::atomic<uint8_t>>(XtestPoster::Post::pending);
    auto handed = std::make_shared<Handed>();
    auto task = std::make_shared<std::packaged_task<SinkResult(PostingThread::Clock::time_point)>>(
        [poster = poster, events = std::move(events), kind, handed, name, typing, releasesOnly,
         failures = failures, typingFailure = typingFailure,
         text = text](PostingThread::Clock::time_point handedAt) {
            try {
                const SinkResult result = poster->post(events, kind, handedAt);
                std::lock_guard held(handed->lock);
                handed->done = true;
                if (handed->answered)
                    poster->seen.postedCorrection += correctionFor(*handed->answered, result);
                return result;
            } catch (const std::exception& error) {
                bool answered = false;
                {
                    std::lock_guard held(handed->lock);
                    handed->done = true;
                    if (handed->answered) {
                        answered = true;
                        poster->seen.postedCorrection +=
                            correctionFor(*handed->answered, SinkResult::skipped);
                    }
                }
                if (answered) {
                    bool said = !typing;
                    if (typing) {
                        // Thrown at the next stroke of its text; said when its text has ended.
                        std::lock_guard held(*failures);
                        said = text->ended;
                        if (!said) *typingFailure = std::current_exception();
                    }
                    // A release is kept owed, and made once a server answers.
                    if (said && !releasesOnly) poster->sayFailed(name, error.what());
                }
                throw;
            }
        });
    std::shared_future<SinkResult> answer = task->get_future().share();
    thread->hand([task](PostingThread::Clock::time_point handedAt) { (*task)(handedAt); });
    if (!waits || answer.wait_for(waitsFor) != std::future_status::ready) {
        if (kind.claim && XtestPoster::Post::giveUp(kind.claim)) {
            // No one waits for it now: left out before it was made, said with the stall's line.
            seen.leftOut(Item::click);
            clickLeftOut = true;
            return SinkResult::skipped;
        }
        // A click taken as it was given up is being made now, without waiting: its answer.
        if (kind.claim) answer.wait_for(waitsFor);
        std::unique_lock held(handed->lock);
        if (!handed->done) {
            // The server stands still, or this thread may not wait: later ones are handed over
            // without waiting until the poster is done with this one. It is made in order, or
            // fails and is said; a typed stroke is not said typed before it is.
            handed->answered = typing ? SinkResult::skipped : SinkResult::posted;
            held.unlock();
            unanswered = answer;
            tellReplaced();
            return typing ? SinkResult::skipped : SinkResult::posted;
        }
    }
    tellReplaced();
    try {
        return answer.get();
    } catch (...) {
        std::lock_guard held(*failures);
        *typingFailure = nullptr;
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
    return stream(std::move(*encoded),
                  {XtestPoster::Flow::stream, Item::penSample, penDown, true, nullptr}, touch);
}

SinkResult XtestEventSink::post(const SyntheticInput& synthetic) {
    const bool down = std::visit([](const auto& input) { return input.down; }, synthetic.value);
    EncodedEvent encoded = encoder.encodeSynthetic(synthetic);
    const bool click = encoded.kind == EncodedEventKind::rightMouseDown ||
                       encoded.kind == EncodedEventKind::rightMouseUp;
    return single({std::move(encoded)}, std::string(synthetic.eventName()),
                  click ? Item::click : Item::key, !down);
}

SinkResult XtestEventSink::type(const TypingStroke& stroke) {
    // Both halves are translated before either is performed.
    auto [down, up] = encoder.encodeTyping(stroke);
    return single({std::move(down), std::move(up)}, strokeName(stroke), Item::text, false);
}

SinkResult XtestEventSink::scroll(const ScrollWheelInput& input) {
    return stream(encoder.encodeScroll(input),
                  {XtestPoster::Flow::stream, Item::scrollStep, false, true, nullptr},
                  Touch::presses);
}

template <typename T>
std::optional<T> XtestEventSink::read(std::function<std::optional<T>(XtestPoster&)> reading) {
    tellReplaced();
    // Never waited on from a thread it runs below, nor behind a post or read no one waited for
    // to its end: the server stood still for that one.
    if (!mayWait()) return std::nullopt;
    auto unfinished = std::make_shared<std::atomic<bool>>(true);
    auto read = thread->ask<std::optional<T>>(
        [poster = poster, reading = std::move(reading), unfinished](auto) {
            std::optional<T> result = reading(*poster);
            unfinished->store(false);
            return result;
        },
        waitsFor);
    tellReplaced();
    if (!read) {
        readUnfinished = unfinished;
        return std::nullopt;
    }
    return *read;
}

std::optional<ScreenPoint> XtestEventSink::pointerLocation() {
    return read<ScreenPoint>([](XtestPoster& poster) { return poster.pointerLocation(); });
}

std::optional<protocol::KeyModifiers> XtestEventSink::heldModifiers() {
    return read<protocol::KeyModifiers>([](XtestPoster& poster) { return poster.heldModifiers(); });
}

std::optional<HeldInput> XtestEventSink::heldInputBesidesOwn() {
    return read<HeldInput>([](XtestPoster& poster) { return poster.heldInputBesidesOwn(); });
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
