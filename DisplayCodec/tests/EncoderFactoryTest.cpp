/*
 * Checks how the encoder factory answers when a creation or a support probe races its deadline,
 * then how makeWithAttempts falls back and how descriptions and caps come out. Tests that need a
 * fixed order give the factory manual queues and run creation, probe and deadline work by hand;
 * the others use the shared test queues and block until an answer arrives. Encoders are recording
 * ones, and trackedMaker adds a count of destructions, which shows whether an encoder that came
 * too late was let go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>

#include "DisplayCodec/EncoderFactory.h"
#include "DisplayCodec/RecordingVideoEncoder.h"
#include "Platform/ManualQueue.h"
#include "TestSupport/EncoderTestQueues.h"

using namespace vellox::display;
using namespace std::chrono_literals;

namespace {

const EncoderSettings settings = EncoderSettings::make(VideoCodecKind::h264, {640, 360}, 60);

// A maker that tells when the encoder it made is destroyed.
EncoderMaker trackedMaker(std::shared_ptr<std::atomic<int>> released) {
    // Forwards to a recording encoder and adds one to the count when destroyed. The count is
    // shared, not owned, so the test can still read it after the encoder is gone, and atomic
    // because the release may happen on another thread.
    struct Tracked final : VideoEncoder {
        Tracked(const EncoderSettings& s, std::shared_ptr<std::atomic<int>> released)
            : inner(s, nullptr), released(std::move(released)) {}
        ~Tracked() override { released->fetch_add(1); }
        const EncoderSettings& settings() const override { return inner.settings(); }
        const EncoderDescription& info() const override { return inner.info(); }
        int32_t encode(SharedPixelBuffer p, uint64_t t, bool k) override {
            return inner.encode(p, t, k);
        }
        bool setBitRate(int64_t b) override { return inner.setBitRate(b); }
        int64_t currentBitRate() const override { return inner.currentBitRate(); }
        RecordingVideoEncoder inner;
        std::shared_ptr<std::atomic<int>> released;
    };
    // The sink is dropped: these tests look at who holds the encoder, not at its frames.
    return [released](const EncoderSettings& s, EncodeSink) {
        return std::unique_ptr<VideoEncoder>(std::make_unique<Tracked>(s, released));
    };
}

// The factory's three queues, driven by the test in virtual time.
struct ManualEncoderQueues {
    vellox::platform::ManualQueue creations{"creations"}, probes{"probes"}, deadlines{"deadlines"};
    // Hands out plain pointers to the members, so this object must outlive the work queued on
    // them. Nothing runs until the test calls runReady or advance on a queue.
    EncoderQueues queues() { return {&creations, &probes, &deadlines}; }
};

// Every outcome handed to it, and a way to wait for the first.
struct Outcomes {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<EncoderOutcome> all;
    // The handler keeps a pointer to this object, which must therefore stay alive until the
    // factory has answered.
    std::function<void(EncoderOutcome)> handler() {
        return [this](EncoderOutcome outcome) {
            std::lock_guard guard(lock);
            all.push_back(std::move(outcome));
            arrived.notify_all();
        };
    }
    // The condition is tested before sleeping, so an outcome that came before this call is not
    // missed. The 5 seconds only keep a lost answer from hanging the test.
    bool waitFirst() {
        std::unique_lock guard(lock);
        return arrived.wait_for(guard, 5s, [this] { return !all.empty(); });
    }
};

TEST(EncoderFactory, HandsOverTheEncoderOrTheMakersError) {
    Outcomes made;
    RecordingVideoEncoder* last = nullptr;
    EncoderFactory::make(testEncoderQueues(), settings, nullptr,
                         EncoderFactory::defaultDeadlineNanos, RecordingVideoEncoder::maker(&last),
                         made.handler());
    ASSERT_TRUE(made.waitFirst());
    ASSERT_TRUE(made.all[0].encoder);
    // The same address shows that the maker's own encoder is handed over, with no second one made.
    EXPECT_EQ(made.all[0].encoder.get(), last);

    Outcomes failed;
    // With the largest deadline the timeout has no chance to answer first, so the outcome must
    // carry the maker's exception.
    EncoderFactory::make(
        testEncoderQueues(), settings, nullptr, std::numeric_limits<uint64_t>::max(),
        [](const EncoderSettings&, EncodeSink) -> std::unique_ptr<VideoEncoder> {
            throw VideoEncodeError(-12902);
        },
        failed.handler());
    ASSERT_TRUE(failed.waitFirst());
    EXPECT_FALSE(failed.all[0].encoder);
    // The outcome holds an exception pointer, whose type can only be checked by throwing it again.
    EXPECT_THROW(std::rethrow_exception(failed.all[0].error), VideoEncodeError);
}

// The creation sits in its manual queue until runReady, so advancing only the deadlines by 20 ms
// (20'000'000 ns) makes the timeout answer first. The encoder made afterwards has no taker.
TEST(EncoderFactory, ACreationPastTheDeadlineTimesOutAndItsEncoderIsReleasedUnused) {
    ManualEncoderQueues q;
    auto released = std::make_shared<std::atomic<int>>(0);
    std::vector<EncoderOutcome> outcomes;
    EncoderFactory::make(q.queues(), settings, nullptr, 20'000'000, trackedMaker(released),
                         [&](EncoderOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    q.deadlines.advance(20'000'000);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].encoder);
    EXPECT_THROW(std::rethrow_exception(outcomes[0].error), EncoderFactoryError);
    q.creations.runReady();  // finished 280 ms too late
    // The count reaches 1 only if the late encoder was both made and destroyed; 0 would mean that
    // it was still held somewhere or had not been created.
    EXPECT_EQ(released->load(), 1);
    EXPECT_EQ(outcomes.size(), 1u);  // never a second answer
}

// With no time at all, whichever racer runs first answers, and only it.
TEST(EncoderFactory, ADeadlineOfZeroStillAnswersExactlyOnce) {
    for (bool creationFirst : {true, false}) {
        SCOPED_TRACE(creationFirst ? "creation first" : "deadline first");
        ManualEncoderQueues q;
        auto released = std::make_shared<std::atomic<int>>(0);
        std::vector<EncoderOutcome> outcomes;
        EncoderFactory::make(
            q.queues(), settings, nullptr, 0, trackedMaker(released),
            [&](EncoderOutcome outcome) { outcomes.push_back(std::move(outcome)); });
        // When the creation goes first, the deadline that follows must stay silent and the later
        // creations call has nothing left to answer. Otherwise the deadline answers and that later
        // call makes an encoder nobody wants.
        if (creationFirst) q.creations.runReady();
        q.deadlines.runReady();
        q.creations.runReady();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].encoder != nullptr, creationFirst);
        EXPECT_EQ(outcomes[0].error != nullptr, !creationFirst);
        // A delivered encoder is still owned by outcomes, hence 0; one that lost the race has
        // already been destroyed, hence 1.
        EXPECT_EQ(released->load(), creationFirst ? 0 : 1);
    }
}

// The factory works on the queues it is given and on no thread of its own: with queues a test
// drives, the deadline and the creation race in the order the test chooses.
TEST(EncoderFactory, WorksOnlyOnTheQueuesItIsGiven) {
    vellox::platform::ManualQueue creations("creations"), probes("probes"), deadlines("deadlines");
    const EncoderQueues queues{&creations, &probes, &deadlines};
    auto released = std::make_shared<std::atomic<int>>(0);
    std::vector<EncoderOutcome> outcomes;
    EncoderFactory::make(queues, settings, nullptr, 20'000'000, trackedMaker(released),
                         [&](EncoderOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    // One nanosecond short of the deadline nothing may happen. advance adds to the queue's time,
    // so the next step of 1 lands exactly on 20'000'000, which already counts as expired.
    deadlines.advance(19'999'999);
    EXPECT_TRUE(outcomes.empty());
    deadlines.advance(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(outcomes[0].error), EncoderFactoryError);
    creations.runReady();  // the creation comes too late: made, then released unused
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(released->load(), 1);

    EncoderSupportCache cache;
    std::vector<EncoderSupport> answers;
    const EncoderSupport full{true, true};
    EncoderFactory::support(
        queues, 5'000'000'000, [&]() -> std::optional<EncoderSupport> { return full; },
        [&](EncoderSupport support) { answers.push_back(support); }, cache);
    // Asking only queues the probe; the answer does not come from inside the call.
    EXPECT_TRUE(answers.empty());
    probes.runReady();
    // Lets the deadline pass after the probe has answered: the list must still hold exactly one
    // entry.
    deadlines.advance(5'000'000'000);
    EXPECT_EQ(answers, std::vector<EncoderSupport>{full});
}

// Turns the callback into a blocking call. The handler refers to a local promise, which get()
// keeps alive until the answer is set; this relies on a single answer. It needs queues that run by
// themselves, since a manual queue would leave the caller waiting with nobody to drive it.
EncoderSupport await(uint64_t deadline, std::function<std::optional<EncoderSupport>()> probe,
                     EncoderSupportCache& cache) {
    std::promise<EncoderSupport> answer;
    EncoderFactory::support(
        testEncoderQueues(), deadline, std::move(probe),
        [&answer](EncoderSupport s) { answer.set_value(s); }, cache);
    return answer.get_future().get();
}

TEST(EncoderFactory, SupportIsProbedOnceAndCachedOnlyWhenDefinite) {
    EncoderSupportCache cache;
    // Atomic because the probe may run on a queue's thread while the test reads the count.
    std::atomic<int> probes{0};
    // No answer: H.264 only, not cached.
    EXPECT_EQ(await(
                  5'000'000'000,
                  [&] {
                      ++probes;
                      return std::nullopt;
                  },
                  cache),
              EncoderSupport::none());
    // A probe without an answer must not settle the question: the cache stays empty so that the
    // next asker probes again.
    EXPECT_FALSE(cache.answer());

    const EncoderSupport full{true, true};
    auto probe = [&]() -> std::optional<EncoderSupport> {
        ++probes;
        return full;
    };
    // Two askers before any answer: the second finds the first one's answer.
    std::promise<EncoderSupport> first, second;
    // Both requests go out before either answer is awaited, so the second cannot count on a filled
    // cache at the time it asks.
    EncoderFactory::support(
        testEncoderQueues(), 5'000'000'000, probe, [&](EncoderSupport s) { first.set_value(s); },
        cache);
    EncoderFactory::support(
        testEncoderQueues(), 5'000'000'000, probe, [&](EncoderSupport s) { second.set_value(s); },
        cache);
    EXPECT_EQ(first.get_future().get(), full);
    EXPECT_EQ(second.get_future().get(), full);
    // One probe came from the undecided request above and one from this pair; 3 would mean that
    // the second asker had probed again.
    EXPECT_EQ(probes.load(), 2);
    EXPECT_EQ(cache.answer(), full);
}

TEST(EncoderFactory, ALateProbeAnswerIsStillCached) {
    ManualEncoderQueues q;
    EncoderSupportCache cache;
    const EncoderSupport hevc{true, false};
    std::vector<EncoderSupport> answers;
    EncoderFactory::support(
        q.queues(), 10'000'000, [&]() -> std::optional<EncoderSupport> { return hevc; },
        [&](EncoderSupport support) { answers.push_back(support); }, cache);
    // The deadline runs out while the probe is still queued, so the caller is told that there is
    // no support.
    q.deadlines.advance(10'000'000);
    EXPECT_EQ(answers, std::vector<EncoderSupport>{EncoderSupport::none()});
    q.probes.runReady();  // answers 190 ms after the deadline
    // The late result goes to the cache alone; the caller already has its answer.
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(cache.answer(), hevc);
    // This probe has no answer and the deadline is 0, so the HEVC support returned can only come
    // from the cache.
    EXPECT_EQ(await(
                  0, [] { return std::nullopt; }, cache),
              hevc);
}

// Only HEVC 4:4:4 is refused, so the loop should settle on the next attempt, HEVC 4:2:0 with low
// latency. The encoder's settings must show the format really made, not the one wanted.
TEST(VideoEncoders, AttemptsFallBackFromARefused444AndKeepTheLastStatus) {
    std::vector<EncoderAttempt> tried;
    auto refuse444 = [&](const EncoderSettings& s, bool lowLatency, EncodeSink sink) {
        // Noted before the refusal is thrown, so failed attempts appear in the list too.
        tried.push_back({s.format(), lowLatency});
        if (s.format() == VideoFormatChoice::hevc444()) throw VideoEncodeError(-12915);
        return std::unique_ptr<VideoEncoder>(std::make_unique<RecordingVideoEncoder>(s, sink));
    };
    EncoderSettings wanted = EncoderSettings::make(VideoCodecKind::hevc, {640, 360}, 60);
    wanted.chroma = ChromaFormat::yuv444;
    auto encoder = VideoEncoders::makeWithAttempts(wanted, nullptr, refuse444);
    EXPECT_EQ(encoder->settings().format(), VideoFormatChoice::hevc());
    EXPECT_EQ(encoder->info().description().substr(0, 10), "HEVC 4:2:0");
    // Two entries and no more: once an encoder is made, the remaining fallbacks are not tried.
    EXPECT_EQ(tried, (std::vector<EncoderAttempt>{{VideoFormatChoice::hevc444(), true},
                                                  {VideoFormatChoice::hevc(), true}}));

    // H.264 with a 4:4:4 chroma is tried as 4:2:0 only.
    tried.clear();
    wanted.codec = VideoCodecKind::h264;
    int status = 0;
    try {
        VideoEncoders::makeWithAttempts(
            wanted, nullptr,
            [&](const EncoderSettings& s, bool low, EncodeSink) -> std::unique_ptr<VideoEncoder> {
                tried.push_back({s.format(), low});
                // Different statuses for the two attempts show which one is reported: low latency
                // fails first with -1, so -2 proves that the last failure wins.
                throw VideoEncodeError(low ? -1 : -2);
            });
    } catch (const VideoEncodeError& error) {
        status = error.status();
    }
    EXPECT_EQ(status, -2);
    EXPECT_EQ(tried, (std::vector<EncoderAttempt>{{VideoFormatChoice::h264(), true},
                                                  {VideoFormatChoice::h264(), false}}));

    // Any other error ends the attempts at once.
    int calls = 0;
    EXPECT_THROW(VideoEncoders::makeWithAttempts(wanted, nullptr,
                                                 [&](const EncoderSettings&, bool,
                                                     EncodeSink) -> std::unique_ptr<VideoEncoder> {
                                                     ++calls;
                                                     throw std::runtime_error("out of memory");
                                                 }),
                 std::runtime_error);
    // VideoEncodeError is itself a runtime_error, so the type check above would accept it too. The
    // single call is what proves that the loop stopped: a VideoEncodeError would have led to a
    // second attempt.
    EXPECT_EQ(calls, 1);
}

TEST(EncoderDescription, Texts) {
    EncoderDescription d;
    d.codec = VideoCodecKind::hevc;
    d.chroma = ChromaFormat::yuv444;
    d.size = {2560, 1440};
    d.averageBitRate = 40'999'999;
    d.lowLatencyRateControl = false;
    EXPECT_EQ(d.description(), "HEVC 4:4:4 2560x1440 40 Mbit/s, real-time (no low-latency rate "
                               "control), hardware required at creation");
    // The chroma is still 4:4:4, yet the text expected below says 4:2:0, because the label is
    // built from the format choice, which does not keep 4:4:4 for H.264.
    d.codec = VideoCodecKind::h264;
    d.hardwareReported = true;
    d.refused = {"ProfileLevel (-12900)", "DataRateLimits (-12901)"};
    EXPECT_EQ(d.description(), "H.264 4:2:0 2560x1440 40 Mbit/s, real-time (no low-latency rate "
                               "control), hardware; refused: ProfileLevel (-12900), DataRateLimits "
                               "(-12901)");
    // 16 splits into 1 x 3 with no remainder. The largest value is 16 x 576'460'752'303'423'487 +
    // 15: three times the quotient ends in 461, and 15 x 3 / 16 adds 2, which gives the 463 at the
    // end.
    EXPECT_EQ(VideoEncoders::capBytes(16), 3);
    // floor(3 x (2^63 - 1) / 16) without overflowing on the way.
    EXPECT_EQ(VideoEncoders::capBytes(std::numeric_limits<int64_t>::max()),
              1'729'382'256'910'270'463);
}

}  // namespace
