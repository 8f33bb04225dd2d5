/*
 * Wraps OpenSSL 3 for hashing, HMAC, HKDF, random bytes, P-256 keys, certificate reading and
 * AES-256-GCM. The algorithm objects are fetched once and shared by the process, while contexts
 * belong to a single call, except the one an HmacSha256Key keeps between MACs. Public keys that
 * arrive as bytes pass through importPublicKey before they verify a signature or take part in a
 * key agreement, and private keys read from bytes pass through fromPKCS8. Malformed outside input
 * generally comes back as false or an empty optional, whereas a library failure while computing a
 * digest, MAC or derived key throws CryptoError.
 */
#include "Platform/Crypto.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>

namespace vellox::platform::crypto {

// Owns one OpenSSL key reference. The factories hold it in a shared_ptr, so the key is freed when
// the last holder goes; EVP_PKEY_free accepts null, so a Handle not yet filled can be destroyed
// too.
struct P256PrivateKey::Handle {
    EVP_PKEY* key = nullptr;
    ~Handle() { EVP_PKEY_free(key); }
};

namespace {

constexpr char curveName[] = "prime256v1";

// This deleter and those below let unique_ptr release OpenSSL objects on early returns and
// exceptions alike.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct Pkcs8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Algorithm fetches are slow (a provider lookup), so each one is made once per process.
EVP_MAC* hmacAlgorithm() {
    // The language runs this initialiser once even when threads arrive together. A failed fetch is
    // remembered as null, so later calls throw as well; the three fetchers below behave the same
    // way.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) throw CryptoError("crypto: HMAC is not available");
    return mac;
}

EVP_KDF* hkdfAlgorithm() {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) throw CryptoError("crypto: HKDF is not available");
    return kdf;
}

const EVP_MD* sha256Algorithm() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!md) throw CryptoError("crypto: SHA-256 is not available");
    return md;
}

const EVP_CIPHER* aesGcmAlgorithm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (!cipher) throw CryptoError("crypto: AES-256-GCM is not available");
    return cipher;
}

unsigned char* mutableData(ByteView bytes) {
    // OSSL_PARAM takes non-const pointers for octet strings it only reads.
    return const_cast<unsigned char*>(bytes.data());
}

// A P-256 public key from its X9.63 form, checked to lie on the curve; nothing otherwise.
Pkey importPublicKey(ByteView x963) {
    // Only the uncompressed form passes: the byte 0x04 followed by both coordinates. The size is
    // tested first, so an empty view is not indexed.
    if (x963.size() != p256PublicKeyBytes || x963[0] != 0x04) return nullptr;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    // The parameters hold pointers rather than copies, so the bytes behind x963 must stay alive
    // until EVP_PKEY_fromdata returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curveName),
                                         0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, mutableData(x963), x963.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params) <= 0) return nullptr;
    Pkey key(raw);
    // The full public check: on the curve, not infinity, coordinates in range, right order.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return key;
}

// The type is tested before the group name is asked for. An EC key on another curve, such as
// secp384r1, has a name but fails the comparison.
bool isP256(EVP_PKEY* key) {
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       &length) != 1) {
        return false;
    }
    return std::string(group, length) == curveName;
}

}  // namespace

// Goes through constantTimeEqual because a plain array comparison may stop at the first differing
// byte and so reveal its position through timing.
bool SymmetricKey::operator==(const SymmetricKey& other) const {
    return constantTimeEqual(bytes, other.bytes);
}

// Streaming a key into a log or an assertion message prints this fixed text, not the key bytes.
std::ostream& operator<<(std::ostream& out, const SymmetricKey&) {
    return out << "SymmetricKey(<secret>)";
}

std::ostream& operator<<(std::ostream& out, const P256PrivateKey&) {
    return out << "P256PrivateKey(<secret>)";
}

Digest sha256(ByteView data) {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256Algorithm(), nullptr) !=
            1 ||
        length != digest.size()) {
        throw CryptoError("crypto: SHA-256 failed");
    }
    return digest;
}

namespace {

// A context keyed for HMAC-SHA256, or nothing when the library fails.
std::unique_ptr<EVP_MAC_CTX, MacCtxFree> keyedHmac(ByteView key) {
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmacAlgorithm()));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is legal HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char emptyKey[1] = {0};
    const unsigned char* keyData = key.empty() ? emptyKey : key.data();
    // A failed setup comes back as null for the callers to turn into CryptoError; the
    // HmacSha256Key constructor can only test it after its state is built.
    if (!ctx || EVP_MAC_init(ctx.get(), keyData, key.size(), params) != 1) return nullptr;
    return ctx;
}

// The MAC of data under a context keyed and (re)started by the caller.
Digest finishHmac(EVP_MAC_CTX* ctx, ByteView data) {
    Digest out{};
    std::size_t length = 0;
    // EVP_MAC_final ends the computation, so the context must go through EVP_MAC_init again before
    // it can produce another MAC.
    if (EVP_MAC_update(ctx, data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx, out.data(), &length, out.size()) != 1 || length != out.size()) {
        throw CryptoError("crypto: HMAC-SHA256 failed");
    }
    return out;
}

// Truncation keeps the leading 16 of the digest's 32 bytes.
std::array<uint8_t, 16> prefix16(const Digest& full) {
    std::array<uint8_t, 16> out{};
    std::memcpy(out.data(), full.data(), out.size());
    return out;
}

}  // namespace

// Builds and keys a fresh context for each call; HmacSha256Key avoids that cost when many messages
// share one key.
Digest hmacSha256(ByteView key, ByteView data) {
    const auto ctx = keyedHmac(key);
    if (!ctx) throw CryptoError("crypto: HMAC-SHA256 failed");
    return finishHmac(ctx.get(), data);
}

std::array<uint8_t, 16> hmacSha256Prefix16(ByteView key, ByteView data) {
    return prefix16(hmacSha256(key, data));
}

// The key bytes are kept beside the context because isKey compares against them, while mac needs
// only the context.
struct HmacSha256Key::State {
    SecretBytes key;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx;
};

HmacSha256Key::HmacSha256Key(ByteView key)
    : state(std::make_unique<State>(State{SecretBytes(key), keyedHmac(key)})) {
    if (!state->ctx) throw CryptoError("crypto: HMAC-SHA256 failed");
}

// EVP_MAC_CTX_dup copies the keyed context, so the two objects compute independently and the key
// setup is not repeated.
HmacSha256Key::HmacSha256Key(const HmacSha256Key& other)
    : state(std::make_unique<State>(State{
          other.state->key,
          std::unique_ptr<EVP_MAC_CTX, MacCtxFree>(EVP_MAC_CTX_dup(other.state->ctx.get()))})) {
    if (!state->ctx) throw CryptoError("crypto: HMAC-SHA256 failed");
}

HmacSha256Key& HmacSha256Key::operator=(const HmacSha256Key& other) {
    // The copy is completed before it is moved in, so when copying throws this object keeps its
    // old key.
    if (this != &other) *this = HmacSha256Key(other);
    return *this;
}

// Defaulted here, where State is a complete type. A moved-from object has no state: isKey answers
// false for it, but mac must not be called until it is assigned again.
HmacSha256Key::HmacSha256Key(HmacSha256Key&& other) noexcept = default;
HmacSha256Key& HmacSha256Key::operator=(HmacSha256Key&& other) noexcept = default;
HmacSha256Key::~HmacSha256Key() = default;

// Each call restarts and advances the context held in state, so two threads must not call this on
// one object at the same time.
Digest HmacSha256Key::mac(ByteView data) {
    // Starting again without a key keeps the key set up at construction.
    if (EVP_MAC_init(state->ctx.get(), nullptr, 0, nullptr) != 1)
        throw CryptoError("crypto: HMAC-SHA256 failed");
    return finishHmac(state->ctx.get(), data);
}

std::array<uint8_t, 16> HmacSha256Key::macPrefix16(ByteView data) {
    return prefix16(mac(data));
}

// Compares without showing through timing where the keys differ; a key of another length is
// refused at once.
bool HmacSha256Key::isKey(ByteView key) const {
    return state && constantTimeEqual(ByteView(state->key.data(), state->key.size()), key);
}

namespace {

// Serves both HKDF halves, with mode choosing extract or expand. Empty salt and info are left out
// of the parameter list, while an empty key is passed as a non-null pointer with length zero.
SecretBytes runHkdf(int mode, ByteView key, ByteView salt, ByteView info, std::size_t length) {
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdfAlgorithm()));
    if (!ctx) throw CryptoError("crypto: HKDF failed");
    static const unsigned char empty[1] = {0};
    // Six entries fit the fullest case: digest, mode, key, salt, info and the end marker. Another
    // parameter needs a larger array.
    OSSL_PARAM params[6];
    std::size_t n = 0;
    params[n++] =
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, key.empty() ? const_cast<unsigned char*>(empty) : mutableData(key),
        key.size());
    if (!salt.empty()) {
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size());
    }
    if (!info.empty()) {
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size());
    }
    params[n] = OSSL_PARAM_construct_end();
    SecretBytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        throw CryptoError("crypto: HKDF failed");
    }
    return out;
}

void checkExpandLength(std::size_t length) {
    // HKDF numbers its output blocks with one byte starting at 1, which allows 255 blocks of 32
    // bytes: 8160 passes and 8161 throws.
    if (length == 0 || length > 255 * 32) {
        throw std::invalid_argument("crypto: HKDF output length must be 1 ... 8160 bytes");
    }
}

}  // namespace

Digest hkdfExtract(ByteView salt, ByteView inputKeyMaterial) {
    // RFC 5869: an absent salt is HashLen zero bytes. HMAC pads short keys with zeros, so the
    // empty key gives the same result, but spelling it out keeps the rule visible.
    static const std::array<uint8_t, 32> zeroSalt{};
    ByteView effectiveSalt = salt.empty() ? ByteView(zeroSalt) : salt;
    const SecretBytes prk =
        runHkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, inputKeyMaterial, effectiveSalt, {}, 32);
    Digest out{};
    std::memcpy(out.data(), prk.data(), out.size());
    return out;
}

SecretBytes hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length) {
    checkExpandLength(length);
    return runHkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, pseudoRandomKey, {}, info, length);
}

SecretBytes hkdf(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
    // Checked before extraction, so a bad length throws before any secret has been derived;
    // hkdfExpand checks it again for its direct callers.
    checkExpandLength(length);
    Digest prk = hkdfExtract(salt, inputKeyMaterial);
    SecretBytes out;
    try {
        out = hkdfExpand(prk, info, length);
    } catch (...) {
        // prk is a plain array that does not clear itself, so it is wiped here on failure and
        // again below on success.
        wipeSecret(prk);
        throw;
    }
    wipeSecret(prk);
    return out;
}

SymmetricKey hkdfKey(ByteView inputKeyMaterial, ByteView salt, ByteView info) {
    // Asks for exactly byteCount bytes, so the copy below fills the whole key.
    const SecretBytes bytes = hkdf(inputKeyMaterial, salt, info, SymmetricKey::byteCount);
    SymmetricKey key;
    std::memcpy(key.bytes.data(), bytes.data(), key.bytes.size());
    return key;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    // Only the contents are protected: unequal lengths return at once, so the time can reveal a
    // length mismatch.
    if (a.size() != b.size()) return false;
    // Accumulate every difference and test once, so the time does not tell where they differ.
    volatile uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A difference stays recorded whatever follows: 0x12 against 0x13 sets the lowest bit, and
        // later equal bytes only OR in zero. volatile keeps the compiler from turning the loop
        // into one with an early exit.
        difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    }
    return difference == 0;
}

void randomBytes(std::span<uint8_t> out) {
    if (out.empty()) return;
    std::size_t done = 0;
    // A request of 2.5 GiB is filled in pieces of 1 GiB, 1 GiB and 0.5 GiB, each of which fits in
    // an int.
    while (done < out.size()) {
        // RAND_bytes takes an int count; fill large requests in pieces.
        std::size_t piece = std::min<std::size_t>(out.size() - done, 1u << 30);
        // There is no return value to report failure, and a caller that went on with unfilled
        // bytes would use predictable keys or nonces, so the process ends.
        if (RAND_bytes(out.data() + done, static_cast<int>(piece)) != 1) {
            std::fputs("vellox: the system random generator failed; stopping\n", stderr);
            std::abort();
        }
        done += piece;
    }
}

std::vector<uint8_t> randomBytes(std::size_t count) {
    std::vector<uint8_t> out(count);
    randomBytes(out);
    return out;
}

bool isValidP256PublicKey(ByteView x963) {
    return importPublicKey(x963) != nullptr;
}

// False stands for a bad public key, a malformed signature, a library failure and a real mismatch
// alike. The message is passed unhashed, since SHA-256 is applied inside.
bool verifyP256Signature(ByteView publicKeyX963, ByteView derSignature, ByteView message) {
    Pkey key = importPublicKey(publicKeyX963);
    if (!key || derSignature.empty()) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(),
                                        nullptr) != 1) {
        return false;
    }
    // OpenSSL refuses signatures that are not strict DER (it re-encodes and compares).
    return EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(), message.data(),
                            message.size()) == 1;
}

namespace {

// The first common name of a distinguished name in UTF-8, empty when there is none.
std::string commonName(const X509_NAME* name) {
    if (!name) return {};
    // Searching from -1 includes entry 0; starting from 0 would skip it.
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return {};
    // Built from the reported length rather than up to a terminator, so a zero byte inside the
    // name is kept. On a negative length above there is no buffer to free.
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return out;
}

std::optional<int64_t> unixSeconds(const ASN1_TIME* time) {
    std::tm parts{};
    // The null test matters because ASN1_TIME_to_tm takes a null time to mean the current time.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
    // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
    return static_cast<int64_t>(timegm(&parts));
}

}  // namespace

// Extracts fields without judging them: the validity dates are not compared with the clock and no
// issuer chain is followed.
std::optional<CertificateSummary> readCertificate(ByteView der) {
    if (der.empty()) return std::nullopt;
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_X509 moves cursor past what it consumed, so a certificate followed by extra bytes is
    // refused.
    if (!certificate || cursor != der.data() + der.size()) return std::nullopt;

    CertificateSummary summary;
    // The encoding counts versions from zero: a stored 2 is reported as 3.
    summary.version = static_cast<int>(X509_get_version(certificate.get())) + 1;
    std::unique_ptr<BIGNUM, BnFree> serial(
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    if (!serial || BN_is_negative(serial.get())) return std::nullopt;
    // The serial becomes big-endian bytes without leading zeros: 511 gives 0x01 0xff. Zero needs
    // no bytes, so its serial is empty.
    summary.serial.resize(static_cast<std::size_t>(BN_num_bytes(serial.get())));
    BN_bn2bin(serial.get(), summary.serial.data());
    summary.subjectCommonName = commonName(X509_get_subject_name(certificate.get()));
    summary.issuerCommonName = commonName(X509_get_issuer_name(certificate.get()));
    auto notBefore = unixSeconds(X509_get0_notBefore(certificate.get()));
    auto notAfter = unixSeconds(X509_get0_notAfter(certificate.get()));
    if (!notBefore || !notAfter) return std::nullopt;
    summary.notBefore = *notBefore;
    summary.notAfter = *notAfter;

    // get0 lends the key that the certificate owns, so it is not freed here and must not be used
    // after the certificate is gone.
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    // A certificate with another kind of key still yields a summary; publicKey and selfSigned then
    // keep their initial values.
    if (key && isP256(key)) {
        P256PublicKey point{};
        std::size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                            point.size(), &length) == 1 &&
            length == point.size() && isValidP256PublicKey(point)) {
            summary.publicKey = point;
            // Tests the signature with the certificate's own key; subject and issuer names play no
            // part in the answer.
            summary.selfSigned = X509_verify(certificate.get(), key) == 1;
        }
    }
    return summary;
}

P256PrivateKey P256PrivateKey::generate() {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveName);
    if (!raw) throw CryptoError("crypto: P-256 key generation failed");
    auto handle = std::make_shared<Handle>();
    // The handle takes over the new key and frees it with its last holder.
    handle->key = raw;
    return P256PrivateKey(std::move(handle));
}

std::optional<P256PrivateKey> P256PrivateKey::fromPKCS8(ByteView der) {
    if (der.empty()) return std::nullopt;
    const unsigned char* cursor = der.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    // Bytes left over after the structure make the input invalid, as in readCertificate.
    if (!info || cursor != der.data() + der.size()) return std::nullopt;
    Pkey key(EVP_PKCS82PKEY(info.get()));
    if (!key || !isP256(key.get())) return std::nullopt;
    // The scalar is in range and, when the encoding carries a public key, it belongs to it.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return std::nullopt;
    auto handle = std::make_shared<Handle>();
    // release gives the reference to the handle; with get, both key and handle would free it.
    handle->key = key.release();
    return P256PrivateKey(std::move(handle));
}

std::optional<P256PrivateKey> P256PrivateKey::fromScalar(ByteView scalar) {
    // The lengths inside the prefix below are fixed for a 32-byte scalar, so a shorter one must
    // arrive already padded with leading zeros.
    if (scalar.size() != 32) return std::nullopt;
    // PrivateKeyInfo { version 0, id-ecPublicKey with prime256v1, ECPrivateKey { 1, scalar } };
    // the reader computes the public point.
    static constexpr uint8_t prefix[] = {
        0x30, 0x41, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
        0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03,
        0x01, 0x07, 0x04, 0x27, 0x30, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20,
    };
    // 35 prefix bytes and 32 scalar bytes make 67 in all.
    std::array<uint8_t, sizeof prefix + 32> der{};
    std::memcpy(der.data(), prefix, sizeof prefix);
    std::memcpy(der.data() + sizeof prefix, scalar.data(), 32);
    // The range check is left to fromPKCS8, so a scalar of zero or one not below the group order
    // gives nothing.
    auto key = fromPKCS8(der);
    // der holds a copy of the private scalar, so it is cleared before returning, whether or not
    // the import worked.
    OPENSSL_cleanse(der.data(), der.size());
    return key;
}

SecretBytes P256PrivateKey::pkcs8() const {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(EVP_PKEY2PKCS8(handle->key));
    if (!info) throw CryptoError("crypto: PKCS#8 encoding failed");
    // A null der makes the encoder allocate the buffer itself, and this function must then free
    // it.
    unsigned char* der = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    if (length <= 0 || !der) throw CryptoError("crypto: PKCS#8 encoding failed");
    SecretBytes out(ByteView(der, static_cast<std::size_t>(length)));
    // The buffer holds the private key in the clear, so it is zeroed as it is freed, after its
    // bytes were copied to out.
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return out;
}

P256PublicKey P256PrivateKey::publicKey() const {
    P256PublicKey out{};
    std::size_t length = 0;
    // The size and the leading 0x04 are checked so that the result has the uncompressed form
    // importPublicKey accepts.
    if (EVP_PKEY_get_octet_string_param(handle->key, OSSL_PKEY_PARAM_PUB_KEY, out.data(),
                                        out.size(), &length) != 1 ||
        length != out.size() || out[0] != 0x04) {
        throw CryptoError("crypto: P-256 public key export failed");
    }
    return out;
}

// Returns the raw ECDH secret, the shared point's x coordinate, with no hashing or key derivation
// applied. An invalid peer key gives nothing.
std::optional<SecretBytes> P256PrivateKey::agree(ByteView peerPublicKeyX963) const {
    Pkey peer = importPublicKey(peerPublicKeyX963);
    if (!peer) return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, handle->key, nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1) {
        return std::nullopt;
    }
    SecretBytes secret(sizeof(Digest));
    // length goes in as the buffer's capacity and comes back as the bytes written; anything but
    // the full 32 is treated as failure.
    std::size_t length = secret.size();
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
        return std::nullopt;
    }
    return secret;
}

std::optional<std::vector<uint8_t>> P256PrivateKey::sign(ByteView message) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, handle->key,
                                      nullptr) != 1) {
        return std::nullopt;
    }
    // A DER signature for P-256 varies in length and takes at most 72 bytes: 2 for the outer
    // header and 2 + 33 for each of two integers. The buffer is cut to the real length afterwards.
    std::vector<uint8_t> signature(80);
    std::size_t length = signature.size();
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    signature.resize(length);
    return signature;
}

// Returns the ciphertext, as long as the plaintext, followed by the tag. The nonce is not
// included, so the opener must get it separately, and a nonce must never be used twice with the
// same key.
std::vector<uint8_t> aesGcmSeal(const SymmetricKey& key, ByteView nonce, ByteView plaintext,
                                ByteView associatedData) {
    if (nonce.size() != aesGcmNonceBytes) {
        throw std::invalid_argument("crypto: an AES-GCM nonce is 12 bytes");
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> out(plaintext.size() + aesGcmTagBytes);
    int length = 0;
    int total = 0;
    // The order is fixed by GCM: key and nonce, then associated data, then text. Associated data
    // goes in with a null output because it only affects the tag.
    bool ok =
        ctx &&
        EVP_EncryptInit_ex2(ctx.get(), aesGcmAlgorithm(), key.bytes.data(), nonce.data(),
                            nullptr) == 1 &&
        (associatedData.empty() ||
         EVP_EncryptUpdate(ctx.get(), nullptr, &length, associatedData.data(),
                           static_cast<int>(associatedData.size())) == 1) &&
        (plaintext.empty() || EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(),
                                                static_cast<int>(plaintext.size())) == 1);
    if (ok) {
        // After associated data alone, length holds that data's size. With 20 such bytes and no
        // plaintext, using it would move the final call 20 bytes into a buffer that holds only the
        // tag.
        total = plaintext.empty() ? 0 : length;
        // The tag can be read only after the final call, and it is written straight behind the
        // ciphertext.
        ok = EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &length) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, aesGcmTagBytes,
                                 out.data() + plaintext.size()) == 1;
    }
    if (!ok) throw CryptoError("crypto: AES-256-GCM sealing failed");
    return out;
}

// Reverses aesGcmSeal. A wrong key, nonce or associated data and altered bytes all give the same
// empty result, while an authentic empty message gives an empty vector.
std::optional<std::vector<uint8_t>> aesGcmOpen(const SymmetricKey& key, ByteView nonce,
                                               ByteView sealed, ByteView associatedData) {
    // The size test comes before the subtraction below, which would otherwise wrap around for
    // input shorter than a tag.
    if (nonce.size() != aesGcmNonceBytes || sealed.size() < aesGcmTagBytes) return std::nullopt;
    std::size_t textLength = sealed.size() - aesGcmTagBytes;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> out(textLength);
    int length = 0;
    uint8_t tag[aesGcmTagBytes];
    std::memcpy(tag, sealed.data() + textLength, aesGcmTagBytes);
    // The expected tag must be set before EVP_DecryptFinal_ex, the step that compares it; until
    // that succeeds, the text in out is unauthenticated.
    bool ok =
        ctx &&
        EVP_DecryptInit_ex2(ctx.get(), aesGcmAlgorithm(), key.bytes.data(), nonce.data(),
                            nullptr) == 1 &&
        (associatedData.empty() ||
         EVP_DecryptUpdate(ctx.get(), nullptr, &length, associatedData.data(),
                           static_cast<int>(associatedData.size())) == 1) &&
        (textLength == 0 || EVP_DecryptUpdate(ctx.get(), out.data(), &length, sealed.data(),
                                              static_cast<int>(textLength)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, aesGcmTagBytes, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out.data() + (textLength == 0 ? 0 : length), &length) == 1;
    if (!ok) {
        // Decryption has already written text to out by the time the tag is compared, so a
        // rejected message is cleared rather than left in freed memory.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace vellox::platform::crypto
