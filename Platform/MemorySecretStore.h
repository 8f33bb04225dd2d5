#pragma once

#include "Platform/SecretStore.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace vellox::platform {

// The secret store of the tests: items in memory, and failures on request, so the callers' roll-
// back paths can be tried. Safe to call from any thread.
class MemorySecretStore : public SecretStore {
public:
    enum class Operation : uint8_t { find, save, remove };  // save covers update and add

    // The next call of that kind throws SecretStoreError with the status and changes nothing.
    void failNext(Operation operation, int32_t status = EIO);
    // Until called again with 0, every save and removal throws SecretStoreError with the status
    // and changes nothing (a read-only disk, a folder the user may not write to), and
    // writeRefusal answers the status; it answers nothing before the first call.
    void refuseWrites(int32_t status);
    std::optional<int32_t> writeRefusal() const override;

    std::optional<SecretBytes> find(std::string_view service, std::string_view account) override;
    bool update(std::string_view service, std::string_view account,
                std::span<const uint8_t> data) override;
    bool add(std::string_view service, std::string_view account,
             std::span<const uint8_t> data) override;
    bool remove(std::string_view service, std::string_view account) override;

    std::size_t count() const;

    // Items then say they live in this folder (nowhere, by default), as a file store's do, so
    // that a test can report changes there; a failure names the folder.
    void setFolder(std::string folder);
    std::string location(std::string_view service, std::string_view account) const override;

private:
    void throwIfFailing(Operation operation, std::string_view name);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, SecretBytes> items_;
    std::map<Operation, int32_t> failing_;
    std::optional<int32_t> refusing_;
    std::string folder_;
};

}  // namespace vellox::platform
