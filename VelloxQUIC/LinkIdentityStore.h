#pragma once

#include "VelloxQUIC/LinkIdentity.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Keeps one side's link identity in the secret store: finds the key and its certificate when the
// program starts, makes both when they are missing, and replaces a key that has no usable
// certificate. Every operation is a synchronous store call that may block; none keeps state.
// Other labels' items are never touched, and the certificate is matched to the key by public key,
// never taken on its label alone.
namespace vellox::quic::LinkIdentityStore {

// A stored key with the certificate that carries its public key.
struct StoredIdentity {
    platform::crypto::P256PrivateKey privateKey;
    std::vector<uint8_t> certificate;
};

// The identity under the label, made when there is none or when the stored key has no certificate
// of its own (the certificate was removed, or carries another key). Throws LinkIdentityError, or
// the certificate builder's LinkWireError unchanged. Nothing is deleted when the stored
// certificate's key is of a kind we do not take, and a key or certificate that is there but cannot
// be read fails the load with damaged, naming the file, and keeps both, rather than replace the
// identity iPads trust.
LinkIdentity loadOrCreate(std::string_view label, std::string_view commonName,
                          const KeychainScope& scope);

// The identity stored under the label as it stands, nothing when there is none or its key has no
// certificate of its own; nothing is made or removed. Throws as findKey and findIdentity do.
std::optional<LinkIdentity> find(std::string_view label, std::string_view commonName,
                                 const KeychainScope& scope);

// Throws keychain with "find key".
std::optional<platform::crypto::P256PrivateKey> findKey(std::string_view label,
                                                        const KeychainScope& scope);
// The stored certificate under the label when it carries the key's public key; nothing otherwise.
// Throws damaged for a certificate that cannot be read, keychain with "find identity" else.
std::optional<StoredIdentity> findIdentity(const platform::crypto::P256PrivateKey& key,
                                           std::string_view label, const KeychainScope& scope);
// The certificates stored under the label (none or one). Throws damaged for one that cannot be
// read, keychain with "list certificates" else.
std::vector<std::vector<uint8_t>> listCertificates(std::string_view label,
                                                   const KeychainScope& scope);
// Removes the key and the certificate that belongs to it. Throws keychain with "find key",
// "list certificates", "delete certificate" or "delete key".
void delete_(std::string_view label, const KeychainScope& scope);
// Removes the key and the certificate under the label whatever state they are in: how the user
// starts again with a new identity after a damaged one. Throws keychain with "delete certificate"
// or "delete key".
void forget(std::string_view label, const KeychainScope& scope);
// A new key and its self-signed certificate, stored under the label.
LinkIdentity create(std::string_view label, std::string_view commonName,
                    const KeychainScope& scope);

// The certificate serial from 16 random bytes: positive, its first byte never zero.
std::array<uint8_t, 16> certificateSerial(std::array<uint8_t, 16> random);

}  // namespace vellox::quic::LinkIdentityStore
