#include "Platform/SecretStore.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace vellox::platform {

SecretStoreError::SecretStoreError(std::string_view operation, int32_t status)
    : std::runtime_error("secret store: " + std::string(operation) +
                         " failed: " + std::strerror(status)),
      status_(status) {}

bool SecretStoreError::isCorrupt() const {
    return status_ == EBADMSG;
}

}  // namespace vellox::platform
