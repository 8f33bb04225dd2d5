/*
 * Builds the certificate from the inside out: each helper returns a finished tag, length and
 * content, which the next call wraps. tbsCertificate comes first, the caller signs exactly the
 * bytes it returns, and assemble puts those same bytes and the signature into the outer sequence.
 * Inputs are checked before anything is encoded.
 */
#include "VelloxLink/SelfSignedCertificate.h"

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkText.h"
#include "VelloxLink/LinkWireError.h"

#include <algorithm>
#include <array>
#include <string>

namespace vellox::link::SelfSignedCertificate {

namespace {

constexpr uint8_t tagInteger = 0x02;
constexpr uint8_t tagBitString = 0x03;
constexpr uint8_t tagObjectIdentifier = 0x06;
constexpr uint8_t tagUtf8String = 0x0C;
constexpr uint8_t tagUtcTime = 0x17;
// The SEQUENCE, SET and explicit tags include the constructed bit 0x20, since their content is
// itself made of DER elements.
constexpr uint8_t tagSequence = 0x30;
constexpr uint8_t tagSet = 0x31;
constexpr uint8_t tagExplicit0 = 0xA0;

// Content octets of the object identifiers used.
// 2.5.4.3 commonName
constexpr std::array<uint8_t, 3> oidCommonName = {0x55, 0x04, 0x03};
// 1.2.840.10045.4.3.2 ecdsa-with-SHA256
constexpr std::array<uint8_t, 8> oidEcdsaWithSha256 = {0x2A, 0x86, 0x48, 0xCE,
                                                       0x3D, 0x04, 0x03, 0x02};
// 1.2.840.10045.2.1 id-ecPublicKey
constexpr std::array<uint8_t, 7> oidEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// 1.2.840.10045.3.1.7 prime256v1 (P-256)
constexpr std::array<uint8_t, 8> oidPrime256v1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

std::vector<uint8_t> primitive(uint8_t tag, std::span<const uint8_t> content) {
    std::vector<uint8_t> out{tag};
    appendBytes(out, derLength(content.size()));
    appendBytes(out, content);
    return out;
}

// A view, not a copy: the characters must outlive the span.
std::span<const uint8_t> text(std::string_view value) {
    return {reinterpret_cast<const uint8_t*>(value.data()), value.size()};
}

// A BIT STRING with no unused bits around whole bytes.
std::vector<uint8_t> bitString(std::span<const uint8_t> bytes) {
    // The leading zero is the count of unused bits and adds one to the length. A 65-byte key gives
    // 66 content bytes, so the result starts 03 42 00 04.
    std::vector<uint8_t> content{0x00};
    appendBytes(content, bytes);
    return primitive(tagBitString, content);
}

// Used both inside the signed part and beside the signature. X.509 requires the two to be
// identical, so both come from here.
std::vector<uint8_t> signatureAlgorithm() {
    return element(tagSequence, {primitive(tagObjectIdentifier, oidEcdsaWithSha256)});
}

// An X.509 name is a sequence of sets of attributes; this one has a single set with a single
// attribute, the common name.
std::vector<uint8_t> name(std::string_view commonName) {
    auto attribute = element(tagSequence, {primitive(tagObjectIdentifier, oidCommonName),
                                           primitive(tagUtf8String, text(commonName))});
    return element(tagSequence, {element(tagSet, {attribute})});
}

}  // namespace

// For 300 (0x012C) the loop puts in 2C, then 01 before it, and the count goes in front: 82 01 2C.
// A length of 127 stays the single byte 7F, while 128 becomes 81 80.
std::vector<uint8_t> derLength(std::size_t length) {
    if (length < 0x80) return {static_cast<uint8_t>(length)};
    std::vector<uint8_t> octets;
    while (true) {
        octets.insert(octets.begin(), static_cast<uint8_t>(length & 0xFF));
        if (length < 0x100) break;
        length >>= 8;
    }
    octets.insert(octets.begin(), static_cast<uint8_t>(0x80 + octets.size()));
    return octets;
}

// The children are views, so they may point at temporaries made in the same call: those live until
// the full expression ends, and the bytes are copied out before that. The first pass adds up the
// sizes because the length must be written ahead of the content.
std::vector<uint8_t> element(uint8_t tag,
                             std::initializer_list<std::span<const uint8_t>> children) {
    std::size_t total = 0;
    for (auto child : children)
        total += child.size();
    std::vector<uint8_t> out{tag};
    appendBytes(out, derLength(total));
    out.reserve(out.size() + total);
    for (auto child : children)
        appendBytes(out, child);
    return out;
}

// The bytes 00 00 8F lose their zeros and, as 8F has its top bit set, become 02 02 00 8F; without
// the added zero a reader would take the value as negative.
std::vector<uint8_t> integer(std::span<const uint8_t> bigEndian) {
    auto first = std::find_if(bigEndian.begin(), bigEndian.end(), [](uint8_t b) { return b != 0; });
    std::vector<uint8_t> content;
    if (first == bigEndian.end()) {
        content.push_back(0x00);
    } else {
        if (*first & 0x80) content.push_back(0x00);  // keep the value positive
        content.insert(content.end(), first, bigEndian.end());
    }
    return primitive(tagInteger, content);
}

std::vector<uint8_t> tbsCertificate(std::span<const uint8_t> serial, std::string_view commonName,
                                    std::span<const uint8_t> publicKey) {
    // The size is tested first, so the first byte is never read from an empty span.
    if (publicKey.size() != publicKeyBytes || publicKey[0] != 0x04) {
        throw LinkWireError::invalidField("publicKey");
    }
    if (serial.empty() || serial.size() > maxSerialBytes) {
        throw LinkWireError::invalidField("serial");
    }
    // The check for an empty name comes after cleaning, because a name that is not empty may have
    // nothing left by then.
    const std::string cleaned = LinkText::sanitize(commonName, maxCommonNameBytes);
    if (cleaned.empty()) throw LinkWireError::invalidField("commonName");

    // X.509 counts versions from zero, so version 3 is stored as 2.
    static constexpr std::array<uint8_t, 1> version3 = {0x02};
    const auto subject = name(cleaned);
    const auto validity = element(tagSequence, {primitive(tagUtcTime, text(notBefore)),
                                                primitive(tagUtcTime, text(notAfter))});
    const auto keyAlgorithm = element(tagSequence, {primitive(tagObjectIdentifier, oidEcPublicKey),
                                                    primitive(tagObjectIdentifier, oidPrime256v1)});
    const auto keyInfo = element(tagSequence, {keyAlgorithm, bitString(publicKey)});

    // The order of these fields is fixed by X.509; a peer reads them by position.
    return element(tagSequence, {
                                    element(tagExplicit0, {integer(version3)}),
                                    integer(serial),
                                    signatureAlgorithm(),
                                    subject,  // issuer: the certificate signs itself
                                    validity,
                                    subject,
                                    keyInfo,
                                });
}

std::vector<uint8_t> assemble(std::span<const uint8_t> tbsCertificate,
                              std::span<const uint8_t> signature) {
    if (signature.empty() || signature.size() > maxSignatureBytes) {
        throw LinkWireError::invalidField("signature");
    }
    // The signed bytes go in unchanged, since encoding them again could differ from what the
    // signature covers.
    return element(tagSequence, {tbsCertificate, signatureAlgorithm(), bitString(signature)});
}

}  // namespace vellox::link::SelfSignedCertificate
