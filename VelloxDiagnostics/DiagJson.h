#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// Shared reading helpers for the diagnostics JSON forms. Only the library's .cpp files include
// this; the public headers see the forward declarations alone. Every failure throws a
// nlohmann::json exception, as the library's own conversions do.
namespace vellox::diagnostics::jsonio {

template <typename Json> const Json& required(const Json& object, const char* key) {
    if (!object.is_object()) {
        throw nlohmann::json::type_error::create(302, "expected an object", nullptr);
    }
    auto found = object.find(key);
    if (found == object.end()) {
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + key + "' not found",
                                                   nullptr);
    }
    return *found;
}

template <typename Json> const Json* optional(const Json& object, const char* key) {
    if (!object.is_object()) {
        throw nlohmann::json::type_error::create(302, "expected an object", nullptr);
    }
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

[[noreturn]] inline void wrongType(const char* what) {
    throw nlohmann::json::type_error::create(302, std::string("expected ") + what, nullptr);
}

// A count or an unsigned figure: a JSON integer that is not negative.
template <typename Json> uint64_t unsignedValue(const Json& value) {
    if (value.is_number_unsigned()) return value.template get<uint64_t>();
    if (value.is_number_integer() && value.template get<int64_t>() >= 0) {
        return static_cast<uint64_t>(value.template get<int64_t>());
    }
    wrongType("an unsigned integer");
}

template <typename Json> uint32_t unsigned32Value(const Json& value) {
    uint64_t wide = unsignedValue(value);
    if (wide > UINT32_MAX) wrongType("an unsigned 32-bit integer");
    return static_cast<uint32_t>(wide);
}

template <typename Json> int64_t signedValue(const Json& value) {
    if (value.is_number_unsigned()) {
        if (value.template get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            wrongType("a signed 64-bit integer");
        }
        return static_cast<int64_t>(value.template get<uint64_t>());
    }
    if (value.is_number_integer()) return value.template get<int64_t>();
    wrongType("an integer");
}

template <typename Json> double doubleValue(const Json& value) {
    if (!value.is_number()) wrongType("a number");
    return value.template get<double>();
}

template <typename Json> const std::string& stringValue(const Json& value) {
    if (!value.is_string()) wrongType("a string");
    return value.template get_ref<const std::string&>();
}

}  // namespace vellox::diagnostics::jsonio
