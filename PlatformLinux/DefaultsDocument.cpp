/*
 * Converts between JSON text and settings values, holding the settings in one JSON tree. Parsing
 * feeds parser events through a depth counter into that tree, and a lookup converts the one member
 * asked for into a value. Storing measures the value first and converts it only if it fits,
 * because the conversions in both directions recurse and rely on the depth having been checked.
 * Bytes travel as base64 through OpenSSL's block functions.
 */
#include "PlatformLinux/DefaultsDocument.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <openssl/evp.h>

namespace vellox::platform {

using NlohmannJson = nlohmann::json;

// Defined here so that the header needs no JSON library; only this file sees the tree type.
struct DefaultsDocument::Contents {
    // Starts as an empty object, not the library's default null, so a new document writes as {}
    // and parse's rule that the root is an object holds from the start.
    NlohmannJson value = NlohmannJson::object();
};

namespace {

using Json = NlohmannJson;

constexpr const char* dataMember = "data";

// The extra byte is for the terminating zero that EVP_EncodeBlock writes but does not count. For 4
// bytes the buffer is 4 * 2 + 1 = 9, the call returns 8, and the resize drops the zero.
std::string base64(const DefaultsValue::Data& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<DefaultsValue::Data> fromBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Must come before the padding checks, which look at the last two characters.
    if (text.empty()) return DefaultsValue::Data{};
    // Full size without regard to padding, since the decoder writes three bytes for each four
    // characters. "TQ==" fills 3 bytes, and the two padding signs then cut the result to 1.
    DefaultsValue::Data out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // The block decoder counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    if (text.back() == '=') --size;
    if (text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

// Builds the document like the library's own reader, but gives up as soon as containers nest
// deeper than the bound, so a hostile file costs neither stack nor time.
class BoundedBuilder {
public:
    explicit BoundedBuilder(Json& root) : builder_(root, false) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return builder_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return builder_.string(value); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t size) { return open() && builder_.start_object(size); }
    bool start_array(std::size_t size) { return open() && builder_.start_array(size); }
    bool key(Json::string_t& value) { return builder_.key(value); }
    bool end_object() {
        // Leaving a container gives its level back, so depth_ counts open containers, not
        // containers seen: [[],[]] peaks at 2.
        --depth_;
        return builder_.end_object();
    }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    // Counts before comparing: the 32nd open container passes and the 33rd returns false, which
    // ends the parse before builder_ hears of it.
    bool open() { return ++depth_ <= DefaultsDocument::maxDepth; }

    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    std::size_t depth_ = 0;
};

// Only reached for documents within the bound, so the recursion is bounded too.
std::optional<DefaultsValue> toValue(const Json& json) {
    switch (json.type()) {
    case Json::value_t::boolean: return DefaultsValue(json.get<bool>());
    case Json::value_t::number_integer: return DefaultsValue(json.get<int64_t>());
    // The parser reports integers without a minus sign as unsigned, so an ordinary 5 arrives here
    // and must become int64_t to read back as it was set. From 9223372036854775808 on, the value
    // becomes a double and may lose low digits.
    case Json::value_t::number_unsigned: {
        const auto value = json.get<uint64_t>();
        if (value <= uint64_t(std::numeric_limits<int64_t>::max())) {
            return DefaultsValue(static_cast<int64_t>(value));
        }
        return DefaultsValue(static_cast<double>(value));
    }
    case Json::value_t::number_float: return DefaultsValue(json.get<double>());
    case Json::value_t::string: return DefaultsValue(json.get<std::string>());
    case Json::value_t::array: {
        DefaultsValue::Array array;
        array.reserve(json.size());
        for (const auto& element : json) {
            auto value = toValue(element);
            // One unreadable element, such as null, makes the entire list absent, so a caller
            // never gets a shortened list with shifted positions.
            if (!value) return std::nullopt;
            array.push_back(std::move(*value));
        }
        return DefaultsValue(std::move(array));
    }
    case Json::value_t::object: {
        // The presence test also guards the lookup below: operator[] on a const object requires
        // that the key exists.
        if (json.size() != 1 || !json.contains(dataMember)) return std::nullopt;
        const auto& text = json[dataMember];
        if (!text.is_string()) return std::nullopt;
        auto bytes = fromBase64(text.get<std::string>());
        if (!bytes) return std::nullopt;
        return DefaultsValue(std::move(*bytes));
    }
    default: return std::nullopt;
    }
}

// How deep the value's containers nest once written, looking no deeper than `limit`: any answer
// above the limit means "too deep".
std::size_t depthOf(const DefaultsValue& value, std::size_t limit) {
    // Bytes count as one level because toJson writes them as an object.
    if (value.data()) return 1;
    const auto* array = value.array();
    if (!array) return 0;
    std::size_t deepest = 0;
    for (const auto& element : *array) {
        // Stops once the answer is bound to exceed the limit, and also keeps limit - 1 from
        // wrapping below zero. At limit 0 a non-empty list returns 1 without looking inside.
        if (deepest + 1 > limit) break;
        deepest = std::max(deepest, depthOf(element, limit - 1));
    }
    return deepest + 1;
}

// Only reached for values within the bound.
Json toJson(const DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, DefaultsValue::Data>) {
                // The double braces make an object with one member; a single pair would give a
                // list of two strings.
                return Json{{dataMember, base64(v)}};
            } else if constexpr (std::is_same_v<T, DefaultsValue::Array>) {
                // Made explicitly as an array, so an empty list is written as [] and not as null,
                // which would read back as absent.
                Json array = Json::array();
                for (const auto& element : v)
                    array.push_back(toJson(element));
                return array;
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no infinity or NaN; such a value is not kept.
                return std::isfinite(v) ? Json(v) : Json();
            } else {
                return Json(v);
            }
        },
        value.storage);
}

}  // namespace

DefaultsDocument::DefaultsDocument() : json_(std::make_unique<Contents>()) {}
DefaultsDocument::~DefaultsDocument() = default;
// A moved-from document has no tree: it may only be destroyed or assigned to.
DefaultsDocument::DefaultsDocument(DefaultsDocument&&) noexcept = default;
DefaultsDocument& DefaultsDocument::operator=(DefaultsDocument&&) noexcept = default;

std::optional<DefaultsDocument> DefaultsDocument::parse(std::string_view text) {
    Json root;
    BoundedBuilder builder(root);
    try {
        // A syntax error, an empty text, anything after the first value and too deep nesting all
        // come back as false. When a key is repeated, its last value stays.
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;
    DefaultsDocument document;
    document.json_->value = std::move(root);
    return document;
}

std::optional<DefaultsValue> DefaultsDocument::object(std::string_view key) const {
    const auto& json = json_->value;
    auto it = json.find(key);
    if (it == json.end()) return std::nullopt;
    return toValue(*it);
}

bool DefaultsDocument::set(std::string_view key, const DefaultsValue& value) {
    // The outer object is one level already.
    if (depthOf(value, maxDepth - 1) > maxDepth - 1) return false;
    json_->value[std::string(key)] = toJson(value);
    return true;
}

bool DefaultsDocument::remove(std::string_view key) {
    auto& json = json_->value;
    auto it = json.find(key);
    if (it == json.end()) return false;
    json.erase(it);
    return true;
}

// Names come sorted, as the library's default object keeps them, and include members that object()
// reports as absent.
std::vector<std::string> DefaultsDocument::keys() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : json_->value.items())
        out.push_back(key);
    return out;
}

// Throws when a stored text or key is not valid UTF-8: set accepts such a string, and it is only
// noticed here.
std::string DefaultsDocument::text() const {
    return json_->value.dump(2) + "\n";
}

}  // namespace vellox::platform
