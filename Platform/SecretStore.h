#pragma once

#include "Platform/SecretBytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::platform {

// A failure of the secret store other than a missing item. The status is the errno of the system
// call that failed (EBADMSG for an item whose stored bytes are damaged); the text names only the
// operation, never an item's contents.
class SecretStoreError : public std::runtime_error {
public:
    SecretStoreError(std::string_view operation, int32_t status);

    int32_t status() const { return status_; }
    // The item exists but its stored form is damaged (cut short, or its checksum fails).
    bool isCorrupt() const;

private:
    int32_t status_;
};

// Where the program keeps its secrets (the link identity key, the trust book): generic items
// found by service and account. A missing item is an ordinary answer (nothing, or false), told
// apart from every other failure, which throws SecretStoreError. Implementations are safe to call
// from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's data, or nothing when there is no such item.
    virtual std::optional<SecretBytes> find(std::string_view service,
                                                     std::string_view account) = 0;
    // Replaces the data of an existing item; false (and nothing written) when there is none.
    virtual bool update(std::string_view service, std::string_view account,
                        std::span<const uint8_t> data) = 0;
    // Adds a new item; false (and nothing written) when one exists already.
    virtual bool add(std::string_view service, std::string_view account,
                     std::span<const uint8_t> data) = 0;
    // Removes the item; false when there was none.
    virtual bool remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace vellox::platform
