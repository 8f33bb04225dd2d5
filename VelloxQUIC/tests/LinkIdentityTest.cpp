/*
 * Exercises a stored link identity, which is a P-256 key and its self-signed certificate kept
 * under a label in a secret store. The fixture tests use real files in a folder of their own, and
 * scope() opens a new store on each call, so what a second load sees must have come from disk. The
 * tests after them arm failures in an in-memory store and check which typed error comes out, then
 * cover error text, serials and fingerprints. Certificates with foreign keys come from helpers
 * that cut the key info out of a normal certificate and sign the result again.
 */
#include "VelloxQUIC/LinkIdentityStore.h"

#include "Platform/MemorySecretStore.h"
#include "PlatformLinux/FileSecretStore.h"
#include "VelloxLink/SelfSignedCertificate.h"
#include "VelloxQUIC/LinkKeychain.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace vellox::quic;
using vellox::link::PeerFingerprint;
using vellox::platform::FileSecretStore;
using vellox::platform::MemorySecretStore;
namespace crypto = vellox::platform::crypto;
namespace cert = vellox::link::SelfSignedCertificate;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* label = "com.merrowfeld.vellox.link.companion-identity";
// A second identity in the same folder lets a test show that replacing one label's items leaves
// the other's alone.
constexpr const char* otherLabel = "com.merrowfeld.vellox.link.mac-identity";

// Takes two digits at a time, so a last odd digit is dropped: "0203A" gives the bytes 02 and 03.
// Pass plain hex literals without spaces or prefixes.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// A certificate like ours but whose subject key info is replaced: an RSA or P-384 key.
Bytes certificateWithKeyInfo(const Bytes& keyInfo) {
    auto key = crypto::P256PrivateKey::generate();
    const auto publicKey = key.publicKey();
    const Bytes serial{0x01};
    const auto tbs = cert::tbsCertificate(serial, "Foreign", publicKey);
    // Our key info is the last 91 bytes of the body (no extensions follow it).
    const std::size_t headerBytes = tbs[1] < 0x80 ? 2 : 2 + (tbs[1] & 0x7F);
    // Leaves out both the outer DER header and the old key info. The header is 2 bytes with a
    // short length; with a long one the low bits of the second byte count the length bytes, so
    // 0x81 gives 2 + 1 = 3.
    Bytes body(tbs.begin() + static_cast<std::ptrdiff_t>(headerBytes), tbs.end() - 91);
    body.insert(body.end(), keyInfo.begin(), keyInfo.end());
    // The new key info has another size than the 91 bytes it replaces, so the outer sequence is
    // built afresh to get a correct length.
    const auto foreignTbs = cert::element(0x30, {body});
    // The signature is made by the P-256 key generated above, not by the foreign key now in the
    // body. The result is good for parsing, but its signature does not match the key it carries.
    return cert::assemble(foreignTbs, *key.sign(foreignTbs));
}

Bytes p384Certificate() {
    // The generator of P-384: a valid point on that curve.
    const Bytes point = fromHex(
        "04AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E"
        "3872760AB73617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E81"
        "9D7A431D7C90EA0E5F");
    const Bytes algorithm = fromHex("301006072A8648CE3D020106052B81040022");
    // The content of a DER bit string starts with the number of unused bits in its last byte,
    // which is zero because the key is whole bytes.
    const auto bits = cert::element(0x03, {Bytes{0x00}, point});
    return certificateWithKeyInfo(cert::element(0x30, {algorithm, bits}));
}

Bytes rsaCertificate() {
    // The value is filler with the shape of a 512-bit modulus: 64 bytes of 0xC5 behind a zero
    // byte. 0xC5 has its top bit set, so without the zero the DER integer would read as negative.
    Bytes modulus(65, 0xC5);
    modulus[0] = 0x00;
    const auto rsaKey =
        cert::element(0x30, {cert::element(0x02, {modulus}), fromHex("0203010001")});
    const Bytes algorithm = fromHex("300D06092A864886F70D0101010500");
    const auto bits = cert::element(0x03, {Bytes{0x00}, rsaKey});
    return certificateWithKeyInfo(cert::element(0x30, {algorithm, bits}));
}

// Runs the call and hands back a copy of the error it threw, so a test can compare its kind,
// status and text. Exceptions of other types pass through to the test.
template <typename F> LinkIdentityError identityErrorOf(F&& f) {
    try {
        f();
    } catch (const LinkIdentityError& error) {
        return error;
    }
    // The failure has to be recorded here, because the value returned below is only a filler and
    // would compare equal in a test that expects unsupportedPeerKey.
    ADD_FAILURE() << "no LinkIdentityError";
    return LinkIdentityError::unsupportedPeerKey();
}

class FileStoreIdentity : public ::testing::Test {
public:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time in separate folders, such
        // as vellox-identity-4242-SignsWithTheCertificatesKey.
        folder = fs::temp_directory_path() /
                 ("vellox-identity-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended before TearDown may have left a folder of
        // the same name. Old items in it would be loaded instead of created.
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A new store on the same folder each time, as a new run of the program would make.
    KeychainScope scope() const { return {std::make_shared<FileSecretStore>(folder), {}}; }
    // Uses the store's own naming, so a test can reach the very file that the store reads. It
    // covers items under label, not those under otherLabel.
    fs::path item(std::string_view account) const {
        return folder / FileSecretStore::itemName(label, account);
    }
    // Overwrites the whole file without going through the store. The temporary stream is closed at
    // the end of the statement, so the bytes are written out before the next load.
    void writeRaw(std::string_view account, std::string_view bytes) const {
        std::ofstream(item(account), std::ios::binary | std::ios::trunc) << bytes;
    }

    fs::path folder;
};

TEST_F(FileStoreIdentity, IsCreatedOnceAndLoadedAgain) {
    const auto first = LinkIdentityStore::loadOrCreate(label, "Vellox Mac desk", scope());
    EXPECT_EQ(first.commonName(), "Vellox Mac desk");
    const auto publicKey = first.publicKeyBytes();
    ASSERT_TRUE(publicKey);
    EXPECT_EQ(first.fingerprint(), PeerFingerprint::ofPublicKey(*publicKey));
    // The certificate is the one read back from the store.
    EXPECT_EQ(first.certificate(), *scope().store()->find(label, LinkKeychain::certificateAccount));
    const auto summary = crypto::readCertificate(first.certificate());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->selfSigned);
    EXPECT_EQ(summary->subjectCommonName, "Vellox Mac desk");
    EXPECT_EQ(summary->serial.size(), 16u);
    // The mask 0x81 picks the top and bottom bits. A clear top bit keeps the serial positive as a
    // DER integer, and a set bottom bit keeps the first byte from being zero.
    EXPECT_EQ(summary->serial[0] & 0x81, 0x01);

    // Both items are owner-only files; nothing else was written.
    for (auto account : {LinkKeychain::keyAccount, LinkKeychain::certificateAccount}) {
        ASSERT_TRUE(fs::exists(item(account)));
        EXPECT_EQ(fs::status(item(account)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    // Taken before the second load, so that an equal time afterwards shows the key file was not
    // written again.
    const auto keyTime = fs::last_write_time(item(LinkKeychain::keyAccount));

    // The different name is deliberate: the stored certificate still says "Vellox Mac desk", and
    // asking under a new name must not cause a new one to be made.
    const auto second = LinkIdentityStore::loadOrCreate(label, "Another name", scope());
    EXPECT_EQ(second.fingerprint(), first.fingerprint());
    EXPECT_EQ(second.certificate(), first.certificate());
    EXPECT_EQ(second.commonName(), "Another name");  // as given, not read back
    EXPECT_EQ(fs::last_write_time(item(LinkKeychain::keyAccount)), keyTime);
}

TEST_F(FileStoreIdentity, SignsWithTheCertificatesKey) {
    const auto identity = LinkIdentityStore::loadOrCreate(label, "Vellox Mac", scope());
    const Bytes message = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
    const auto signature = identity.sign(message);
    ASSERT_TRUE(signature);
    // The public key comes from the certificate, so a signature that verifies shows that the
    // private key belongs to it. The check with another message rules out a verifier that accepts
    // everything.
    EXPECT_TRUE(crypto::verifyP256Signature(*identity.publicKeyBytes(), *signature, message));
    EXPECT_FALSE(crypto::verifyP256Signature(*identity.publicKeyBytes(), *signature, Bytes{1}));

    // The TLS layer gets the same certificate and the key that belongs to it.
    const auto tls = identity.tlsIdentity();
    EXPECT_EQ(tls.certificate, identity.certificate());
    const auto key = crypto::P256PrivateKey::fromPKCS8(tls.privateKey);
    ASSERT_TRUE(key);
    // Comparing public halves is enough to show that the PKCS#8 key is the right one, since the
    // public key is derived from the private key.
    EXPECT_EQ(key->publicKey(), *identity.publicKeyBytes());
}

// Covers a sound key whose certificate is absent or belongs to a different key. There is then no
// usable identity to preserve, so the load makes a new pair instead of failing.
TEST_F(FileStoreIdentity, AKeyWithoutItsCertificateIsReplaced) {
    struct Case {
        const char* name;
        std::function<void(FileStoreIdentity&, const LinkIdentity& other)> damage;
    };
    const Case cases[] = {
        {"certificate removed",
         [](auto& t, auto&) { fs::remove(t.item(LinkKeychain::certificateAccount)); }},
        {"certificate of another key",
         [](auto& t, const LinkIdentity& other) {
             // This certificate is sound in itself, but it belongs to the key under otherLabel, so
             // only a comparison with the stored key can tell that it is wrong here.
             LinkKeychain::saveCertificate(*t.scope().store(), label, other.certificate());
         }},
        {"certificate with a P-384 key",
         [](auto& t, auto&) {
             // This one parses but holds no P-256 key that could match the stored one. It
             // therefore counts as a certificate of another key, not as a damaged item.
             LinkKeychain::saveCertificate(*t.scope().store(), label, p384Certificate());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without an empty folder the first loads would return the identities left by the case
        // before.
        fs::remove_all(folder);
        const auto other = LinkIdentityStore::loadOrCreate(otherLabel, "Other", scope());
        const auto first = LinkIdentityStore::loadOrCreate(label, "Vellox Mac", scope());
        c.damage(*this, other);

        const auto replaced = LinkIdentityStore::loadOrCreate(label, "Vellox Mac", scope());
        // The fingerprint depends on the public key alone, so a different one means that a new key
        // was made and not just a new certificate for the old key.
        EXPECT_NE(replaced.fingerprint(), first.fingerprint());
        EXPECT_EQ(replaced.fingerprint(), PeerFingerprint::ofPublicKey(*replaced.publicKeyBytes()));
        // The next run keeps the new identity; the other label's identity was never touched.
        EXPECT_EQ(LinkIdentityStore::loadOrCreate(label, "Vellox Mac", scope()).fingerprint(),
                  replaced.fingerprint());
        EXPECT_EQ(LinkIdentityStore::loadOrCreate(otherLabel, "Other", scope()).fingerprint(),
                  other.fingerprint());
    }
}

// A key or certificate that is there but cannot be read is not a missing one: replacing it would
// change this computer's fingerprint and every iPad that trusts it would stop recognising it. The
// load fails naming the damaged item (its folder, then its name), and both files stay as they
// were.
TEST_F(FileStoreIdentity, ADamagedKeyOrCertificateFailsTheLoadNamesTheFileAndKeepsBoth) {
    struct Case {
        const char* name;
        std::string_view account;
        std::function<void(FileStoreIdentity&)> damage;
    };
    const Case cases[] = {
        {"key file damaged", LinkKeychain::keyAccount,
         [](auto& t) { t.writeRaw(LinkKeychain::keyAccount, "damaged file"); }},
        {"key item not a key", LinkKeychain::keyAccount,
         [](auto& t) {
             // Written through the store, so the file itself is intact and only its content fails
             // to be a key; the case above damages the file instead. ASSERT_TRUE returns from this
             // lambda only, not from the test.
             ASSERT_TRUE(t.scope().store()->update(label, LinkKeychain::keyAccount, Bytes{1, 2}));
         }},
        {"certificate file with one byte flipped", LinkKeychain::certificateAccount,
         [](auto& t) {
             const auto path = t.item(LinkKeychain::certificateAccount);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // Offset 60 has to lie inside the file; past its end get() would fail and the stream
             // would then write nothing.
             file.seekg(60);
             const char byte = static_cast<char>(file.get() ^ 0x01);
             // Reading moved the position on by one, so the stream must go back to change the same
             // byte. A seek is also required when a file stream turns from reading to writing.
             file.seekp(60);
             file.put(byte);
         }},
        {"certificate item not a certificate", LinkKeychain::certificateAccount,
         [](auto& t) {
             // An empty DER sequence is well formed but is no certificate. Unlike the P-384
             // certificate in the test above, it cannot be parsed as one, so the load has to fail
             // and not replace the identity.
             LinkKeychain::saveCertificate(*t.scope().store(), label, Bytes{0x30, 0x00});
         }},
    };
    auto slurp = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        (void)LinkIdentityStore::loadOrCreate(label, "Vellox Mac", scope());
        c.damage(*this);
        // Both copies are taken after the damage, so the comparisons below show that the failing
        // load wrote to neither file.
        const auto key = slurp(item(LinkKeychain::keyAccount));
        const auto certificate = slurp(item(LinkKeychain::certificateAccount));

        EXPECT_EQ(identityErrorOf([&] { LinkIdentityStore::loadOrCreate(label, "Mac", scope()); }),
                  LinkIdentityError::damaged(item(c.account).parent_path().string() + ": " +
                                             std::string(label) + " " + std::string(c.account)));
        EXPECT_EQ(slurp(item(LinkKeychain::keyAccount)), key);
        EXPECT_EQ(slurp(item(LinkKeychain::certificateAccount)), certificate);

        // Starting again is the user's choice: forgetting the identity makes way for a new one.
        LinkIdentityStore::forget(label, scope());
        // This would throw the damaged error again if forget() had left the bad item in place.
        EXPECT_NO_THROW(LinkIdentityStore::loadOrCreate(label, "Mac", scope()));
    }
}

// An item that is a link is never followed: the load fails saying so in words, with the file,
// and the identity is not replaced.
TEST_F(FileStoreIdentity, AnItemThatIsALinkIsSaidInWordsWithItsFile) {
    for (const std::string_view account :
         {LinkKeychain::keyAccount, LinkKeychain::certificateAccount}) {
        SCOPED_TRACE(account);
        fs::remove_all(folder);
        (void)LinkIdentityStore::loadOrCreate(label, "Vellox Mac", scope());
        // The moved file is still a sound item, so a store that followed the link would load it
        // without complaint. The failure can only come from the link itself.
        fs::rename(item(account), folder / "moved");
        fs::create_symlink(folder / "moved", item(account));

        const auto error =
            identityErrorOf([&] { LinkIdentityStore::loadOrCreate(label, "Mac", scope()); });
        EXPECT_EQ(error.kind(), LinkIdentityError::Kind::keychain);
        // ELOOP is the errno that Linux gives when a file is opened with O_NOFOLLOW and the path
        // is a symbolic link.
        EXPECT_EQ(error.status(), ELOOP);
        // The wording depends on which lookup failed, so each of the two items has its own prefix.
        const std::string operation =
            account == LinkKeychain::keyAccount ? "find key" : "find identity";
        EXPECT_EQ(std::string(error.what()),
                  operation + " failed: it is a symbolic link: " + item(account).string());
        // Writing a new item in its place would have left an ordinary file here, so the surviving
        // link shows that nothing was stored over it.
        EXPECT_TRUE(fs::is_symlink(item(account)));
    }
}

TEST(LinkIdentityStoreTest, StoreFailuresBecomeTypedErrors) {
    auto memory = std::make_shared<MemorySecretStore>();
    const KeychainScope scope{memory, {}};

    // Arms a single failure: the next find reports EIO, and later ones work again.
    memory->failNext(MemorySecretStore::Operation::find, EIO);
    EXPECT_EQ(identityErrorOf([&] { LinkIdentityStore::loadOrCreate(label, "Mac", scope); }),
              LinkIdentityError::keychain(EIO, "find key"));
    // A lookup that fails must not be taken for a missing key. Had it been, a new key would have
    // been saved and the count would not be zero.
    EXPECT_EQ(memory->count(), 0u);

    // Storing the new key is part of making it.
    memory->failNext(MemorySecretStore::Operation::save, EACCES);
    const auto error =
        identityErrorOf([&] { LinkIdentityStore::loadOrCreate(label, "Mac", scope); });
    // The failed save surfaces as a key generation error, not as a keychain one. Only the kind is
    // compared, not the message.
    EXPECT_EQ(error.kind(), LinkIdentityError::Kind::keyGeneration);
    EXPECT_EQ(memory->count(), 0u);

    // Both armed failures are used up by now, so this call stores the key and the certificate.
    LinkIdentityStore::loadOrCreate(label, "Mac", scope);
    EXPECT_EQ(memory->count(), 2u);
    memory->failNext(MemorySecretStore::Operation::remove, EIO);
    EXPECT_EQ(identityErrorOf([&] { LinkIdentityStore::delete_(label, scope); }),
              LinkIdentityError::keychain(EIO, "delete certificate"));
    // The certificate is deleted before the key, and a failure there stops the deletion. Both
    // items stay, so the identity is still whole and the call can be repeated, as the next line
    // does.
    EXPECT_EQ(memory->count(), 2u);
    LinkIdentityStore::delete_(label, scope);
    EXPECT_EQ(memory->count(), 0u);
}

TEST(LinkIdentityStoreTest, PrintsTheCaseAndPayload) {
    // Here what() gives the name of the case and its payload, with the text in quotes. The
    // symbolic link test above expects a sentence instead, so both forms have to be kept.
    EXPECT_STREQ(
        LinkIdentityError::keychain(LinkIdentityError::itemNotFound, "identity after create")
            .what(),
        "keychain(2, \"identity after create\")");
    EXPECT_STREQ(LinkIdentityError::certificate("Security refused the certificate").what(),
                 "certificate(\"Security refused the certificate\")");
    EXPECT_STREQ(LinkIdentityError::unsupportedPeerKey().what(), "unsupportedPeerKey");
    EXPECT_NE(LinkIdentityError::keychain(1, "find key"),
              LinkIdentityError::keychain(2, "find key"));
}

TEST(LinkIdentityStoreTest, SerialIsPositiveWithANonZeroFirstByte) {
    // The expected byte is the given one with its top bit cleared and its bottom bit set: 0x80
    // becomes 0x00 and then 0x01, and 0x42 becomes 0x43.
    const std::pair<uint8_t, uint8_t> cases[] = {
        {0xFF, 0x7F}, {0x00, 0x01}, {0x80, 0x01}, {0x7E, 0x7F}, {0x42, 0x43}};
    for (auto [given, expected] : cases) {
        std::array<uint8_t, 16> random{};
        random.fill(0xAB);
        random[0] = given;
        const auto serial = LinkIdentityStore::certificateSerial(random);
        EXPECT_EQ(serial[0], expected) << int(given);
        EXPECT_EQ(serial[15], 0xAB);
    }
}

TEST(LinkFingerprintTest, TakesOnlyP256Keys) {
    auto key = crypto::P256PrivateKey::generate();
    const auto publicKey = key.publicKey();
    const auto tbs = cert::tbsCertificate(Bytes{0x01}, "iPad of Ada", publicKey);
    const auto good = cert::assemble(tbs, *key.sign(tbs));
    EXPECT_EQ(LinkFingerprint::ofCertificate(good), PeerFingerprint::ofPublicKey(publicKey));
    EXPECT_EQ(LinkFingerprint::subjectLabel(good), "iPad of Ada");

    const std::pair<const char*, Bytes> refused[] = {
        {"P-384", p384Certificate()},
        {"RSA", rsaCertificate()},
        {"garbage", Bytes{0x30, 0x03, 0x02, 0x01, 0x01}},
        {"empty", Bytes{}},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.first);
        const Bytes& der = row.second;
        // Wrong key types and unreadable input share one error, so a caller cannot tell them apart
        // from it.
        EXPECT_EQ(identityErrorOf([&] { LinkFingerprint::ofCertificate(der); }),
                  LinkIdentityError::unsupportedPeerKey());
    }
    // The foreign-key certificates still parse: only their key is refused.
    EXPECT_TRUE(crypto::readCertificate(p384Certificate()));
    EXPECT_TRUE(crypto::readCertificate(rsaCertificate()));
    // Unlike ofCertificate, subjectLabel does not throw for bytes it cannot read; it gives an
    // empty label.
    EXPECT_EQ(LinkFingerprint::subjectLabel(Bytes{0x01}), "");

    // An identity whose certificate carries no P-256 key has no public key bytes.
    const LinkIdentity odd(key, p384Certificate(), PeerFingerprint::ofPublicKey(publicKey), "x");
    EXPECT_FALSE(odd.publicKeyBytes());
}

}  // namespace
