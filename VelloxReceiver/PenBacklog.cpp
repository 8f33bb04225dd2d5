/*
 * Decides, sample by sample, whether a cable pen sample was sent before a late let-go and must be
 * left out. letGo sets the state up for one endpoint; isBacklog then discards whole reads until
 * one leaves nothing waiting, and after that judges by pace. isBacklog or settle ends it by
 * clearing the endpoint, which later calls take as nothing pending.
 */
#include "VelloxReceiver/PenBacklog.h"

namespace vellox::receiver {

void PenBacklog::letGo(const ReceiverEndpoint& endpoint, uint64_t due, uint64_t at) {
    if (at <= due || at - due <= lateNanos) return;
    endpoint_ = endpoint;
    draining_ = true;
    drainRead_.reset();
    drainEnds_ = false;
    last_ = at;
    arrivals_.clear();
    dropped_ = 0;
}

bool PenBacklog::isBacklog(const ReceiverEndpoint& endpoint, const Arrival& arrival) {
    if (!endpoint_ || !(*endpoint_ == endpoint)) return false;
    while (!arrivals_.empty() && arrival.at > arrivals_.front() &&
           arrival.at - arrivals_.front() >= rushWindowNanos) {
        arrivals_.pop_front();
    }
    arrivals_.push_back(arrival.at);
    const bool close = arrival.at <= last_ || arrival.at - last_ < gapNanos;
    const bool crowded = arrivals_.size() > rushSamples;
    last_ = arrival.at;
    if (draining_) {
        // The first read is taken whole. If read 7 leaves bytes and read 8 does not, both are
        // dropped and read 9 goes on to the pace test.
        if (!drainRead_ || arrival.read == *drainRead_ || !drainEnds_) {
            drainRead_ = arrival.read;
            drainEnds_ = !arrival.moreWaiting;
            ++dropped_;
            return true;
        }
        draining_ = false;
    }
    if (close || crowded) {
        ++dropped_;
        return true;
    }
    endpoint_.reset();
    arrivals_.clear();
    return false;
}

bool PenBacklog::settle(uint64_t now) {
    if (!endpoint_ || now < last_ || now - last_ < readNanos) return false;
    // A read that left bytes behind it is still being followed.
    if (draining_ && drainRead_ && !drainEnds_) return false;
    endpoint_.reset();
    arrivals_.clear();
    return true;
}

void PenBacklog::forget(const ReceiverEndpoint& endpoint) {
    if (!endpoint_ || !(*endpoint_ == endpoint)) return;
    endpoint_.reset();
    arrivals_.clear();
}

}  // namespace vellox::receiver
