#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vellox::framing::test {

using Bytes = std::vector<uint8_t>;

// Bytes from a mix of letters and numbers: bytes({'F', 'X', 'L', 'V', 1, 0}).
inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline Bytes operator+(Bytes a, const std::string& text) {
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace vellox::framing::test
