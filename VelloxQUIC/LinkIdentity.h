#pragma once

#include "Platform/Crypto.h"
#include "Platform/QuicTransport.h"
#include "Platform/SecretStore.h"
#include "VelloxLink/PeerFingerprint.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::quic {

// Why the link identity could not be loaded or made, or a certificate's key is not one we take.
// Carries the store's status and a short text naming the step, never key material. what() is the
// printed form shown to the user: keychain(2, "identity after create").
class LinkIdentityError : public std::exception {
public:
    // damaged: a stored key or certificate is there but cannot be read; its text names the file.
    enum class Kind : uint8_t { keychain, keyGeneration, certificate, unsupportedPeerKey, damaged };

    // The status a lookup reports for an item that is not there.
    static constexpr int32_t itemNotFound = 2;  // ENOENT

    // path: the file the store failed at, when it knows one; the description then says the
    // failure in words with it instead of the bare status.
    static LinkIdentityError keychain(int32_t status, std::string text, std::string path = {});
    // status and path: the store's, when storing the new key failed.
    static LinkIdentityError keyGeneration(std::string text, int32_t status = 0,
                                           std::string path = {});
    static LinkIdentityError certificate(std::string text);
    static LinkIdentityError unsupportedPeerKey();
    static LinkIdentityError damaged(std::string file);

    Kind kind() const { return kind_; }
    // keychain, and keyGeneration when the store failed; 0 otherwise
    int32_t status() const { return status_; }
    const std::string& text() const { return text_; }
    const std::string& path() const { return path_; }  // as status; may be empty
    const char* what() const noexcept override { return printed_.c_str(); }

    bool operator==(const LinkIdentityError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && text_ == other.text_;
    }

private:
    LinkIdentityError(Kind kind, int32_t status, std::string text, std::string path);

    Kind kind_;
    int32_t status_;
    std::string text_;
    std::string path_;
    std::string printed_;
};

// Which secret store the identity's items live in: the named one, else the one the program's
// fallback opens when first needed (on Linux the owner-only file store under
// $XDG_DATA_HOME/vellox).
struct KeychainScope {
    std::shared_ptr<platform::SecretStore> keychain;
    std::function<std::shared_ptr<platform::SecretStore>()> fallback;

    // The named store, or the fallback's. Throws SecretStoreError when neither gives one (the
    // fallback throws it when its store has no home folder to live in).
    std::shared_ptr<platform::SecretStore> store() const;
};

// One side's TLS identity: its P-256 private key joined with the certificate found beside it in
// the store, the key's fingerprint, and the common name the load was given. A value: copies share
// the key. The private key's bytes leave only through tlsIdentity(), for the TLS layer.
class LinkIdentity {
public:
    LinkIdentity(platform::crypto::P256PrivateKey privateKey, std::vector<uint8_t> certificate,
                 link::PeerFingerprint fingerprint, std::string commonName);

    // The DER certificate as read back from the store.
    const std::vector<uint8_t>& certificate() const { return certificate_; }
    const link::PeerFingerprint& fingerprint() const { return fingerprint_; }
    const std::string& commonName() const { return commonName_; }

    // The certificate's 65-byte uncompressed public key; nothing when it has no such key.
    std::optional<platform::crypto::P256PublicKey> publicKeyBytes() const;
    // ECDSA P-256 over the SHA-256 of the bytes, DER (X9.62); nothing when signing fails.
    std::optional<std::vector<uint8_t>> sign(std::span<const uint8_t> bytes) const;
    // The certificate and key as the QUIC transport presents them in the handshake.
    platform::QuicIdentity tlsIdentity() const;

private:
    platform::crypto::P256PrivateKey privateKey_;
    std::vector<uint8_t> certificate_;
    link::PeerFingerprint fingerprint_;
    std::string commonName_;
};

// Fingerprints and labels of DER certificates, ours or a peer's. No state.
namespace LinkFingerprint {

// The SHA-256 of the certificate's 65-byte P-256 public key. Throws unsupportedPeerKey when the
// bytes are no certificate or its key is not a valid P-256 point (RSA, P-384, garbage).
link::PeerFingerprint ofCertificate(std::span<const uint8_t> der);
// The subject's common name, cleaned to at most 64 UTF-8 bytes; empty when there is none.
std::string subjectLabel(std::span<const uint8_t> der);

}  // namespace LinkFingerprint

}  // namespace vellox::quic
