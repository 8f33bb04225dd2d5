/*
 * Builds the error text for failed store operations and supplies a default read-then-write modify
 * on top of the find, update and add that a concrete store implements.
 */
#include "Platform/SecretStore.h"

#include "Platform/SystemErrorText.h"

#include <cerrno>

namespace vellox::platform {

SecretStoreError::SecretStoreError(std::string_view operation, int32_t status, std::string path)
    : std::runtime_error("secret store: " + std::string(operation) +
                         " failed: " + systemErrorText(status) + (path.empty() ? "" : ": " + path)),
      status_(status), path_(std::move(path)) {}

bool SecretStoreError::isCorrupt() const {
    return status_ == EBADMSG;
}

bool SecretStore::modify(std::string_view service, std::string_view account, const Change& change) {
    const auto current = find(service, account);
    const auto next = change(current);
    if (!next) return false;
    // update returns false if the item vanished after find, so add then creates it; the next line
    // covers the reverse case.
    if (current) return update(service, account, *next) || add(service, account, *next);
    return add(service, account, *next) || update(service, account, *next);
}

std::string SecretStore::location(std::string_view, std::string_view) const {
    return {};
}

}  // namespace vellox::platform
