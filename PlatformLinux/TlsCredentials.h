#pragma once

// Internal to PlatformLinux: only its .cpp files include this header.

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "Platform/QuicTransport.h"

namespace vellox::platform {

// GnuTLS certificate credentials holding one identity; shared by every session of a listener.
class TlsCredentials {
public:
    explicit TlsCredentials(const QuicIdentity& identity);
    ~TlsCredentials();
    TlsCredentials(const TlsCredentials&) = delete;
    TlsCredentials& operator=(const TlsCredentials&) = delete;

    gnutls_certificate_credentials_t handle = nullptr;
};

}  // namespace vellox::platform
