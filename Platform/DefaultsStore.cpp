/*
 * Builds the typed reads on top of object(), the lookup a concrete store supplies: the readers
 * fetch a value and then test which kind it holds. A missing key and a value of the wrong kind
 * give the same answer, false from boolean() and nothing from the others. setStringList() goes the
 * other way and hands an array to set(), while exactBoolean() judges a value the caller already
 * has.
 */
#include "Platform/DefaultsStore.h"

namespace vellox::platform {

namespace {

// A text is true when, after white space, an optional sign and leading zeros, its first character
// is Y, y, T, t or a digit 1 to 9: the long-standing rule of settings stores for texts.
bool textIsTrue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    // One sign at most: "-007" skips on to the 7 and is true, "+-1" stops at the second sign and
    // is false.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0')
        ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

bool DefaultsStore::boolean(std::string_view key) const {
    const auto value = object(key);
    if (!value) return false;
    if (const bool* b = value->boolean()) return *b;
    if (const int64_t* i = value->integer()) return *i != 0;
    if (const double* d = value->real()) return *d != 0.0;
    if (const std::string* s = value->text()) return textIsTrue(*s);
    return false;
}

std::optional<std::string> DefaultsStore::string(std::string_view key) const {
    const auto value = object(key);
    if (!value || !value->text()) return std::nullopt;
    return *value->text();
}

std::optional<DefaultsValue::Data> DefaultsStore::data(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->data()) return std::nullopt;
    // The local value is not const, so the bytes are moved out rather than copied again.
    return std::get<DefaultsValue::Data>(std::move(value->storage));
}

std::optional<DefaultsValue::Array> DefaultsStore::array(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->array()) return std::nullopt;
    return std::get<DefaultsValue::Array>(std::move(value->storage));
}

std::optional<std::vector<std::string>> DefaultsStore::stringList(std::string_view key) const {
    const auto list = array(key);
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const auto& element : *list) {
        // One element of another kind voids the whole list, so a caller never gets a shortened
        // one. A stored empty list still comes back as an empty list.
        if (!element.text()) return std::nullopt;
        out.push_back(*element.text());
    }
    return out;
}

void DefaultsStore::setStringList(std::string_view key, const std::vector<std::string>& list) {
    DefaultsValue::Array array(list.begin(), list.end());
    set(key, DefaultsValue(std::move(array)));
}

std::optional<bool> DefaultsStore::exactBoolean(const DefaultsValue& value) {
    if (const bool* b = value.boolean()) return *b;
    if (const int64_t* i = value.integer()) {
        // Another number, such as 2, ends as nothing here, though boolean() reads it as true.
        if (*i == 0 || *i == 1) return *i == 1;
    }
    if (const double* d = value.real()) {
        if (*d == 0.0 || *d == 1.0) return *d == 1.0;
    }
    return std::nullopt;
}

}  // namespace vellox::platform
