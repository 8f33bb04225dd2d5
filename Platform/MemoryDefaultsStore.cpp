/*
 * Keeps settings in an ordered map and counts set and remove calls, whether or not they change
 * anything.
 */
#include "Platform/MemoryDefaultsStore.h"

namespace vellox::platform {

std::optional<DefaultsValue> MemoryDefaultsStore::object(std::string_view key) const {
    // The map's transparent comparator lets this lookup take the view without building a string.
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryDefaultsStore::set(std::string_view key, DefaultsValue value) {
    ++writes_;
    values_.insert_or_assign(std::string(key), std::move(value));
}

void MemoryDefaultsStore::remove(std::string_view key) {
    ++writes_;
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

}  // namespace vellox::platform
