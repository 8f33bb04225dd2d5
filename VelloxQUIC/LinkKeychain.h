#pragma once

#include "Platform/Crypto.h"
#include "Platform/SecretStore.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The link identity's two items in the secret store, in place of a keychain: the P-256 private
// key (DER PKCS#8) and its DER certificate, both under the identity label as service, told apart
// by account. The key is made here and stored at once; it leaves the store only as a key object,
// whose bytes no caller reads except the TLS layer. Every function throws SecretStoreError from
// the store unchanged; a missing item is an ordinary answer. No state; callable from any thread.
namespace vellox::quic::LinkKeychain {

inline constexpr std::string_view keyAccount = "private-key";
inline constexpr std::string_view certificateAccount = "certificate";

// The stored key; nothing when there is none. Bytes that are not a P-256 PKCS#8 key throw
// SecretStoreError with EBADMSG (a damaged item), like a damaged file.
std::optional<platform::crypto::P256PrivateKey> findKey(platform::SecretStore& store,
                                                        std::string_view label);
// A new random key, stored under the label. Throws SecretStoreError with EEXIST when a key is
// stored there already (nothing is replaced).
platform::crypto::P256PrivateKey createKey(platform::SecretStore& store, std::string_view label);
// False when there was none.
bool deleteKey(platform::SecretStore& store, std::string_view label);

// The stored certificate's DER bytes, as stored; nothing when there is none.
std::optional<std::vector<uint8_t>> findCertificate(platform::SecretStore& store,
                                                    std::string_view label);
// Stores the certificate under the label, replacing whatever certificate was there: the slot is
// the label's own, and a certificate without its key is of no use to anyone.
void saveCertificate(platform::SecretStore& store, std::string_view label,
                     std::span<const uint8_t> der);
bool deleteCertificate(platform::SecretStore& store, std::string_view label);

// The 65-byte public key a DER certificate carries; nothing when the bytes are no certificate or
// its key is not a valid P-256 point.
std::optional<platform::crypto::P256PublicKey> certificateKey(std::span<const uint8_t> der);

}  // namespace vellox::quic::LinkKeychain
