// The reply reader (libplist underneath) fed arbitrary payloads, and the request writer's text
// read back: whatever text a request carries must come back unchanged through the reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "Platform/Unicode.h"
#include "VelloxUSB/UsbmuxReply.h"
#include "VelloxUSB/UsbmuxWire.h"

using namespace vellox::usb;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Text an XML 1.0 document can carry as it is: well-formed UTF-8 without control characters
// (line ends are normalised by XML readers, so they are left out too).
bool writable(const std::string& text) {
    if (!vellox::platform::unicode::isValidUTF8(text)) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> payload(data, size);
    try {
        auto reply = UsbmuxReply::decode(payload);
        (void)reply.text();
    } catch (const UsbmuxError& error) {
        check(error.kind() == UsbmuxError::Kind::notAPlist ||
              error.kind() == UsbmuxError::Kind::missingKey ||
              error.kind() == UsbmuxError::Kind::badValue);
    }

    std::string text(data, data + size);
    if (writable(text) && text != "Result" && text != "Attached" && text != "Detached") {
        auto written = UsbmuxPlist::encode({{"MessageType", text}, {"Number", int64_t{7}}});
        auto reply = UsbmuxReply::decode(written);
        const auto* other = std::get_if<UsbmuxReply::Other>(&reply.value);
        check(other && other->messageType == text);
    }
    return 0;
}
