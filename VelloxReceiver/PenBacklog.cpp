#include "VelloxReceiver/PenBacklog.h"

namespace vellox::receiver {

void PenBacklog::letGo(const ReceiverEndpoint& endpoint, uint64_t due, uint64_t at,
                       std::optional<uint8_t> touching) {
    if (at <= due || at - due <= lateNanos) return;
    endpoint_ = endpoint;
    rushing_ = true;
    rushRead_.reset();
    rushEnds_ = false;
    letGoStroke_ = touching;
    dropped_ = 0;
}

bool PenBacklog::isBacklog(const ReceiverEndpoint& endpoint, const Arrival& arrival) {
    if (!endpoint_ || !(*endpoint_ == endpoint)) return false;
    if (rushing_) {
        if (!rushRead_ || arrival.read == *rushRead_ || !rushEnds_) {
            rushRead_ = arrival.read;
            rushEnds_ = !arrival.moreWaiting;
            ++dropped_;
            return true;
        }
        rushing_ = false;
    }
    if (letGoStroke_) {
        if (arrival.contact && (arrival.stroke == 0 || arrival.stroke == *letGoStroke_)) {
            ++dropped_;
            return true;
        }
        letGoStroke_.reset();
    }
    endpoint_.reset();
    return false;
}

void PenBacklog::forget(const ReceiverEndpoint& endpoint) {
    if (endpoint_ && *endpoint_ == endpoint) endpoint_.reset();
}

}  // namespace vellox::receiver
