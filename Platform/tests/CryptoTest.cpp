/*
 * Checks the crypto functions against published vectors where the output is fixed, and by round
 * trips where keys are random. Small helpers bring digests, keys and literals to one byte-vector
 * type so they can be compared directly. Many tests show a good input accepted and then change one
 * thing and expect a refusal. Bad keys, signatures and sealed data give false or an empty result,
 * while an impossible output or nonce length throws std::invalid_argument.
 */
#include "Platform/Crypto.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace vellox::platform::crypto;

namespace {

// Reads two digits per byte, so "0bff" gives 0x0b and 0xff. Writing the bound as i + 1 avoids
// unsigned wrap-around on empty text and drops an odd last digit.
std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> repeated(uint8_t value, std::size_t count) {
    return std::vector<uint8_t>(count, value);
}

// The cast wraps past 0xff. The longest run used here, counting(0xb0, 80), ends exactly on 0xff.
std::vector<uint8_t> counting(uint8_t first, std::size_t count) {
    std::vector<uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(first + i);
    return out;
}

template <typename Container> std::vector<uint8_t> vec(const Container& c) {
    return {c.begin(), c.end()};
}

}  // namespace

TEST(Crypto, Sha256KnownAnswers) {
    EXPECT_EQ(vec(sha256({})),
              hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(vec(sha256(bytes("abc"))),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// RFC 4231, test cases 1 to 7 (case 5 is the 128-bit truncation).
TEST(Crypto, HmacSha256Rfc4231) {
    struct Case {
        std::vector<uint8_t> key;
        std::vector<uint8_t> data;
        const char* mac;
    };
    const std::string longKeyText =
        "This is a test using a larger than block-size key and a larger than block-size data. "
        "The key needs to be hashed before being used by the HMAC algorithm.";
    // The 131-byte keys are longer than SHA-256's 64-byte block, so HMAC has to hash them first;
    // the shorter ones are used as they are.
    const Case cases[] = {
        {repeated(0x0b, 20), bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {counting(0x01, 25), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {repeated(0xaa, 131), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {repeated(0xaa, 131), bytes(longKeyText),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vec(hmacSha256(c.key, c.data)), hex(c.mac));
        // A key made ready once gives the same MAC message after message, and so does a copy.
        HmacSha256Key kept(c.key);
        EXPECT_TRUE(kept.isKey(c.key));
        // An unrelated message goes first, so state left over from one mac call would spoil the
        // next check.
        EXPECT_EQ(vec(kept.mac(bytes("another message first"))),
                  vec(hmacSha256(c.key, bytes("another message first"))));
        EXPECT_EQ(vec(kept.mac(c.data)), hex(c.mac));
        HmacSha256Key copy = kept;
        EXPECT_EQ(vec(copy.mac(c.data)), hex(c.mac));
        // Asked again after the copy was used, which would give a wrong MAC if the two shared
        // running state.
        EXPECT_EQ(vec(kept.mac(c.data)), hex(c.mac));
    }
    HmacSha256Key jefe(bytes("Jefe"));
    // One wrong key has the right length and a different last byte, the other begins with the
    // right key and is longer, so both contents and length must count.
    EXPECT_FALSE(jefe.isKey(bytes("Jeff")));
    EXPECT_FALSE(jefe.isKey(bytes("Jefe!")));
    // The move hands the key over: the source no longer matches even its old key, while the new
    // owner still gives the known MAC.
    HmacSha256Key moved = std::move(jefe);
    EXPECT_FALSE(jefe.isKey(bytes("Jefe")));  // NOLINT(bugprone-use-after-move): moved from
    EXPECT_EQ(vec(moved.mac(bytes("what do ya want for nothing?"))),
              hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    // Expects just the first 16 of the MAC's 32 bytes.
    EXPECT_EQ(vec(hmacSha256Prefix16(repeated(0x0c, 20), bytes("Test With Truncation"))),
              hex("a3b6167473100ee06e0c796c2955552b"));
}

// RFC 5869, test cases 1 to 3.
TEST(Crypto, HkdfRfc5869) {
    struct Case {
        std::vector<uint8_t> ikm, salt, info;
        std::size_t length;
        const char* prk;
        const char* okm;
    };
    // Neither length is a multiple of the 32-byte hash, so the last block must be cut: 42 is 32 +
    // 10 and 82 is 64 + 18. The last case leaves salt and info empty.
    const Case cases[] = {
        {repeated(0x0b, 22), counting(0x00, 13), counting(0xf0, 10), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
         "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {repeated(0x0b, 22),
         {},
         {},
         42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        // The two steps are checked before the combined call, so a mismatch shows which one is
        // wrong. Mind the argument order: hkdfExtract takes the salt first, hkdf the input key.
        Digest prk = hkdfExtract(c.salt, c.ikm);
        EXPECT_EQ(vec(prk), hex(c.prk));
        EXPECT_EQ(hkdfExpand(prk, c.info, c.length), hex(c.okm));
        EXPECT_EQ(hkdf(c.ikm, c.salt, c.info, c.length), hex(c.okm));
    }
    SymmetricKey key = hkdfKey(cases[0].ikm, cases[0].salt, cases[0].info);
    auto okm = hex(cases[0].okm);
    // Output blocks are made in order, so a 32-byte key equals the first 32 bytes of the 42-byte
    // result.
    EXPECT_EQ(vec(key.bytes), std::vector<uint8_t>(okm.begin(), okm.begin() + 32));
    EXPECT_THROW(hkdfExpand(key.bytes, {}, 0), std::invalid_argument);
    // HKDF numbers its blocks with one byte, so 255 * 32 = 8160 bytes is the most it can give and
    // 8161 is refused.
    EXPECT_THROW(hkdfExpand(key.bytes, {}, 255 * 32 + 1), std::invalid_argument);
}

TEST(Crypto, ConstantTimeEqual) {
    EXPECT_TRUE(constantTimeEqual(bytes("abc"), bytes("abc")));
    EXPECT_TRUE(constantTimeEqual({}, {}));
    EXPECT_FALSE(constantTimeEqual(bytes("abc"), bytes("abd")));
    EXPECT_FALSE(constantTimeEqual(bytes("abc"), bytes("ab")));
    SymmetricKey a, b;
    // The difference sits in the last byte, so a comparison that stopped early would miss it.
    b.bytes[31] = 1;
    EXPECT_FALSE(a == b);
    b.bytes[31] = 0;
    EXPECT_TRUE(a == b);
}

TEST(Crypto, RandomBytesDiffer) {
    EXPECT_EQ(randomBytes(0).size(), 0u);
    auto first = randomBytes(32);
    auto second = randomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    // Two equal draws of 256 random bits are too unlikely to make this test fail by chance.
    EXPECT_NE(first, second);
}

// NIST CAVS ECC CDH primitive test, P-256, COUNT = 0.
TEST(Crypto, P256EcdhNistVector) {
    auto ours = P256PrivateKey::fromScalar(
        hex("7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534"));
    ASSERT_TRUE(ours);
    // An uncompressed point: the tag 04, then 32 bytes of x and 32 of y, 65 bytes in all.
    auto expectedPublic = hex("04"
                              "ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230"
                              "28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141");
    EXPECT_EQ(vec(ours->publicKey()), expectedPublic);
    auto peer = hex("04"
                    "700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
                    "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac");
    auto shared = ours->agree(peer);
    ASSERT_TRUE(shared);
    EXPECT_EQ(vec(*shared),
              hex("46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"));
}

TEST(Crypto, P256AgreementIsSymmetric) {
    auto a = P256PrivateKey::generate();
    auto b = P256PrivateKey::generate();
    auto ab = a.agree(b.publicKey());
    auto ba = b.agree(a.publicKey());
    ASSERT_TRUE(ab && ba);
    // Both sides reach the same point, since multiplying by the two private scalars gives the same
    // result in either order.
    EXPECT_EQ(*ab, *ba);
}

TEST(Crypto, P256PublicKeysMustLieOnTheCurve) {
    auto good = P256PrivateKey::generate().publicKey();
    EXPECT_TRUE(isValidP256PublicKey(good));

    auto offCurve = good;
    offCurve[64] ^= 0x01;  // y no longer matches x
    auto compressedTag = good;
    // The tag 02 announces a compressed point of 33 bytes, which does not fit these 65.
    compressedTag[0] = 0x02;
    std::vector<uint8_t> zero(65, 0);
    // The tag and length are right, but the point (0, 0) does not satisfy the curve equation.
    zero[0] = 0x04;
    std::vector<uint8_t> shortKey(good.begin(), good.end() - 1);
    for (const auto& bad : {vec(offCurve), vec(compressedTag), zero, shortKey}) {
        EXPECT_FALSE(isValidP256PublicKey(bad));
        // Agreement has to refuse the key by itself, without the caller checking it first.
        EXPECT_FALSE(P256PrivateKey::generate().agree(bad));
    }
}

TEST(Crypto, P256SignAndVerify) {
    auto key = P256PrivateKey::generate();
    auto message = bytes("transcript");
    auto signature = key.sign(message);
    ASSERT_TRUE(signature);
    // DER integers vary in length, so the size is a range. Two one-byte integers give 2 + 2 * 3 =
    // 8 bytes; two of 33 bytes, with a leading zero to stay positive, give 2 + 2 * 35 = 72.
    EXPECT_GE(signature->size(), 8u);
    EXPECT_LE(signature->size(), 72u);
    EXPECT_EQ((*signature)[0], 0x30);  // a DER SEQUENCE
    EXPECT_TRUE(verifyP256Signature(key.publicKey(), *signature, message));

    EXPECT_FALSE(verifyP256Signature(key.publicKey(), *signature, bytes("transcripT")));
    EXPECT_FALSE(verifyP256Signature(P256PrivateKey::generate().publicKey(), *signature, message));
    auto flipped = *signature;
    flipped.back() ^= 0x01;
    EXPECT_FALSE(verifyP256Signature(key.publicKey(), flipped, message));
    auto trailing = *signature;
    // The signature in front is still intact, so it is refused only if the verifier insists on
    // using up all the bytes.
    trailing.push_back(0);
    EXPECT_FALSE(verifyP256Signature(key.publicKey(), trailing, message));
    EXPECT_FALSE(verifyP256Signature(key.publicKey(), {}, message));
}

TEST(Crypto, P256Pkcs8RoundTripAndRefusals) {
    auto key = P256PrivateKey::generate();
    auto der = key.pkcs8();
    auto back = P256PrivateKey::fromPKCS8(der);
    ASSERT_TRUE(back);
    // A private scalar determines its public key, so equal public keys show the same key came
    // back.
    EXPECT_EQ(back->publicKey(), key.publicKey());

    EXPECT_FALSE(P256PrivateKey::fromPKCS8({}));
    EXPECT_FALSE(P256PrivateKey::fromPKCS8(std::vector<uint8_t>(der.begin(), der.end() - 1)));
    auto trailing = vec(der);
    trailing.push_back(0);
    EXPECT_FALSE(P256PrivateKey::fromPKCS8(trailing));
    EXPECT_FALSE(P256PrivateKey::fromScalar(std::vector<uint8_t>(32, 0)));  // zero is no key
    // Here the value would do and only the length is wrong, one byte short of 32.
    EXPECT_FALSE(P256PrivateKey::fromScalar(std::vector<uint8_t>(31, 1)));
}

TEST(Crypto, SecretsPrintAsPlaceholders) {
    auto key = P256PrivateKey::fromScalar(std::vector<uint8_t>(32, 0x11));
    ASSERT_TRUE(key);
    SymmetricKey symmetric;
    symmetric.bytes.fill(0x11);
    std::ostringstream out;
    out << *key << ' ' << symmetric;
    // Streaming a key prints its type and a placeholder, so a log line cannot carry its bytes.
    EXPECT_EQ(out.str(), "P256PrivateKey(<secret>) SymmetricKey(<secret>)");
}

// The GCM paper's test cases 13 and 14 (AES-256, zero key and nonce), then tampering.
TEST(Crypto, AesGcm) {
    SymmetricKey zeroKey;
    std::vector<uint8_t> nonce(12, 0);
    // With nothing to encrypt, the output is the 16-byte tag alone. The next case has 16 bytes of
    // ciphertext with the tag after them, 32 in all.
    EXPECT_EQ(aesGcmSeal(zeroKey, nonce, {}), hex("530f8afbc74536b9a963b4f1c4cb738b"));
    auto sealed = aesGcmSeal(zeroKey, nonce, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(sealed, hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
    EXPECT_EQ(aesGcmOpen(zeroKey, nonce, sealed), std::vector<uint8_t>(16, 0));

    SymmetricKey key = hkdfKey(bytes("secret"), bytes("salt"), bytes("video"));
    // This data is authenticated but not part of the output, so the opener must supply the same
    // bytes; a changed capital is enough to fail.
    auto aad = bytes("header");
    auto frame = aesGcmSeal(key, nonce, bytes("frame bytes"), aad);
    EXPECT_EQ(aesGcmOpen(key, nonce, frame, aad), bytes("frame bytes"));
    auto flipped = frame;
    flipped[0] ^= 0x80;
    EXPECT_FALSE(aesGcmOpen(key, nonce, flipped, aad));
    EXPECT_FALSE(aesGcmOpen(key, nonce, frame, bytes("Header")));
    EXPECT_FALSE(aesGcmOpen(zeroKey, nonce, frame, aad));
    // Fifteen bytes cannot even hold the tag, so this must be refused without reading past the
    // end.
    EXPECT_FALSE(aesGcmOpen(key, nonce, std::vector<uint8_t>(15, 0), aad));
    // The nonce must be 12 bytes long; the 8 given here are a caller's mistake and throw.
    EXPECT_THROW(aesGcmSeal(key, std::vector<uint8_t>(8, 0), {}), std::invalid_argument);
}
