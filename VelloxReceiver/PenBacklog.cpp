#include "VelloxReceiver/PenBacklog.h"

namespace vellox::receiver {

void PenBacklog::letGo(const ReceiverEndpoint& endpoint, uint64_t due, uint64_t at) {
    if (at <= due || at - due <= lateNanos) return;
    endpoint_ = endpoint;
    last_ = at;
    arrivals_.clear();
    dropped_ = 0;
}

bool PenBacklog::isBacklog(const ReceiverEndpoint& endpoint, uint64_t at) {
    if (!endpoint_ || !(*endpoint_ == endpoint)) return false;
    while (!arrivals_.empty() && at > arrivals_.front() &&
           at - arrivals_.front() >= rushWindowNanos) {
        arrivals_.pop_front();
    }
    arrivals_.push_back(at);
    const bool close = at <= last_ || at - last_ < gapNanos;
    const bool crowded = arrivals_.size() > rushSamples;
    last_ = at;
    if (close || crowded) {
        ++dropped_;
        return true;
    }
    endpoint_.reset();
    arrivals_.clear();
    return false;
}

void PenBacklog::forget(const ReceiverEndpoint& endpoint) {
    if (!endpoint_ || !(*endpoint_ == endpoint)) return;
    endpoint_.reset();
    arrivals_.clear();
}

}  // namespace vellox::receiver
