/*
 * Trades the streamer's encoder for the waiting one, and keeps the bit rate of both alike.
 */
#include "DisplayStream/EncoderSlot.h"

namespace vellox::display {

void EncoderSlot::setPending(std::unique_ptr<VideoEncoder> encoder, PixelSize size,
                             uint64_t epoch) {
    pending_ = Pending{std::move(encoder), size, epoch};
}

bool EncoderSlot::adoptPending() {
    if (!pending_) return false;
    encoder_ = std::move(pending_->encoder);
    epoch_ = pending_->epoch;
    pending_.reset();
    // Results still out belong to the replaced encoder's epoch, so the new one starts with its
    // full allowance.
    inFlight_ = 0;
    return true;
}

void EncoderSlot::setBitRate(int64_t bitsPerSecond) {
    if (encoder_) encoder_->setBitRate(bitsPerSecond);
    if (pending_) pending_->encoder->setBitRate(bitsPerSecond);
}

void EncoderSlot::clear() {
    encoder_.reset();
    pending_.reset();
    inFlight_ = 0;
}

}  // namespace vellox::display
