#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "DisplayCore/PixelBuffer.h"

namespace vellox::display::testing {

// A PipeWire video source for tests, standing where the desktop's screen-cast node stands: it
// plays one BGRA picture 30 times a second, as BGRx or RGBx, and (having no session manager
// beside it) links every capture node that appears to itself. One that takes the consumer's size
// stands for a virtual screen: it offers any size and frame rate, and plays the picture stretched
// to whatever size is agreed, again at each new agreement.
class TestVideoProducer {
public:
    enum class Order : uint8_t { bgrx, rgbx };

    // Connects over `fd` (taken). Nothing when the stream did not get a node within ten
    // seconds; `why` then says so.
    static std::unique_ptr<TestVideoProducer> start(int fd, const PixelBuffer& picture, Order order,
                                                    std::string& why,
                                                    bool takesConsumerSize = false);
    ~TestVideoProducer();
    TestVideoProducer(const TestVideoProducer&) = delete;
    TestVideoProducer& operator=(const TestVideoProducer&) = delete;

    uint32_t nodeID() const;
    // The size agreed last (the picture's until a consumer sets another), once it is `wanted` or
    // after ten seconds.
    PixelSize size(PixelSize wanted) const;

    struct Impl;

private:
    explicit TestVideoProducer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

}  // namespace vellox::display::testing
