#include "DisplayStream/EncoderSlot.h"

#include "DisplayCodec/RecordingVideoEncoder.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vellox::display;

namespace {

std::unique_ptr<RecordingVideoEncoder> encoder(PixelSize size, RecordingVideoEncoder** made) {
    EncoderSettings settings;
    settings.size = size;
    auto encoder = std::make_unique<RecordingVideoEncoder>(settings, [](EncodeResult) {});
    *made = encoder.get();
    return encoder;
}

}  // namespace

// Only the encoder asked for last is current; a late one, or a late result, is told apart by its
// epoch. At most two encodes are out at once.
TEST(EncoderSlot, TellsTheCurrentEncoderByItsEpochAndCountsWhatIsOut) {
    EncoderSlot slot;
    const uint64_t first = slot.nextEpoch();
    const uint64_t second = slot.nextEpoch();
    EXPECT_NE(first, second);
    slot.expect(second);
    EXPECT_FALSE(slot.isCurrent(first)) << "asked for before, made late";
    EXPECT_TRUE(slot.isCurrent(second));

    RecordingVideoEncoder* made = nullptr;
    slot.install(encoder({1920, 1080}, &made));
    EXPECT_EQ(slot.current(), made);
    const bool busyAfter[] = {false, true, true};
    for (bool busy : busyAfter) {
        slot.encodeStarted();
        EXPECT_EQ(slot.isBusy(), busy);
    }
    slot.encodeEnded();
    EXPECT_TRUE(slot.isBusy()) << "two still out";
    slot.encodeEnded();
    slot.encodeEnded();
    slot.encodeEnded();  // more ends than starts never go below nothing out
    EXPECT_FALSE(slot.isBusy());
    slot.encodeStarted();
    EXPECT_FALSE(slot.isBusy());
}

// The encoder made for a new picture size waits for a frame of that size, takes its bit-rate
// changes meanwhile, and takes over with its own epoch and nothing out.
TEST(EncoderSlot, AWaitingEncoderTakesOverForAFrameOfItsSize) {
    EncoderSlot slot;
    RecordingVideoEncoder* old = nullptr;
    slot.expect(slot.nextEpoch());
    slot.install(encoder({1920, 1080}, &old));
    slot.encodeStarted();
    slot.encodeStarted();
    ASSERT_TRUE(slot.isBusy());

    EXPECT_FALSE(slot.adoptPending()) << "none waits";
    RecordingVideoEncoder* waiting = nullptr;
    const uint64_t epoch = slot.nextEpoch();
    slot.setPending(encoder({1280, 720}, &waiting), {1280, 720}, epoch);
    EXPECT_FALSE(slot.pendingFits({1920, 1080}));
    EXPECT_TRUE(slot.pendingFits({1280, 720}));
    slot.setBitRate(8'000'000);
    EXPECT_EQ(old->bitRateRequests(), std::vector<int64_t>{8'000'000});
    EXPECT_EQ(waiting->bitRateRequests(), std::vector<int64_t>{8'000'000});

    EXPECT_FALSE(slot.isCurrent(epoch));
    ASSERT_TRUE(slot.adoptPending());
    EXPECT_EQ(slot.current(), waiting);
    EXPECT_TRUE(slot.isCurrent(epoch));
    EXPECT_FALSE(slot.isBusy());
    EXPECT_FALSE(slot.pendingFits({1280, 720}));

    slot.clear();
    EXPECT_EQ(slot.current(), nullptr);
    EXPECT_FALSE(slot.adoptPending());
}
