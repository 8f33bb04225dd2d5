#pragma once

#include "Platform/QuicTransport.h"

#include <string>

namespace vellox::platform {

// A fresh self-signed P-256 certificate and its PKCS#8 key, made with OpenSSL, so the transport's
// tests need nothing of the link layer that builds on them.
QuicIdentity makeTestIdentity(const std::string& commonName);

}  // namespace vellox::platform
