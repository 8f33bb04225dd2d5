/*
 * Keeps a link key and its certificate as two items under one label, told apart by account, and
 * converts between stored bytes and key objects or DER vectors. A missing item comes back as
 * nothing or false, while key bytes that do not parse and a refused add are thrown as
 * SecretStoreError with an errno value.
 */
#include "VelloxQUIC/LinkKeychain.h"

#include <algorithm>
#include <cerrno>

namespace vellox::quic::LinkKeychain {

namespace crypto = platform::crypto;

std::optional<crypto::P256PrivateKey> findKey(platform::SecretStore& store,
                                              std::string_view label) {
    auto bytes = store.find(label, keyAccount);
    if (!bytes) return std::nullopt;
    auto key = crypto::P256PrivateKey::fromPKCS8(*bytes);
    // Returning nothing here would read as a missing key and let a new one be made in its place.
    if (!key) throw platform::SecretStoreError("read the link key", EBADMSG);
    return key;
}

crypto::P256PrivateKey createKey(platform::SecretStore& store, std::string_view label) {
    auto key = crypto::P256PrivateKey::generate();
    const bool added = store.add(label, keyAccount, key.pkcs8());
    // The new key is returned only once stored; if the add is refused, it is dropped and the
    // stored one stays.
    if (!added) throw platform::SecretStoreError("add the link key", EEXIST);
    return key;
}

bool deleteKey(platform::SecretStore& store, std::string_view label) {
    return store.remove(label, keyAccount);
}

std::optional<std::vector<uint8_t>> findCertificate(platform::SecretStore& store,
                                                    std::string_view label) {
    auto bytes = store.find(label, certificateAccount);
    if (!bytes) return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

void saveCertificate(platform::SecretStore& store, std::string_view label,
                     std::span<const uint8_t> der) {
    // Update comes first so that a certificate left from an earlier key is replaced. If there is
    // none to update but another writer adds one before the add below, the save fails with EEXIST
    // and leaves that one alone.
    if (store.update(label, certificateAccount, der)) return;
    if (!store.add(label, certificateAccount, der))
        throw platform::SecretStoreError("add the link certificate", EEXIST);
}

bool deleteCertificate(platform::SecretStore& store, std::string_view label) {
    return store.remove(label, certificateAccount);
}

std::optional<crypto::P256PublicKey> certificateKey(std::span<const uint8_t> der) {
    auto summary = crypto::readCertificate(der);
    // Gives nothing both for unreadable bytes and for a key of another kind, so a caller that must
    // tell damage apart has to parse the certificate itself first.
    if (!summary) return std::nullopt;
    return summary->publicKey;
}

}  // namespace vellox::quic::LinkKeychain
