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

    // Plays a store whose writes cannot be made durable (a full or read-only folder): the values
    // are still kept, and unsavedBecause() reports `why` until it is cleared with nothing.
    void failWrites(std::optional<std::string> why) { failing_ = std::move(why); }
    std::optional<std::string> unsavedBecause() const override { return failing_; }

private:
    std::map<std::string, DefaultsValue, std::less<>> values_;
    std::size_t writes_ = 0;
    std::optional<std::string> failing_;
};

}  // namespace vellox::platform
