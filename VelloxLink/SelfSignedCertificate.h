#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

// The self-signed X.509 certificate that carries one side's P-256 public key in the Wi-Fi link's
// TLS handshake. Nothing in it but the key matters to a peer (the fingerprint is the key's
// digest), so it is written directly as DER: the caller signs the to-be-signed bytes with its own
// key and hands the signature back to assemble(). Stateless and free of I/O.
namespace vellox::link::SelfSignedCertificate {

inline constexpr std::size_t maxSerialBytes = 20;
inline constexpr std::size_t maxCommonNameBytes = 64;
inline constexpr std::size_t maxSignatureBytes = 80;
inline constexpr std::size_t publicKeyBytes = 65;

// Every certificate carries the same window, whatever the day it is made.
inline constexpr std::string_view notBefore = "260101000000Z";
inline constexpr std::string_view notAfter = "491231235959Z";

// The DER TBSCertificate: version 3, the serial, ecdsa-with-SHA256, the common name as issuer and
// subject, the fixed validity window and the key; no extensions. Checks, in this order, and
// throws LinkWireError::invalidField with the name of the first bad input:
//   "publicKey"  not 65 bytes, or not an uncompressed point (first byte 0x04);
//   "serial"     empty or longer than 20 bytes (a big-endian unsigned magnitude);
//   "commonName" nothing left after LinkText::sanitize to 64 bytes.
std::vector<uint8_t> tbsCertificate(std::span<const uint8_t> serial, std::string_view commonName,
                                    std::span<const uint8_t> publicKey);

// The DER Certificate around the given TBSCertificate bytes and a DER ECDSA-Sig-Value. Throws
// invalidField "signature" when the signature is empty or longer than 80 bytes.
std::vector<uint8_t> assemble(std::span<const uint8_t> tbsCertificate,
                              std::span<const uint8_t> signature);

// The DER length octets: short form below 128, else 0x80 + n and n big-endian octets.
std::vector<uint8_t> derLength(std::size_t length);

// tag, DER length of the children's total, then the children in order.
std::vector<uint8_t> element(uint8_t tag, std::initializer_list<std::span<const uint8_t>> children);

// A non-negative DER INTEGER from big-endian magnitude bytes: leading zeros dropped, a 0x00 put in
// front when the top bit is set, and 02 01 00 for an empty or all-zero input.
std::vector<uint8_t> integer(std::span<const uint8_t> bigEndian);

}  // namespace vellox::link::SelfSignedCertificate
