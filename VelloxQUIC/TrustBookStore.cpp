#include "VelloxQUIC/TrustBookStore.h"

#include "Platform/SystemErrorText.h"

namespace vellox::quic {

TrustStoreError::TrustStoreError(Kind kind, int32_t status, std::string path)
    : kind_(kind), status_(status),
      text_(kind == Kind::unreadable
                ? std::string("The stored trusted-iPad list is damaged")
                : "The trusted-iPad list could not be stored: " +
                      platform::systemErrorText(status) + (path.empty() ? "" : ": " + path)) {}

}  // namespace vellox::quic
