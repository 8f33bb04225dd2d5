/*
 * Derives the comparison code from two fingerprints given as raw bytes, fingerprint objects or
 * hexadecimal text. The object and text forms both hand over to the span form, which hashes the
 * label and the two keys and prints the start of the digest. Text is decoded first, so the case of
 * its digits does not change the code.
 */
#include "VelloxCompanionCore/PairingShortCode.h"

#include "Platform/Crypto.h"
#include "VelloxLink/LinkEncoding.h"
#include "VelloxLink/LinkLabels.h"

#include <vector>

namespace vellox::companion::PairingShortCode {

namespace {

// An empty result marks a bad character, which keeps it apart from the valid digit 0.
std::optional<uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

}  // namespace

std::optional<std::array<uint8_t, link::PeerFingerprint::byteCount>>
readFingerprintHex(std::string_view text) {
    std::array<uint8_t, link::PeerFingerprint::byteCount> bytes{};
    if (text.size() != bytes.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto high = hexDigit(text[2 * i]);
        const auto low = hexDigit(text[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        // The first digit is the upper half of the byte: "a7" gives 10 << 4 | 7, which is 167.
        bytes[i] = static_cast<uint8_t>(*high << 4 | *low);
    }
    return bytes;
}

std::optional<std::string> cableCode(std::span<const uint8_t> mac, std::span<const uint8_t> iPad) {
    constexpr std::size_t size = link::PeerFingerprint::byteCount;
    // With both sizes fixed, the joined bytes can be split in only one way, so the hash input
    // needs no separators.
    if (mac.size() != size || iPad.size() != size) return std::nullopt;
    const auto label = link::labels::bytes(link::labels::cableShortCode);
    std::vector<uint8_t> input;
    input.reserve(label.size() + 2 * size);
    input.insert(input.end(), label.begin(), label.end());
    input.insert(input.end(), mac.begin(), mac.end());
    input.insert(input.end(), iPad.begin(), iPad.end());
    const auto digest = platform::crypto::sha256(input);

    constexpr std::size_t bytesPerGroup = 2;
    std::string code;
    for (std::size_t i = 0; i < groups * bytesPerGroup; ++i) {
        // A dash goes in before bytes 2, 4 and 6, so eight bytes print as 16 digits and three
        // dashes.
        if (i > 0 && i % bytesPerGroup == 0) code += '-';
        link::LinkEncoding::appendHex(code, digest[i]);
    }
    return code;
}

std::string cableCode(const link::PeerFingerprint& mac, const link::PeerFingerprint& iPad) {
    // The span form is empty only for a wrong size, so the dereference relies on bytes() giving
    // exactly byteCount bytes.
    return *cableCode(std::span<const uint8_t>(mac.bytes()),
                      std::span<const uint8_t>(iPad.bytes()));
}

std::optional<std::string> cableCode(std::string_view macHex, std::string_view iPadHex) {
    const auto mac = readFingerprintHex(macHex);
    const auto iPad = readFingerprintHex(iPadHex);
    if (!mac || !iPad) return std::nullopt;
    return cableCode(std::span<const uint8_t>(*mac), std::span<const uint8_t>(*iPad));
}

}  // namespace vellox::companion::PairingShortCode
