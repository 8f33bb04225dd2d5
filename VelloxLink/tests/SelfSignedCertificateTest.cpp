/*
 * Checks the bytes of a self-signed P-256 certificate from the inside out. The small DER builders
 * are tested first, then the signed body from tbsCertificate at fixed offsets, then the outer
 * wrapper that assemble adds around body and signature. The later tests sign with real generated
 * keys and hand the result to crypto::readCertificate, so a second reader has to agree with the
 * hand-written expectations. Order matters there: the body must be complete before it is signed,
 * because the signature covers exactly those bytes.
 */
#include "VelloxLink/SelfSignedCertificate.h"
#include "Platform/Crypto.h"
#include "VelloxLink/LinkWireError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vellox::link;
namespace crypto = vellox::platform::crypto;
namespace cert = vellox::link::SelfSignedCertificate;

namespace {

using Bytes = std::vector<uint8_t>;

// An uncompressed P-256 point takes 65 octets: the marker 0x04, then two coordinates of 32 octets
// each. It serves the tests that look at layout and limits and need no matching private key.
Bytes validKey() {
    Bytes key(65, 0x11);
    key[0] = 0x04;
    return key;
}

Bytes filled(uint8_t value, std::size_t count) {
    return Bytes(count, value);
}

template <typename Container> Bytes vec(const Container& c) {
    return {c.begin(), c.end()};
}

// Turns the outcome into one string, so a table can list refusals and successes side by side: the
// name of the refused field, or "accepted" when nothing is thrown.
std::string refusal(const Bytes& serial, const std::string& name, const Bytes& key) {
    try {
        cert::tbsCertificate(serial, name, key);
    } catch (const LinkWireError& error) {
        EXPECT_EQ(error.kind(), LinkWireError::Case::invalidField);
        return error.field();
    }
    return "accepted";
}

// std::search returns the end iterator when the needle is missing, so any other position means it
// was found.
bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// A certificate made the way the link identity makes one: its own key signs it.
Bytes makeCertificate(const crypto::P256PrivateKey& key, const Bytes& serial,
                      const std::string& name) {
    const auto publicKey = key.publicKey();
    Bytes tbs = cert::tbsCertificate(serial, name, publicKey);
    auto signature = key.sign(tbs);
    EXPECT_TRUE(signature);
    return cert::assemble(tbs, *signature);
}

}  // namespace

// Lengths up to 127 fit in one octet. From 128 on, the first octet is 0x80 plus the number of
// length octets that follow, high octet first: 300 is 0x012C, so it becomes 82 01 2C. The cases
// sit on both sides of each step.
TEST(SelfSignedCertificate, DerLength) {
    const struct {
        std::size_t length;
        Bytes octets;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {300, {0x82, 0x01, 0x2C}},
        {65535, {0x82, 0xFF, 0xFF}},
        {65536, {0x83, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cert::derLength(c.length), c.octets) << c.length;
}

// A DER integer is signed, so a value whose top bit is set needs a 0x00 in front, and other
// leading zeros must go. 00 80 01 keeps one zero, 00 00 01 02 loses both, and an empty input is
// written as the number zero.
TEST(SelfSignedCertificate, IntegerStaysPositiveAndMinimal) {
    Bytes twentyHigh = filled(0xFF, 20);
    // 21 is the 20 value octets plus the sign octet.
    Bytes expectedHigh = {0x02, 21, 0x00};
    expectedHigh.insert(expectedHigh.end(), twentyHigh.begin(), twentyHigh.end());
    const struct {
        Bytes input;
        Bytes der;
    } cases[] = {
        {{}, {0x02, 0x01, 0x00}},
        {{0x00, 0x00, 0x00}, {0x02, 0x01, 0x00}},
        {{0x7F}, {0x02, 0x01, 0x7F}},
        {{0x80}, {0x02, 0x02, 0x00, 0x80}},
        {{0x00, 0x00, 0x01, 0x02}, {0x02, 0x02, 0x01, 0x02}},
        {{0x00, 0x80, 0x01}, {0x02, 0x03, 0x00, 0x80, 0x01}},
        {twentyHigh, expectedHigh},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cert::integer(c.input), c.der);
}

TEST(SelfSignedCertificate, ElementConcatenatesChildrenInOrder) {
    EXPECT_EQ(cert::element(0x30, {}), (Bytes{0x30, 0x00}));
    EXPECT_EQ(cert::element(0x31, {Bytes{0x01}, Bytes{0x02, 0x03}}),
              (Bytes{0x31, 0x03, 0x01, 0x02, 0x03}));
    // 200 octets of content need the long form, 0x81 0xC8, so the header grows to three octets and
    // the total is 203.
    Bytes big = cert::element(0x30, {filled(0xAB, 100), filled(0xCD, 100)});
    ASSERT_EQ(big.size(), 203u);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 3), (Bytes{0x30, 0x81, 0xC8}));
    EXPECT_EQ(big[3], 0xAB);
    EXPECT_EQ(big.back(), 0xCD);
}

// With a 20-octet serial whose top bit is set and a 64-byte name, the parts add up to 5 + 23 + 12
// + 77 + 32 + 77 + 91 = 317 octets, 0x013D, behind a 4-octet header. The fixed offsets below
// follow from that sum: the algorithm starts at 4 + 5 + 23 = 32.
TEST(SelfSignedCertificate, LargestTbsCertificateLayout) {
    Bytes serial = filled(0x9C, 20);
    std::string name(64, 'n');
    Bytes tbs = cert::tbsCertificate(serial, name, validKey());

    ASSERT_EQ(tbs.size(), 4u + 317u);
    EXPECT_EQ(Bytes(tbs.begin(), tbs.begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x3D}));
    // Version 3, then the serial with its sign octet.
    EXPECT_EQ(Bytes(tbs.begin() + 4, tbs.begin() + 12),
              (Bytes{0xA0, 0x03, 0x02, 0x01, 0x02, 0x02, 21, 0x00}));
    const Bytes algorithm = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                             0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
    EXPECT_EQ(Bytes(tbs.begin() + 32, tbs.begin() + 44), algorithm);
    // 0x1E is 30: two times of 13 characters, each with a 2-octet header. These times carry two
    // year digits, and X.509 reads 00 to 49 as 20xx, so 49 is 2049.
    Bytes validity = {0x30, 0x1E, 0x17, 0x0D};
    for (char c : std::string("260101000000Z"))
        validity.push_back(static_cast<uint8_t>(c));
    validity.insert(validity.end(), {0x17, 0x0D});
    for (char c : std::string("491231235959Z"))
        validity.push_back(static_cast<uint8_t>(c));
    EXPECT_TRUE(contains(tbs, validity));
    // Issuer and subject: the same 77-byte name, twice.
    Bytes nameDer = {0x30, 75, 0x31, 73, 0x30, 71, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 64};
    // The nested lengths count outwards: 5 octets of attribute type plus 2 + 64 of text give 71,
    // then 73, then 75.
    nameDer.insert(nameDer.end(), name.begin(), name.end());
    EXPECT_EQ(Bytes(tbs.begin() + 44, tbs.begin() + 121), nameDer);
    EXPECT_EQ(Bytes(tbs.begin() + 153, tbs.begin() + 230), nameDer);
    Bytes keyInfo = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                     0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
    const Bytes key = validKey();
    // The 0x42 before the zero octet is 66: that octet of unused bits plus the 65 of the point.
    // With the 26 octets of prefix the whole element is 91.
    keyInfo.insert(keyInfo.end(), key.begin(), key.end());
    ASSERT_EQ(keyInfo.size(), 91u);
    EXPECT_EQ(Bytes(tbs.end() - 91, tbs.end()), keyInfo);
}

// Rows with several faults pin the order: key, then serial, then name. The key rows each break one
// thing, either the length (64 or 66 octets with the right marker) or the marker at the right
// length. Serials pass from 1 to 20 octets, a lone zero included.
TEST(SelfSignedCertificate, RefusalsInOrder) {
    Bytes shortKey = filled(0x04, 64);
    Bytes compressed2 = validKey();
    compressed2[0] = 0x02;
    Bytes compressed3 = validKey();
    compressed3[0] = 0x03;
    const Bytes good = {0x01};
    const struct {
        Bytes serial;
        std::string name;
        Bytes key;
        std::string field;
    } cases[] = {
        {{}, "", shortKey, "publicKey"},  // the key is checked first
        {good, "Mac", compressed2, "publicKey"},
        {good, "Mac", compressed3, "publicKey"},
        {good, "Mac", filled(0x04, 66), "publicKey"},
        {{}, "", validKey(), "serial"},
        {filled(0x01, 21), "Mac", validKey(), "serial"},
        {good, "", validKey(), "commonName"},
        {good, "\x07\t\r\n\u200B", validKey(), "commonName"},  // only refused characters
        {filled(0x01, 20), "Mac", validKey(), "accepted"},
        {{0x00}, "Mac", validKey(), "accepted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.serial, c.name, c.key), c.field) << c.field;
}

// A signature may have 1 to 80 octets. The filler of 0x30 is no real signature and still passes at
// 80, so assemble does not check what the octets mean.
TEST(SelfSignedCertificate, SignatureLimits) {
    Bytes tbs = cert::tbsCertificate(Bytes{0x01}, "Mac", validKey());
    EXPECT_THROW(cert::assemble(tbs, {}), LinkWireError);
    try {
        cert::assemble(tbs, filled(0x30, 81));
        FAIL();
    } catch (const LinkWireError& error) {
        EXPECT_EQ(error, LinkWireError::invalidField("signature"));
    }
    Bytes certificate = cert::assemble(tbs, filled(0x30, 80));
    // SEQUENCE { tbs, algorithm, BIT STRING 0x00 + 80 bytes }
    const std::size_t content = tbs.size() + 12 + 2 + 1 + 80;
    ASSERT_EQ(certificate.size(), 4u + content);
    // The body here is 178 octets, so content is 178 + 95 = 273, 0x0111, and the header reads 30
    // 82 01 11.
    EXPECT_EQ(
        Bytes(certificate.begin(), certificate.begin() + 4),
        (Bytes{0x30, 0x82, static_cast<uint8_t>(content >> 8), static_cast<uint8_t>(content)}));
    EXPECT_TRUE(std::equal(tbs.begin(), tbs.end(), certificate.begin() + 4));
    // 81 counts the 80 signature octets and the octet of unused bits before them.
    EXPECT_EQ(Bytes(certificate.end() - 83, certificate.end() - 80), (Bytes{0x03, 81, 0x00}));
}

TEST(SelfSignedCertificate, OpenSslReadsAndVerifiesIt) {
    const auto key = crypto::P256PrivateKey::generate();
    Bytes serial = filled(0xE1, 16);
    serial[0] = 0x00;  // leading zero octets are not part of the value
    Bytes certificate = makeCertificate(key, serial, "Studio Mac");

    auto summary = crypto::readCertificate(certificate);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->version, 3);
    // The 15 octets left start with 0xE1, so the DER form gets a sign octet; the reader gives back
    // the value without it.
    EXPECT_EQ(summary->serial, Bytes(serial.begin() + 1, serial.end()));
    EXPECT_EQ(summary->subjectCommonName, "Studio Mac");
    EXPECT_EQ(summary->issuerCommonName, "Studio Mac");
    EXPECT_EQ(summary->notBefore, 1767225600);  // 2026-01-01 00:00:00 UTC
    EXPECT_EQ(summary->notAfter, 2524607999);   // 2049-12-31 23:59:59 UTC
    ASSERT_TRUE(summary->publicKey);
    EXPECT_EQ(*summary->publicKey, key.publicKey());
    EXPECT_TRUE(summary->selfSigned);
}

TEST(SelfSignedCertificate, ForeignOrBrokenSignatureDoesNotVerify) {
    const auto key = crypto::P256PrivateKey::generate();
    const auto other = crypto::P256PrivateKey::generate();
    Bytes tbs = cert::tbsCertificate(Bytes{0x42}, "Mac", key.publicKey());
    // The body names the public key of one pair but is signed with the other, so it still parses
    // and just fails the check against its own key.
    auto foreign = other.sign(tbs);
    ASSERT_TRUE(foreign);
    auto summary = crypto::readCertificate(cert::assemble(tbs, *foreign));
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->selfSigned);

    Bytes certificate = makeCertificate(key, {0x42}, "Mac");
    Bytes altered = certificate;
    altered[altered.size() - 100] ^= 0x01;  // inside the public key
    auto tampered = crypto::readCertificate(altered);
    // The flipped bit can make the key unreadable or merely wrong, so both a refused certificate
    // and one that does not verify are right here.
    EXPECT_TRUE(!tampered || !tampered->selfSigned);

    Bytes trailing = certificate;
    trailing.push_back(0x00);
    // The input must be exactly one certificate: one octet too many, one too few, or none at all
    // is refused.
    EXPECT_FALSE(crypto::readCertificate(trailing));
    EXPECT_FALSE(crypto::readCertificate(Bytes(certificate.begin(), certificate.end() - 1)));
    EXPECT_FALSE(crypto::readCertificate({}));
}

// The name is cleaned, then cut to 64 bytes without splitting a character. é takes two bytes in
// UTF-8: after 62 letters it ends at 64 and stays, after 63 it would end at 65 and is dropped
// whole.
TEST(SelfSignedCertificate, CommonNameIsCleanedAndCut) {
    const auto key = crypto::P256PrivateKey::generate();
    const struct {
        std::string given;
        std::string kept;
    } cases[] = {
        {std::string(65, 'a'), std::string(64, 'a')},
        {std::string(63, 'b') + "\u00E9", std::string(63, 'b')},  // é would pass 64 bytes
        {std::string(62, 'c') + "\u00E9", std::string(62, 'c') + "\u00E9"},
        {"Studio\x07 Mac\u200B", "Studio Mac"},
        {"Mac \u2014 \U0001F58C", "Mac \u2014 \U0001F58C"},
    };
    for (const auto& c : cases) {
        auto summary = crypto::readCertificate(makeCertificate(key, {0x01}, c.given));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->subjectCommonName, c.kept);
        // The signature holds because tbsCertificate shortens the name before the body is signed.
        EXPECT_TRUE(summary->selfSigned);
    }
}
