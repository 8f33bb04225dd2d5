// Offers arbitrary bytes to every link-message reader. Whatever a reader accepts must be
// recognised by its matches test, and must re-encode to bytes that decode to an equal value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/LinkHello.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/ScrollGesture.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::framing;

namespace {

template <typename Message> void roundTrip(std::span<const uint8_t> bytes) {
    auto value = Message::decode(bytes);
    if (!value) return;
    FUZZ_CHECK(Message::matches(bytes));
    auto encoded = value->encode();
    auto again = Message::decode(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *value);
    FUZZ_CHECK(again->encode() == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    roundTrip<LinkHello>(bytes);
    roundTrip<AppKeyEdit>(bytes);
    roundTrip<AppPickerRequest>(bytes);
    roundTrip<FrontAppWatch>(bytes);
    roundTrip<FrontApp>(bytes);
    roundTrip<PeerInfo>(bytes);
    roundTrip<MacAwayWatch>(bytes);
    roundTrip<MacAway>(bytes);
    roundTrip<MappingConfig>(bytes);
    roundTrip<MappingTarget>(bytes);
    roundTrip<ScrollGesture>(bytes);
    return 0;
}
