/*
 * Builds a throwaway self-signed identity for tests that need a QUIC endpoint. A new P-256 key
 * signs a certificate naming itself as issuer, and both are then written out as DER bytes, the key
 * in PKCS#8 form. Any OpenSSL step that reports failure through check ends in an exception, and
 * the smart pointers free what was made so far.
 */
#include "PlatformLinux/tests/TestCertificate.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace vellox::platform {

namespace {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Pkcs8 =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

}  // namespace

QuicIdentity makeTestIdentity(const std::string& commonName) {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // X.509 versions count from zero, so 2 means version 3.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial");
    // Starting an hour ago tolerates clocks that differ a little.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365) != nullptr, "not after");
    // Points into the certificate, which keeps ownership, so it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                     -1, 0) == 1,
          "name");
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    // Signing comes last because the signature covers the fields set above.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    QuicIdentity identity;
    int length = i2d_X509(cert.get(), nullptr);
    check(length > 0, "certificate bytes");
    identity.certificate.resize(static_cast<size_t>(length));
    // i2d moves the pointer it is given past the written bytes, so it gets a copy.
    unsigned char* out = identity.certificate.data();
    i2d_X509(cert.get(), &out);

    Pkcs8 info(EVP_PKEY2PKCS8(key.get()));
    check(info != nullptr, "pkcs8");
    length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    check(length > 0, "pkcs8 bytes");
    identity.privateKey = SecretBytes(static_cast<size_t>(length));
    out = identity.privateKey.data();
    i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    return identity;
}

}  // namespace vellox::platform
