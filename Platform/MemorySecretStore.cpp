/*
 * Holds secrets in a map keyed by service and account, and makes calls fail on request. find,
 * update, add and remove take the lock and then pass throwIfFailing before they touch the map, so
 * a call that is made to fail changes no item. A standing refusal covers writes only, while a
 * one-time failure can be set for each operation.
 */
#include "Platform/MemorySecretStore.h"

namespace vellox::platform {

void MemorySecretStore::failNext(Operation operation, int32_t status) {
    std::lock_guard lock(mutex_);
    // A second request for the same operation replaces the status; failures do not queue up.
    failing_[operation] = status;
}

void MemorySecretStore::refuseWrites(int32_t status) {
    std::lock_guard lock(mutex_);
    refusing_ = status;
}

std::optional<int32_t> MemorySecretStore::writeRefusal() const {
    std::lock_guard lock(mutex_);
    return refusing_;
}

// Runs with the mutex already held by the caller and must not lock it again, as it is not
// recursive.
void MemorySecretStore::throwIfFailing(Operation operation, std::string_view name) {
    // The refusal is tested first and leaves a one-time failure unspent, to strike after writes
    // are allowed again.
    if (operation != Operation::find && refusing_.value_or(0) != 0)
        throw SecretStoreError(name, *refusing_, folder_);
    auto it = failing_.find(operation);
    if (it == failing_.end()) return;
    const int32_t status = it->second;
    // Erased before the throw so that it strikes once; the status was copied out because erasing
    // ends the iterator.
    failing_.erase(it);
    throw SecretStoreError(name, status, folder_);
}

std::optional<SecretBytes> MemorySecretStore::find(std::string_view service,
                                                   std::string_view account) {
    std::lock_guard lock(mutex_);
    throwIfFailing(Operation::find, "read an item");
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool MemorySecretStore::update(std::string_view service, std::string_view account,
                               std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    // Shares its one-time failure with add(): whichever of the two is called first uses it up.
    throwIfFailing(Operation::save, "replace an item");
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return false;
    it->second = SecretBytes(data);
    return true;
}

bool MemorySecretStore::add(std::string_view service, std::string_view account,
                            std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    throwIfFailing(Operation::save, "add an item");
    // An existing item keeps its data and the result is false; replacing is left to update().
    return items_.try_emplace({std::string(service), std::string(account)}, data).second;
}

bool MemorySecretStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    throwIfFailing(Operation::remove, "remove an item");
    return items_.erase({std::string(service), std::string(account)}) > 0;
}

std::size_t MemorySecretStore::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void MemorySecretStore::setFolder(std::string folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
}

std::string MemorySecretStore::location(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    if (folder_.empty()) return {};
    return folder_ + "/" + std::string(service) + "-" + std::string(account) + ".secret";
}

}  // namespace vellox::platform
