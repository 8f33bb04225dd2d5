/*
 * Checks the codec bench and the picture it encodes. Apart from one test on the default encoder
 * and decoder, the runs use a recording encoder and an in-memory decoder, so frame counts and
 * capture times can be compared exactly with a schedule of 60 slots a second. runRecorded taps the
 * sink between encoder and bench to collect those times. The last test leaves the bench aside and
 * reads single pixels of a rendered TestCard.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "DisplayCodec/CodecBench.h"
#include "DisplayCodec/MemoryVideoDecoder.h"
#include "DisplayCodec/RecordingVideoEncoder.h"
#include "DisplayCodec/TestCard.h"

using namespace vellox::display;
using Kind = CodecBench::Phase::Kind;

namespace {

// A cut keeps phases from the front and shortens the one the budget ends in: 20 seconds leave the
// 15 of typing and 5 of the still phase. Zero and negative budgets keep nothing, and one beyond
// the total changes nothing.
TEST(CodecBench, SchedulesAreCutToTheBudget) {
    struct Case {
        int64_t budget;
        std::vector<CodecBench::Phase> kept;
    };
    const Case cases[] = {
        {12, {{Kind::typing, 12}}},
        {20, {{Kind::typing, 15}, {Kind::still, 5}}},
        {0, {}},
        {-5, {}},
        {1000, CodecBench::schedule()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodecBench::cutSchedule(CodecBench::schedule(), c.budget), c.kept) << c.budget;
}

TEST(CodecBench, ModesAndTexts) {
    const auto& modes = CodecBench::Mode::matrix();
    ASSERT_EQ(modes.size(), 5u);
    EXPECT_EQ(modes[0], CodecBench::Mode::before());
    EXPECT_EQ(modes[0].description(), "H.264 4:2:0, changed frames only");
    EXPECT_EQ(modes[4].description(), "HEVC 4:4:4, every frame");
    EXPECT_STREQ(
        CodecBench::BenchError(CodecBench::BenchError::Kind::setup, "render or convert").what(),
        "setup: render or convert");
    EXPECT_EQ(CodecBench::typingCharacters.size(), 95u);
    CodecBench::Result result;
    result.bytes = 3'000'000;
    result.seconds = 30;
    // 3'000'000 bytes in 30 seconds are 6'000'000 in a minute, so a megabyte counts as 10^6 bytes
    // here.
    EXPECT_DOUBLE_EQ(result.megabytesPerMinute(), 6.0);
}

struct Counted {
    CodecBench::Result result;
    std::vector<RecordingVideoEncoder::Submission> submissions;
};

Counted runRecorded(const CodecBench::Mode& mode, std::optional<int64_t> budget) {
    RecordingVideoEncoder* encoder = nullptr;
    Counted counted;
    EncoderMaker maker = [&encoder](const EncoderSettings& s, EncodeSink sink) {
        auto made = std::make_unique<RecordingVideoEncoder>(s, std::move(sink));
        encoder = made.get();
        return std::unique_ptr<VideoEncoder>(std::move(made));
    };
    // The encoder is released at the end of the run: its submissions are read through the sink.
    std::vector<RecordingVideoEncoder::Submission> seen;
    EncoderMaker recording = [&](const EncoderSettings& s, EncodeSink sink) {
        // The sink is captured by copy because this parameter is gone once the maker returns,
        // while results still arrive later; seen outlives the run and can be held by reference.
        return maker(s, [&seen, sink](EncodeResult r) {
            // Noted before the result is moved on to the bench, since the move may empty it. The
            // picture field stays empty.
            if (auto* f = std::get_if<EncodedFrame>(&r))
                seen.push_back({{}, f->captureTime, f->isKeyframe});
            sink(std::move(r));
        });
    };
    counted.result = CodecBench::run(mode, 64, 48, budget, recording, MemoryVideoDecoder::maker());
    counted.submissions = seen;
    return counted;
}

// The 250 typing frames come from 25 seconds at 60 slots with one in six encoded: 150 in the first
// 15 seconds, 100 in the later 10.
TEST(CodecBench, ChangedFramesOnlyEncodesTypingAndScrolling) {
    const Counted counted = runRecorded(CodecBench::Mode::before(), std::nullopt);
    const CodecBench::Result& r = counted.result;
    // Every sixth slot of 25 typing seconds, and all 600 scrolling slots.
    EXPECT_EQ(r.framesEncoded, 150 + 100 + 600);
    EXPECT_EQ(r.keyframes, 1);
    // The time covers skipped slots too: 60 seconds are 3600 slots, though only 850 were encoded.
    EXPECT_DOUBLE_EQ(r.seconds, 60.0);
    // Presentation times keep the 60 Hz clock across skipped slots: the first scrolling frame comes
    // after 25 s of typing and stillness.
    ASSERT_EQ(counted.submissions.size(), 850u);
    EXPECT_EQ(counted.submissions[0].captureTime, 0u);
    EXPECT_EQ(counted.submissions[1].captureTime, uint64_t{6} * 16'666'667);
    // Indices 0 to 149 are the first typing phase, so index 150 is the first scrolling frame; slot
    // 1500 is 25 seconds at 60 slots a second.
    EXPECT_EQ(counted.submissions[150].captureTime, uint64_t{1500} * 16'666'667);
    EXPECT_EQ(r.streamLabel, "H.264 64x48");
    EXPECT_GT(r.still.lumaSSIM, 0);
    EXPECT_GT(r.moving.lumaPSNR, 0);
}

TEST(CodecBench, EveryFrameModeEncodesEverySlotAndABudgetCutsTheRun) {
    const Counted all = runRecorded({VideoFormatChoice::h264(), false}, std::nullopt);
    EXPECT_EQ(all.result.framesEncoded, 3600);
    EXPECT_GE(all.result.keyframes, 1);

    const Counted cut = runRecorded({VideoFormatChoice::h264(), false}, 12);
    EXPECT_EQ(cut.result.framesEncoded, 720);
    EXPECT_DOUBLE_EQ(cut.result.seconds, 12.0);
    // Twelve seconds end inside the first typing phase, so no still picture was measured and the
    // quality keeps its default.
    EXPECT_EQ(cut.result.still, CodecBench::Quality{});

    const Counted none = runRecorded(CodecBench::Mode::before(), 0);
    EXPECT_EQ(none.result.framesEncoded, 0);
    // With no frames there are no timings to take a percentile of, and the result must be 0.
    EXPECT_EQ(none.result.encodeMillisP50, 0);
    EXPECT_EQ(none.result.encodeMillisP95, 0);
}

TEST(CodecBench, ASilentEncoderEndsTheRun) {
    const auto started = std::chrono::steady_clock::now();
    try {
        CodecBench::run(CodecBench::Mode::before(), 64, 48, 1,
                        RecordingVideoEncoder::maker(nullptr, false), MemoryVideoDecoder::maker());
        ADD_FAILURE() << "the run went on";
    } catch (const CodecBench::BenchError& error) {
        EXPECT_STREQ(error.what(), "encoder: no output within 2 s");
    }
    // A lower bound only: it proves that the bench waited out its limit instead of failing early,
    // and a slow machine cannot break it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    try {
        CodecBench::run(CodecBench::Mode::before(), 64, 48, 1,
                        RecordingVideoEncoder::maker(nullptr),
                        MemoryVideoDecoder::maker(VideoDecodeError::session(-12911)));
        // Without this line a run that returned normally would pass unnoticed, as the check of the
        // text sits in the handler.
        ADD_FAILURE() << "the run went on";
    } catch (const CodecBench::BenchError& error) {
        EXPECT_STREQ(error.what(), "decoder: decoder session failed (-12911)");
    }
}

TEST(CodecBench, RealEncodersGiveAQualityWorthTheName) {
    // Four seconds of typing through x264 and the FFmpeg decoder.
    const CodecBench::Result r = CodecBench::run(CodecBench::Mode::before(), 640, 360, 4);
    // 4 seconds x 60 slots / 6 = 40 typing frames.
    EXPECT_EQ(r.framesEncoded, 40);
    EXPECT_EQ(r.streamLabel, "H.264 4:2:0 640x360");
    EXPECT_GT(r.moving.lumaPSNR, 30);
    EXPECT_GT(r.moving.lumaSSIM, 0.9);
    EXPECT_GT(r.megabytesPerMinute(), 0);

    auto sample = CodecBench::sampleKeyframe(256, 144);
    ASSERT_TRUE(sample);  // libx265 makes HEVC 4:4:4
    EXPECT_EQ(sample->parameterSets.size(), 3u);
}

TEST(TestCard, SmallCardsDrawTheSidebarAndTheFirstRowWhereExpected) {
    TestCard card({100, 100});
    const PixelBuffer still = *card.render();
    auto at = [](const PixelBuffer& p, int x, int yFromBottom) {
        // Rows are stored from the top, so the height is turned round; bytes lie as blue, green,
        // red, alpha and are returned as red, green, blue.
        const uint8_t* px = p.row(0, p.size.height - 1 - yFromBottom) + x * 4;
        return std::array<int, 3>{px[2], px[1], px[0]};
    };
    // Sidebar 20 pixels wide (100 / 5), dark; white beside it, between the sidebar's lines.
    EXPECT_EQ(at(still, 19, 63), (std::array<int, 3>{33, 36, 43}));
    // The sidebar's 0.13, 0.14 and 0.17 times 255 round to the 33, 36 and 43 expected above.
    // Height 63 falls between the sidebar lines based at 70 and 48, so no letter touches either
    // sample.
    EXPECT_EQ(at(still, 21, 63), (std::array<int, 3>{255, 255, 255}));
    // No content row (the first would sit at y 60): above the typing field, right of the sidebar,
    // only the light sidebar lines running over, nothing dark.
    for (int y = 45; y < 100; ++y)
        for (int x = 21; x < 100; ++x)
            ASSERT_GE(at(still, x, y)[0], 200) << x << "," << y;
    // Lifts row 0 from 60 to 70, past the limit for drawing. Its text starts at x 44, the
    // sidebar's 20 plus 24. Ink has a red value near 20 and the sidebar's text one near 217, so
    // the threshold of 128 cannot mistake one for the other.
    card.scroll = 10;
    const PixelBuffer scrolled = *card.render();
    bool inked = false;
    for (int y = 70; y < 80; ++y)
        for (int x = 44; x < 100; ++x)
            inked = inked || at(scrolled, x, y)[0] < 128;
    EXPECT_TRUE(inked);  // row 0, a paragraph in ink, at y 70
}

}  // namespace
