#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DisplayCore/PixelBuffer.h"

namespace vellox::display {

// A synthetic desktop picture for measuring encoders: a dark sidebar of items, rows of text in
// several sizes and colours that scroll, rules, and a typing field with a caret. The codec bench
// types into it and scrolls it.
class TestCard {
public:
    explicit TestCard(PixelSize size) : size(size) {}

    PixelSize size;
    std::string typed;
    int64_t scroll = 0;  // pixels
    int64_t typingIndex = 0;

    // A new BGRA picture of the card as it is now; nothing for a size it cannot draw.
    std::optional<PixelBuffer> render() const;
};

}  // namespace vellox::display
