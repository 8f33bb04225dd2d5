// Trust-book reader (and the identity announcement reader): whatever reads must write back as a
// book that reads to the same records; format-2 input must come back byte for byte.
#include "VelloxLink/IdentityAnnouncement.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/TrustBook.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace vellox::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    try {
        TrustBook book = TrustBook::decode(input);
        if (book.records().size() > TrustBook::capacity) std::abort();
        auto bytes = book.bytes();
        if (!(TrustBook::decode(bytes) == book)) std::abort();
        if (input[0] == 2 && !std::equal(bytes.begin(), bytes.end(), input.begin(), input.end())) {
            std::abort();
        }
    } catch (const LinkWireError&) {
    }
    try {
        auto announcement = IdentityAnnouncement::decode(input);
        auto bytes = announcement.bytes();
        if (!std::equal(bytes.begin(), bytes.end(), input.begin(), input.end())) std::abort();
        if (!(IdentityAnnouncement::decode(bytes) == announcement)) std::abort();
    } catch (const LinkWireError&) {
    }
    return 0;
}
