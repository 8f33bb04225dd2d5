#include "VelloxQUIC/TrustBookStore.h"

#include "Platform/SystemErrorText.h"

namespace vellox::quic {

namespace {

const char* stepText(TrustStoreError::Step step) {
    switch (step) {
    case TrustStoreError::Step::store: return "stored";
    case TrustStoreError::Step::read: return "read";
    case TrustStoreError::Step::remove: return "removed";
    }
    return "stored";
}

}  // namespace

TrustStoreError::TrustStoreError(Kind kind, int32_t status, std::string path, Step step)
    : kind_(kind), status_(status),
      text_(kind == Kind::unreadable
                ? std::string("The stored trusted-iPad list is damaged")
                : std::string("The trusted-iPad list could not be ") + stepText(step) + ": " +
                      platform::systemErrorText(status) + (path.empty() ? "" : ": " + path)) {}

}  // namespace vellox::quic
