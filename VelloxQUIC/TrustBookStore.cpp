#include "VelloxQUIC/TrustBookStore.h"

namespace vellox::quic {

TrustStoreError::TrustStoreError(Kind kind, int32_t status)
    : kind_(kind), status_(status),
      text_(kind == Kind::unreadable ? std::string("The stored trusted-iPad list is damaged")
                                     : "The trusted-iPad list could not be stored (status " +
                                           std::to_string(status) + ")") {}

}  // namespace vellox::quic
