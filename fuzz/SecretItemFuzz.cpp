// Secret item reader: an item that reads writes back byte for byte, and any data written reads
// back unchanged.
#include "FuzzCheck.h"
#include "PlatformLinux/SecretItem.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace SecretItem = vellox::platform::SecretItem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> input(data, size);
    if (auto decoded = SecretItem::decode(input)) {
        const auto encoded = SecretItem::encode(*decoded);
        FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), input.begin(), input.end()));
    }
    if (size <= SecretItem::maxDataBytes) {
        const auto encoded = SecretItem::encode(input);
        const auto decoded = SecretItem::decode(encoded);
        FUZZ_CHECK(decoded);
        FUZZ_CHECK(std::equal(decoded->begin(), decoded->end(), input.begin(), input.end()));
    }
    return 0;
}
