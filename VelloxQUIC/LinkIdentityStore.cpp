/*
 * Loads, makes and removes a private key and its certificate under one label, turning the store's
 * errors into LinkIdentityError with the name of the failed step. Loading reads the key, then the
 * certificate, and accepts the pair only when the certificate carries that key's public half. A
 * missing or mismatched certificate makes loadOrCreate delete the key and create a new pair, while
 * a damaged item ends the load with an exception before anything is changed. Each step is a store
 * call of its own, so another program may act on the label in between.
 */
#include "VelloxQUIC/LinkIdentityStore.h"

#include "VelloxLink/SelfSignedCertificate.h"
#include "VelloxQUIC/LinkKeychain.h"

namespace vellox::quic::LinkIdentityStore {

namespace crypto = platform::crypto;
using platform::SecretStoreError;

namespace {

// Opening the store can itself fail, so each operation goes through here to have that failure
// reported under its own name, like a failure of the store call that follows.
std::shared_ptr<platform::SecretStore> storeOf(const KeychainScope& scope, const char* operation) {
    try {
        return scope.store();
    } catch (const SecretStoreError& error) {
        throw LinkIdentityError::keychain(error.status(), operation, error.path());
    }
}

// Where a damaged item lies, as a person can read it: its folder, then the item's name (the file
// itself is named by an encoding of that name, which says nothing to anyone).
std::string placeOf(platform::SecretStore& store, std::string_view label,
                    std::string_view account) {
    const std::string item = std::string(label) + " " + std::string(account);
    const std::string place = store.location(label, account);
    const std::size_t slash = place.rfind('/');
    if (slash == std::string::npos) return item;
    // Cuts the file name off and keeps the folder: "/a/b/x" gives "/a/b: " and the item. For a
    // file directly under the root, slash is 0 and one character is kept, so the folder reads "/"
    // and not an empty string.
    return place.substr(0, slash == 0 ? 1 : slash) + ": " + item;
}

// The stored certificate, or nothing when there is none. A certificate that is there but cannot
// be read (a damaged item, or bytes that are no certificate) throws damaged: replacing it would
// change this computer's fingerprint, and every iPad that trusts it would stop recognising it.
// Every other store failure throws keychain with the operation's text.
std::optional<std::vector<uint8_t>> readCertificate(platform::SecretStore& store,
                                                    std::string_view label, const char* operation) {
    std::optional<std::vector<uint8_t>> certificate;
    try {
        certificate = LinkKeychain::findCertificate(store, label);
    } catch (const SecretStoreError& error) {
        if (error.isCorrupt())
            throw LinkIdentityError::damaged(
                placeOf(store, label, LinkKeychain::certificateAccount));
        throw LinkIdentityError::keychain(error.status(), operation, error.path());
    }
    // A certificate with a key of another kind is readable: it simply belongs to no key of ours.
    if (certificate && !crypto::readCertificate(*certificate))
        throw LinkIdentityError::damaged(placeOf(store, label, LinkKeychain::certificateAccount));
    return certificate;
}

}  // namespace

// Nothing means that no key item exists. loadOrCreate makes a new key on that answer, so a key
// that is there but unreadable has to throw instead.
std::optional<crypto::P256PrivateKey> findKey(std::string_view label, const KeychainScope& scope) {
    auto store = storeOf(scope, "find key");
    try {
        return LinkKeychain::findKey(*store, label);
    } catch (const SecretStoreError& error) {
        if (error.isCorrupt())
            throw LinkIdentityError::damaged(placeOf(*store, label, LinkKeychain::keyAccount));
        throw LinkIdentityError::keychain(error.status(), "find key", error.path());
    }
}

std::optional<StoredIdentity> findIdentity(const crypto::P256PrivateKey& key,
                                           std::string_view label, const KeychainScope& scope) {
    const auto publicKey = key.publicKey();
    auto store = storeOf(scope, "find identity");
    auto certificate = readCertificate(*store, label, "find identity");
    if (!certificate) return std::nullopt;
    auto certificateKey = LinkKeychain::certificateKey(*certificate);
    // A certificate without a usable key and one carrying a different key count the same as none:
    // the stored key has no certificate of its own.
    if (!certificateKey || *certificateKey != publicKey) return std::nullopt;
    return StoredIdentity{key, std::move(*certificate)};
}

std::vector<std::vector<uint8_t>> listCertificates(std::string_view label,
                                                   const KeychainScope& scope) {
    auto store = storeOf(scope, "list certificates");
    std::vector<std::vector<uint8_t>> certificates;
    if (auto certificate = readCertificate(*store, label, "list certificates"))
        certificates.push_back(std::move(*certificate));
    return certificates;
}

void delete_(std::string_view label, const KeychainScope& scope) {
    // A damaged key throws here, before anything is removed; forget is the way past that.
    auto key = findKey(label, scope);
    auto store = storeOf(scope, "delete key");
    if (key) {
        const auto publicKey = key->publicKey();
        for (const auto& certificate : listCertificates(label, scope)) {
            auto certificateKey = LinkKeychain::certificateKey(certificate);
            // A certificate that does not carry this key stays in the store. When loadOrCreate
            // goes on to create, saveCertificate overwrites it.
            if (!certificateKey || *certificateKey != publicKey) continue;
            try {
                LinkKeychain::deleteCertificate(*store, label);
            } catch (const SecretStoreError& error) {
                throw LinkIdentityError::keychain(error.status(), "delete certificate",
                                                  error.path());
            }
        }
    }
    // The key goes last because it is the proof of which certificate belongs to it. If this step
    // fails, the next loadOrCreate finds a key without a certificate and deletes again; with the
    // key gone first, a leftover certificate would no longer be matched. Without a key, the
    // removal is still tried and its result ignored.
    try {
        LinkKeychain::deleteKey(*store, label);
    } catch (const SecretStoreError& error) {
        throw LinkIdentityError::keychain(error.status(), "delete key", error.path());
    }
}

std::array<uint8_t, 16> certificateSerial(std::array<uint8_t, 16> random) {
    // Clearing the top bit keeps the DER integer positive, and setting the lowest bit keeps the
    // first byte from being zero, so all 16 bytes count. For example, 0xFF becomes 0x7F, and both
    // 0x80 and 0x00 become 0x01.
    random[0] = static_cast<uint8_t>((random[0] & 0x7E) | 0x01);
    return random;
}

// The key is stored before its certificate exists. If a later step throws, the key stays behind
// alone, and the next loadOrCreate deletes it and starts over.
LinkIdentity create(std::string_view label, std::string_view commonName,
                    const KeychainScope& scope) {
    auto store = storeOf(scope, "add key");
    std::optional<crypto::P256PrivateKey> key;
    try {
        key = LinkKeychain::createKey(*store, label);
    } catch (const SecretStoreError& error) {
        throw LinkIdentityError::keyGeneration(error.what(), error.status(), error.path());
    } catch (const crypto::CryptoError& error) {
        throw LinkIdentityError::keyGeneration(error.what());
    }
    const auto publicKey = key->publicKey();

    // The generator stops the process rather than fail, so there is no "random serial" error.
    std::array<uint8_t, 16> random{};
    crypto::randomBytes(random);
    const auto serial = certificateSerial(random);

    const auto tbs = link::SelfSignedCertificate::tbsCertificate(serial, commonName, publicKey);
    auto signature = key->sign(tbs);
    if (!signature) throw LinkIdentityError::certificate("signing the certificate failed");
    const auto der = link::SelfSignedCertificate::assemble(tbs, *signature);
    // Must come before the save: an unreadable certificate in the store would make every later
    // load fail as damaged instead of making a new identity.
    if (!crypto::readCertificate(der))
        throw LinkIdentityError::certificate("Security refused the certificate");

    try {
        LinkKeychain::saveCertificate(*store, label, der);
    } catch (const SecretStoreError& error) {
        throw LinkIdentityError::keychain(error.status(), "add certificate", error.path());
    }

    // Reads the certificate back, so the identity returned holds what the store really has and is
    // known to match the new key.
    auto found = findIdentity(*key, label, scope);
    if (!found)
        throw LinkIdentityError::keychain(LinkIdentityError::itemNotFound, "identity after create");
    auto fingerprint = LinkFingerprint::ofCertificate(found->certificate);
    return LinkIdentity(std::move(found->privateKey), std::move(found->certificate), fingerprint,
                        std::string(commonName));
}

// Reads neither item, since reading a damaged one would throw. The results of the removals are
// ignored, so an item already gone is no failure and a run that stopped halfway can be repeated.
void forget(std::string_view label, const KeychainScope& scope) {
    auto store = storeOf(scope, "delete key");
    try {
        LinkKeychain::deleteCertificate(*store, label);
    } catch (const SecretStoreError& error) {
        throw LinkIdentityError::keychain(error.status(), "delete certificate", error.path());
    }
    try {
        LinkKeychain::deleteKey(*store, label);
    } catch (const SecretStoreError& error) {
        throw LinkIdentityError::keychain(error.status(), "delete key", error.path());
    }
}

namespace {

LinkIdentity identityOf(StoredIdentity found, std::string_view commonName) {
    // Taken before the certificate is moved out in the next statement. findIdentity has already
    // matched the certificate to the key, so this is the fingerprint of the private key's own
    // public half.
    auto fingerprint = LinkFingerprint::ofCertificate(found.certificate);
    return LinkIdentity(std::move(found.privateKey), std::move(found.certificate), fingerprint,
                        std::string(commonName));
}

}  // namespace

std::optional<LinkIdentity> find(std::string_view label, std::string_view commonName,
                                 const KeychainScope& scope) {
    auto key = findKey(label, scope);
    if (!key) return std::nullopt;
    auto found = findIdentity(*key, label, scope);
    if (!found) return std::nullopt;
    return identityOf(std::move(*found), commonName);
}

LinkIdentity loadOrCreate(std::string_view label, std::string_view commonName,
                          const KeychainScope& scope) {
    if (auto key = findKey(label, scope)) {
        if (auto found = findIdentity(*key, label, scope)) {
            return identityOf(std::move(*found), commonName);
        }
        // The old key must go first, because createKey only adds and fails with EEXIST while a key
        // is stored under the label.
        delete_(label, scope);
    }
    return create(label, commonName, scope);
}

}  // namespace vellox::quic::LinkIdentityStore
