// Pairing and allow message readers: the first byte picks the reader, the rest is its payload.
// What reads must write back to the same bytes and read again to the same value.
#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/PairingMessages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace vellox::link;

namespace {

template <typename Message> void roundTrip(std::span<const uint8_t> payload) {
    ByteReader reader(payload);
    Message message = Message::read(reader);
    std::vector<uint8_t> written;
    message.write(written);
    auto consumed = payload.first(reader.offset());
    if (!std::equal(written.begin(), written.end(), consumed.begin(), consumed.end())) std::abort();
    ByteReader again(written);
    if (!(Message::read(again) == message) || again.remaining() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const uint8_t> payload(data + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0: roundTrip<PairResult>(payload); break;
        case 1: roundTrip<AllowRequest>(payload); break;
        default: roundTrip<AllowResult>(payload); break;
        }
    } catch (const LinkWireError&) {
    }
    return 0;
}
