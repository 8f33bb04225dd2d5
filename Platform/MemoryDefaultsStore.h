#pragma once

#include "Platform/DefaultsStore.h"

#include <map>

namespace vellox::platform {

// The settings store of the tests: values in memory only, and a count of writes so tests can
// see that a save wrote every key.
class MemoryDefaultsStore : public DefaultsStore {
public:
    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;

    const std::map<std::string, DefaultsValue, std::less<>>& values() const { return values_; }
    std::size_t writes() const { return writes_; }

private:
    std::map<std::string, DefaultsValue, std::less<>> values_;
    std::size_t writes_ = 0;
};

}  // namespace vellox::platform
