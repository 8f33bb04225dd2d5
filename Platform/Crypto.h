#pragma once

#include "Platform/SecretBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// The cryptography the links need: SHA-256, HMAC-SHA256, HKDF-SHA256, P-256 key agreement and
// ECDSA, AES-256-GCM, constant-time comparison and secure random bytes. Backed by OpenSSL 3
// libcrypto; no OpenSSL type shows here. Every function is safe to call from any thread.
//
// Secret material (private keys, symmetric keys) never appears in a log line or an error text:
// the printers below write a placeholder, and CryptoError texts name only the operation.
namespace vellox::platform::crypto {

using ByteView = std::span<const uint8_t>;
using Digest = std::array<uint8_t, 32>;

// An internal failure of the crypto library (out of memory, a broken provider). Never carries key
// material; its text names the operation that failed.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 256-bit symmetric key (HMAC, HKDF output, AES-256). Equality is constant-time. Every copy
// wipes its bytes when it goes away.
struct SymmetricKey {
    static constexpr std::size_t byteCount = 32;
    std::array<uint8_t, byteCount> bytes{};

    ~SymmetricKey() { wipeSecret(bytes); }

    bool operator==(const SymmetricKey& other) const;
};
std::ostream& operator<<(std::ostream& out, const SymmetricKey& key);  // writes a placeholder

Digest sha256(ByteView data);

Digest hmacSha256(ByteView key, ByteView data);
// The first 16 bytes of HMAC-SHA256, for tags that are cut to 128 bits.
std::array<uint8_t, 16> hmacSha256Prefix16(ByteView key, ByteView data);

// An HMAC-SHA256 key made ready once for many messages under it (a link's frames): each MAC
// then skips the set-up hmacSha256 repeats on every call, which costs more than hashing a short
// frame. One user at a time; a copy has a state of its own. Throws CryptoError like hmacSha256.
class HmacSha256Key {
public:
    explicit HmacSha256Key(ByteView key);
    HmacSha256Key(const HmacSha256Key& other);
    HmacSha256Key& operator=(const HmacSha256Key& other);
    HmacSha256Key(HmacSha256Key&& other) noexcept;
    HmacSha256Key& operator=(HmacSha256Key&& other) noexcept;
    ~HmacSha256Key();

    Digest mac(ByteView data);
    std::array<uint8_t, 16> macPrefix16(ByteView data);
    // True when made from exactly these key bytes (never once moved from).
    bool isKey(ByteView key) const;

    struct State;

private:
    std::unique_ptr<State> state;
};

// HKDF with SHA-256 (RFC 5869). An empty salt means a salt of 32 zero bytes, as the RFC says.
Digest hkdfExtract(ByteView salt, ByteView inputKeyMaterial);
// Throws std::invalid_argument when length is 0 or above 255 * 32.
SecretBytes hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length);
SecretBytes hkdf(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);
SymmetricKey hkdfKey(ByteView inputKeyMaterial, ByteView salt, ByteView info);

// Compares in time that depends only on the lengths: every byte pair is looked at. Different
// lengths are unequal (lengths are not secret).
bool constantTimeEqual(ByteView a, ByteView b);

// Bytes from the operating system's generator. A failing generator aborts the process rather than
// hand out weak bytes.
void randomBytes(std::span<uint8_t> out);
std::vector<uint8_t> randomBytes(std::size_t count);

// P-256 public keys travel as 65-byte uncompressed X9.63 points (0x04, x, y).
constexpr std::size_t p256PublicKeyBytes = 65;
using P256PublicKey = std::array<uint8_t, p256PublicKeyBytes>;

// True when the bytes are an uncompressed X9.63 point that lies on P-256 (and is not the point at
// infinity): the check every peer-supplied key passes before it is used.
bool isValidP256PublicKey(ByteView x963);

// True only when the public key is a valid P-256 point, the signature parses as a DER ECDSA
// signature, and it verifies over the message with SHA-256.
bool verifyP256Signature(ByteView publicKeyX963, ByteView derSignature, ByteView message);

// A P-256 private key, usable for ECDH and for ECDSA with SHA-256. A value: copies share the same
// immutable key. Its bytes leave only through pkcs8(), for the owner-only secret store.
class P256PrivateKey {
public:
    static P256PrivateKey generate();
    // Nothing when the bytes are not a PKCS#8 P-256 private key whose public half (if present)
    // matches.
    static std::optional<P256PrivateKey> fromPKCS8(ByteView der);
    // From the 32-byte big-endian scalar; nothing when it is not in 1 ... n-1.
    static std::optional<P256PrivateKey> fromScalar(ByteView scalar);

    // The DER PKCS#8 PrivateKeyInfo, for storage only.
    SecretBytes pkcs8() const;
    P256PublicKey publicKey() const;

    // ECDH: the 32-byte x-coordinate of the shared point, or nothing when the peer's key is not a
    // valid P-256 point or the agreement fails.
    std::optional<SecretBytes> agree(ByteView peerPublicKeyX963) const;
    // ECDSA over SHA-256 of the message, DER encoded (at most 72 bytes); nothing on failure.
    std::optional<std::vector<uint8_t>> sign(ByteView message) const;

    struct Handle;

private:
    explicit P256PrivateKey(std::shared_ptr<Handle> handle) : handle(std::move(handle)) {}
    std::shared_ptr<Handle> handle;
};
std::ostream& operator<<(std::ostream& out, const P256PrivateKey& key);  // writes a placeholder

// What a DER X.509 certificate carries that the links look at, read with the library's own X.509
// parser (the one TLS runs), so a certificate we write is checked the way a peer will read it.
struct CertificateSummary {
    int version = 0;                // 3 for an X.509 v3 certificate
    std::vector<uint8_t> serial;    // big-endian magnitude without leading zeros; empty for 0
    std::string subjectCommonName;  // UTF-8; empty when the name has none
    std::string issuerCommonName;
    int64_t notBefore = 0;  // seconds since 1970-01-01 UTC
    int64_t notAfter = 0;
    std::optional<P256PublicKey> publicKey;  // nothing when the key is not a valid P-256 point
    // The certificate's signature verifies with its own (P-256) public key.
    bool selfSigned = false;
};

// Nothing when the bytes are not exactly one DER certificate (trailing bytes are refused).
std::optional<CertificateSummary> readCertificate(ByteView der);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.
constexpr std::size_t aesGcmNonceBytes = 12;
constexpr std::size_t aesGcmTagBytes = 16;
// Throws std::invalid_argument for a nonce that is not 12 bytes.
std::vector<uint8_t> aesGcmSeal(const SymmetricKey& key, ByteView nonce, ByteView plaintext,
                                ByteView associatedData = {});
// Nothing when the input is shorter than the tag, the nonce is not 12 bytes, or the tag fails.
std::optional<std::vector<uint8_t>> aesGcmOpen(const SymmetricKey& key, ByteView nonce,
                                               ByteView sealed, ByteView associatedData = {});

}  // namespace vellox::platform::crypto
