#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellox::platform {

// One stored user setting. The kinds are kept apart (a Boolean is not the integer 1, a text is
// never a number), so readers can tell a missing setting from one of another kind.
struct DefaultsValue {
    using Data = std::vector<uint8_t>;
    using Array = std::vector<DefaultsValue>;
    using Storage = std::variant<bool, int64_t, double, std::string, Data, Array>;

    Storage storage;

    DefaultsValue() = default;
    DefaultsValue(bool value) : storage(value) {}
    DefaultsValue(int value) : storage(int64_t{value}) {}
    DefaultsValue(int64_t value) : storage(value) {}
    DefaultsValue(double value) : storage(value) {}
    DefaultsValue(std::string value) : storage(std::move(value)) {}
    DefaultsValue(const char* value) : storage(std::string(value)) {}
    DefaultsValue(Data value) : storage(std::move(value)) {}
    DefaultsValue(Array value) : storage(std::move(value)) {}

    const bool* boolean() const { return std::get_if<bool>(&storage); }
    const int64_t* integer() const { return std::get_if<int64_t>(&storage); }
    const double* real() const { return std::get_if<double>(&storage); }
    const std::string* text() const { return std::get_if<std::string>(&storage); }
    const Data* data() const { return std::get_if<Data>(&storage); }
    const Array* array() const { return std::get_if<Array>(&storage); }

    bool operator==(const DefaultsValue&) const = default;
};

// The user's settings: a flat map from dotted key names to values that outlives the process.
// Reads never fail: a missing or unreadable setting is simply absent. Writes report nothing but
// unsavedBecause(); the store keeps the value for this run even when it cannot be made durable.
// Used from the main thread only.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    // The stored value, or nothing when the key is absent.
    virtual std::optional<DefaultsValue> object(std::string_view key) const = 0;
    virtual void set(std::string_view key, DefaultsValue value) = 0;
    virtual void remove(std::string_view key) = 0;
    // Why the last change could not be made durable, as a phrase ("write the settings: …");
    // nothing while changes are saved, or by a store that keeps them for the run by design.
    virtual std::optional<std::string> unsavedBecause() const { return std::nullopt; }

    // The lenient Boolean reading of a settings store: a Boolean as it is, a number when it is
    // not zero, a text by its leading character ("YES", "true", "1" are true), anything else or
    // nothing false.
    bool boolean(std::string_view key) const;
    // A text only when a text is stored.
    std::optional<std::string> string(std::string_view key) const;
    // Bytes only when bytes are stored.
    std::optional<DefaultsValue::Data> data(std::string_view key) const;
    // A list only when a list is stored; its elements may be of any kind.
    std::optional<DefaultsValue::Array> array(std::string_view key) const;
    // A list of texts only when a list is stored and every element is a text.
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;

    void setStringList(std::string_view key, const std::vector<std::string>& list);

    // A stored value that stands for a Boolean exactly: a Boolean, or a number equal to 0 or 1.
    // Texts, bytes and lists are not Booleans.
    static std::optional<bool> exactBoolean(const DefaultsValue& value);
};

}  // namespace vellox::platform
