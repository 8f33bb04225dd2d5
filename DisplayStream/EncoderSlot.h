#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "DisplayCodec/VideoEncoder.h"

namespace vellox::display {

// The streamer's encoder: the one in use with how many of its encodes are out, the one made for a
// new picture size that waits for the first frame of that size, and the epochs that tell a late
// encoder or a late result from the current ones (every encoder asked for gets a new epoch; only
// the one in use has the current epoch). Lives on the streamer's queue.
class EncoderSlot {
public:
    // How many encodes may be out before a new frame is skipped.
    static constexpr int64_t maxInFlight = 2;

    VideoEncoder* current() const { return encoder_.get(); }

    // A new epoch for an encoder about to be asked for.
    uint64_t nextEpoch() { return ++epochCounter_; }
    // The encoder asked for under epoch is the one to use once made; results of others are late.
    void expect(uint64_t epoch) { epoch_ = epoch; }
    bool isCurrent(uint64_t epoch) const { return epoch == epoch_; }
    void install(std::unique_ptr<VideoEncoder> encoder) { encoder_ = std::move(encoder); }

    // The encoder made for size waits until a frame of that size comes.
    void setPending(std::unique_ptr<VideoEncoder> encoder, PixelSize size, uint64_t epoch);
    void dropPending() { pending_.reset(); }
    bool pendingFits(PixelSize size) const { return pending_ && pending_->size == size; }
    // The waiting encoder takes over with its epoch and nothing out; false when none waits.
    bool adoptPending();

    // Both the encoder in use and the waiting one.
    void setBitRate(int64_t bitsPerSecond);

    bool isBusy() const { return inFlight_ >= maxInFlight; }
    void encodeStarted() { ++inFlight_; }
    // An encode that failed at once, or a result of the current epoch that came back.
    void encodeEnded() {
        if (inFlight_ > 0) --inFlight_;
    }

    // The capture stopped: no encoder, none waiting, nothing out.
    void clear();

private:
    struct Pending {
        std::unique_ptr<VideoEncoder> encoder;
        PixelSize size;
        uint64_t epoch = 0;
    };

    std::unique_ptr<VideoEncoder> encoder_;
    int64_t inFlight_ = 0;
    uint64_t epochCounter_ = 0;
    uint64_t epoch_ = 0;
    std::optional<Pending> pending_;
};

}  // namespace vellox::display
