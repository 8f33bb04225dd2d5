// Offers arbitrary bytes to the typed-text readers and to the sender's clip. Whatever a reader
// accepts must re-encode to the same value, and a clipped text is either empty or a text the Mac
// accepts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "LinkFraming/TypeText.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::framing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    if (auto message = TypeText::decode(bytes)) {
        FUZZ_CHECK(TypeText::matches(bytes));
        FUZZ_CHECK(TypeText::isValidText(message->text()));
        auto encoded = message->encode();
        FUZZ_CHECK(encoded.size() == size);
        FUZZ_CHECK(TypeText::decode(encoded) == message);
    }
    if (auto result = TypeTextResult::decode(bytes)) {
        FUZZ_CHECK(TypeTextResult::decode(result->encode()) == result);
    }
    const std::string clipped =
        TypeText::clip(std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(clipped.empty() || TypeText::isValidText(clipped));
    return 0;
}
