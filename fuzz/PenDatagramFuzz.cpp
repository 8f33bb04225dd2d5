// Pen datagram reader: the whole input is one datagram from the network. What reads must write
// back to the same bytes and read again to the same value; every refusal is a LinkWireError.
#include "FuzzCheck.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/PenDatagram.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace vellox::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    try {
        auto datagram = PenDatagram::decode(input);
        auto bytes = datagram.encoded();
        FUZZ_CHECK(bytes.size() == datagram.encodedLength());
        FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), input.begin(), input.end()));
        FUZZ_CHECK(PenDatagram::decode(bytes) == datagram);
        // Every decoded value passes the validating constructor unchanged.
        FUZZ_CHECK(PenDatagram(datagram.sequence(), datagram.sentAt(), datagram.penState(),
                               datagram.history()) == datagram);
    } catch (const LinkWireError&) {
    }
    return 0;
}
