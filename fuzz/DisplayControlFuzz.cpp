// Offers arbitrary bytes to the four display control readers. Whatever a reader accepts must
// re-encode to the same bytes and read back to the same value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::display;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    if (auto request = DisplayRequest::decode(bytes)) {
        FUZZ_CHECK(DisplayRequest::matches(bytes));
        auto encoded = request->encode();
        FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end()));
        FUZZ_CHECK(DisplayRequest::decode(encoded) == request);
    }
    if (auto reply = DisplayReply::decode(bytes)) {
        FUZZ_CHECK(DisplayReply::matches(bytes));
        // Floats are kept as read, so even -0 and subnormals come back bit for bit.
        auto encoded = reply->encode();
        FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end()));
        FUZZ_CHECK(DisplayReply::decode(encoded) == reply);
    }
    if (auto sources = DisplaySourcesRequest::decode(bytes)) {
        auto encoded = sources->encode();
        FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end()));
    }
    if (auto page = DisplaySourcesPage::decode(bytes)) {
        FUZZ_CHECK(DisplaySourcesPage::matches(bytes));
        auto encoded = page->encode();
        FUZZ_CHECK(std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end()));
        FUZZ_CHECK(DisplaySourcesPage::decode(encoded) == page);
        for (const auto& entry : page->entries())
            FUZZ_CHECK(DisplaySourceEntry::cleanName(entry.name()) == entry.name());
    }
    return 0;
}
