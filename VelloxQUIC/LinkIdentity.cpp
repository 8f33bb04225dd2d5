/*
 * Composes the error text shown when a link identity cannot be loaded or made, picks the secret
 * store to work on, and joins a private key with its certificate into one value for signing and
 * the TLS handshake. The error text is built once, in the constructor, so what() just hands out a
 * stored string. Certificates stay as DER bytes and are parsed again at each question about their
 * key or name. An unreadable one gives nothing, an empty label or unsupportedPeerKey, depending on
 * the function asked.
 */
#include "VelloxQUIC/LinkIdentity.h"

#include "Platform/SystemErrorText.h"
#include "VelloxLink/LinkText.h"

#include <cerrno>

namespace vellox::quic {

namespace crypto = platform::crypto;

// The header spells the number out, and it shares the status field with errno values coming from
// the store, so the build must stop where ENOENT is something else.
static_assert(LinkIdentityError::itemNotFound == ENOENT);

namespace {

const char* kindName(LinkIdentityError::Kind kind) {
    switch (kind) {
    case LinkIdentityError::Kind::keychain: return "keychain";
    case LinkIdentityError::Kind::keyGeneration: return "keyGeneration";
    case LinkIdentityError::Kind::certificate: return "certificate";
    case LinkIdentityError::Kind::unsupportedPeerKey: return "unsupportedPeerKey";
    case LinkIdentityError::Kind::damaged: return "damaged";
    }
    return "unknown";
}

}  // namespace

LinkIdentityError::LinkIdentityError(Kind kind, int32_t status, std::string text, std::string path)
    : kind_(kind), status_(status), text_(std::move(text)), path_(std::move(path)),
      printed_(kindName(kind)) {
    // A failure at a file the user can look at is said in words, with the file.
    if (kind == Kind::keychain && !path_.empty()) {
        // Reads the member, since the parameter text was already moved from in the initialiser
        // list. The kind's name put into printed_ there is replaced here, not extended.
        printed_ = text_ + " failed: " + platform::systemErrorText(status_) + ": " + path_;
        return;
    }
    switch (kind) {
    case Kind::keychain:
        // Appended piece by piece: gcc 12 takes a literal joined to a string for an overlapping
        // copy.
        printed_.append("(")
            .append(std::to_string(status_))
            .append(", \"")
            .append(text_)
            .append("\")");
        break;
    case Kind::keyGeneration:
    case Kind::certificate:
    case Kind::damaged: printed_ += "(\"" + text_ + "\")"; break;
    case Kind::unsupportedPeerKey: break;
    }
}

LinkIdentityError LinkIdentityError::keychain(int32_t status, std::string text, std::string path) {
    return {Kind::keychain, status, std::move(text), std::move(path)};
}

LinkIdentityError LinkIdentityError::keyGeneration(std::string text, int32_t status,
                                                   std::string path) {
    return {Kind::keyGeneration, status, std::move(text), std::move(path)};
}

LinkIdentityError LinkIdentityError::certificate(std::string text) {
    return {Kind::certificate, 0, std::move(text), {}};
}

LinkIdentityError LinkIdentityError::unsupportedPeerKey() {
    return {Kind::unsupportedPeerKey, 0, {}, {}};
}

LinkIdentityError LinkIdentityError::damaged(std::string file) {
    return {Kind::damaged, 0, std::move(file), {}};
}

std::shared_ptr<platform::SecretStore> KeychainScope::store() const {
    if (keychain) return keychain;
    // Calling an empty std::function would throw bad_function_call, which callers that catch
    // SecretStoreError would miss. The fallback runs again on each call, because the store it
    // returns is not kept here.
    if (fallback) {
        if (auto opened = fallback()) return opened;
    }
    throw platform::SecretStoreError("open the secret store", ENOENT);
}

LinkIdentity::LinkIdentity(crypto::P256PrivateKey privateKey, std::vector<uint8_t> certificate,
                           link::PeerFingerprint fingerprint, std::string commonName)
    : privateKey_(std::move(privateKey)), certificate_(std::move(certificate)),
      fingerprint_(fingerprint), commonName_(std::move(commonName)) {}

std::optional<crypto::P256PublicKey> LinkIdentity::publicKeyBytes() const {
    auto summary = crypto::readCertificate(certificate_);
    if (!summary) return std::nullopt;
    // The key is itself optional, so a readable certificate whose key is of another kind also
    // gives nothing.
    return summary->publicKey;
}

std::optional<std::vector<uint8_t>> LinkIdentity::sign(std::span<const uint8_t> bytes) const {
    return privateKey_.sign(bytes);
}

platform::QuicIdentity LinkIdentity::tlsIdentity() const {
    return {certificate_, privateKey_.pkcs8()};
}

namespace LinkFingerprint {

link::PeerFingerprint ofCertificate(std::span<const uint8_t> der) {
    auto summary = crypto::readCertificate(der);
    // Unreadable bytes and a readable certificate without a usable key end in the same error, so
    // callers cannot tell the two apart.
    if (!summary || !summary->publicKey) throw LinkIdentityError::unsupportedPeerKey();
    return link::PeerFingerprint::ofPublicKey(*summary->publicKey);
}

std::string subjectLabel(std::span<const uint8_t> der) {
    auto summary = crypto::readCertificate(der);
    // Unlike ofCertificate, unreadable bytes do not throw here: the caller gets an empty label.
    if (!summary) return {};
    return link::LinkText::sanitize(summary->subjectCommonName, link::LinkText::maxBytes);
}

}  // namespace LinkFingerprint

}  // namespace vellox::quic
