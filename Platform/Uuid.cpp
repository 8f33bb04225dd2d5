#include "Platform/Uuid.h"

#include "Platform/Crypto.h"

namespace vellox::platform {

Uuid Uuid::random() {
    Uuid uuid;
    crypto::randomBytes(uuid.bytes);
    // Version 4 and the RFC 4122 variant, so the value reads as a random identifier anywhere.
    uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::string Uuid::string() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace vellox::platform
