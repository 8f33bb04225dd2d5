// Settings file reader: whatever reads as a settings document writes back as a text that reads
// to the same values and writes back to the same text; every value read can be stored again.
#include "FuzzCheck.h"
#include "PlatformLinux/DefaultsDocument.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

using vellox::platform::DefaultsDocument;
using vellox::platform::DefaultsValue;

namespace {

// JSON has no infinity: a number too large for a double reads as one and is written as null.
bool finite(const DefaultsValue& value) {
    if (const double* real = value.real()) return std::isfinite(*real);
    if (const auto* array = value.array()) {
        for (const auto& element : *array)
            if (!finite(element)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = DefaultsDocument::parse(text);
    if (!document) return 0;
    const std::string written = document->text();
    auto again = DefaultsDocument::parse(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->text() == written);
    for (const auto& key : document->keys()) {
        const auto value = document->object(key);
        if (!value || !finite(*value)) continue;
        FUZZ_CHECK(again->object(key) == value);
        DefaultsDocument copy;
        FUZZ_CHECK(copy.set(key, *value));
        FUZZ_CHECK(copy.object(key) == value);
    }
    return 0;
}
