#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "DisplayCodec/VideoEncoder.h"
#include "DisplayCore/PictureQuality.h"

namespace vellox::display::testing {

// Collects encoder results from the encoder's thread for the test thread. The wait only guards
// against a hang: a loaded machine (sanitizers, parallel tests) can take seconds per frame.
class ResultQueue {
public:
    EncodeSink sink() {
        return [this](EncodeResult result) {
            {
                std::lock_guard guard(lock);
                results.push_back(std::move(result));
            }
            arrived.notify_all();
        };
    }
    std::optional<EncodeResult> next(std::chrono::milliseconds wait = std::chrono::seconds(60)) {
        std::unique_lock guard(lock);
        if (!arrived.wait_for(guard, wait, [this] { return !results.empty(); }))
            return std::nullopt;
        EncodeResult result = std::move(results.front());
        results.pop_front();
        return result;
    }
    EncodedFrame nextFrame() {
        auto result = next();
        if (!result || !std::holds_alternative<EncodedFrame>(*result)) return {};
        return std::get<EncodedFrame>(std::move(*result));
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<EncodeResult> results;
};

// Luma PSNR of two BGRA pictures of one size.
inline double lumaPsnr(const PixelBuffer& a, const PixelBuffer& b) {
    const auto pa = PictureQuality::planes(a.planes[0].bytes, a.size.width, a.size.height,
                                           a.planes[0].bytesPerRow);
    const auto pb = PictureQuality::planes(b.planes[0].bytes, b.size.width, b.size.height,
                                           b.planes[0].bytesPerRow);
    return PictureQuality::psnr(pa.luma, pb.luma).value_or(0);
}

}  // namespace vellox::display::testing
