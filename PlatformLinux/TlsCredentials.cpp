/*
 * Loads a DER certificate and its private key into a GnuTLS credentials handle that lives as long
 * as the object; without a certificate the handle is still allocated but holds no identity.
 */
#include "PlatformLinux/TlsCredentials.h"

#include <string>

namespace vellox::platform {

TlsCredentials::TlsCredentials(const QuicIdentity& identity) {
    if (gnutls_certificate_allocate_credentials(&handle) != 0) {
        throw QuicTransportError("TLS credentials could not be made");
    }
    if (identity.certificate.empty()) return;  // a side without a certificate of its own
    // The casts are needed because gnutls_datum_t has no const form.
    gnutls_datum_t certificate{const_cast<uint8_t*>(identity.certificate.data()),
                               static_cast<unsigned>(identity.certificate.size())};
    gnutls_datum_t key{const_cast<uint8_t*>(identity.privateKey.data()),
                       static_cast<unsigned>(identity.privateKey.size())};
    int rv = gnutls_certificate_set_x509_key_mem2(handle, &certificate, &key, GNUTLS_X509_FMT_DER,
                                                  nullptr, GNUTLS_PKCS_PLAIN);
    // Success may be zero or a positive index, so only a negative value is an error.
    if (rv < 0) {
        // The destructor does not run when the constructor throws, so the handle is freed here.
        gnutls_certificate_free_credentials(handle);
        throw QuicTransportError(std::string("TLS identity refused: ") + gnutls_strerror(rv));
    }
}

TlsCredentials::~TlsCredentials() {
    gnutls_certificate_free_credentials(handle);
}

}  // namespace vellox::platform
