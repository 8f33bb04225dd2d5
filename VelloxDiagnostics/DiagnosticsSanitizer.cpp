/*
 * Checks that a JSON document carries only known words. `unsafePaths` parses the bytes through
 * `KeepingBuilder`, then `check` starts the recursive `walk` at the root, which gathers a path and
 * a reason for what it refuses instead of stopping at the first; an empty result means nothing was
 * refused. `collectKeys` works the other way round and gathers a document's keys so that they can
 * serve as an allow-list. Keys are matched wherever they stand, while texts under the version and
 * creation paths have rules of their own.
 */
#include "VelloxDiagnostics/DiagnosticsSanitizer.h"

#include <utility>

namespace vellox::diagnostics {

namespace {

// Works for every `char` value, negative ones included, which std::isdigit does not accept.
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Builds the document for the walk. The library's own reader keeps only the last of two equal
// keys, which would hide the first member from the check while the bytes still carry it; this
// one keeps every member in file order.
class KeepingBuilder {
public:
    using Json = SanitizerJson;
    using Members = std::vector<std::pair<const std::string, Json>>;

    // The parser calls these handlers in document order and stops at the first that returns false.
    // `add` returns a pointer, so a null one turns into that false.
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        return add(Json(value));
    }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool key(Json::string_t& value) {
        // Held until the value arrives; `add` moves it into the new member before a nested key can
        // overwrite it.
        key_ = std::move(value);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Returning false makes `sax_parse` report failure instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    // Callable only on an rvalue, since it moves the tree out and leaves the builder spent. A lone
    // scalar such as 5 is valid JSON but gives none here.
    std::optional<Json> take() && {
        if (!done_ || !root_.is_structured()) return std::nullopt;
        return std::move(root_);
    }

private:
    // A container's address stays valid while it is open: its parent gains no member until
    // the container is closed.
    Json* add(Json value) {
        if (open_.empty()) {
            if (done_) return nullptr;
            root_ = std::move(value);
            done_ = true;
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        // The cast reaches the vector beneath the object type. Its `emplace_back` appends without
        // looking for an equal key, so {"a":1,"a":2} keeps both members.
        auto& members = static_cast<Members&>(parent.get_ref<Json::object_t&>());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }
    bool open(Json container) {
        // Tested before the container is added, so at most `maxDepth` are open at once and deeper
        // input ends the parse.
        if (open_.size() >= DiagnosticsSanitizer::maxDepth) return false;
        Json* placed = add(std::move(container));
        if (!placed) return false;
        open_.push_back(placed);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json root_;
    bool done_ = false;
    std::vector<Json*> open_;
    std::string key_;
};

// `path` names the current value from the root, as in "$.events[0].kind", and selects the text
// rule; `depth` counts the root as 1.
void walk(const SanitizerJson& value, const std::string& path, std::size_t depth,
          const AllowList& keys, const AllowList& texts, std::vector<std::string>& refused) {
    if (refused.size() >= DiagnosticsSanitizer::maxPaths) return;
    if (depth > DiagnosticsSanitizer::maxDepth) {
        // Only a document built in code can get here; parsing refuses such nesting.
        refused.push_back(path + ": depth");
        return;
    }
    if (value.is_object()) {
        for (const auto& [key, child] : value.get_ref<const SanitizerJson::object_t&>()) {
            if (keys.contains(key)) {
                walk(child, path + "." + key, depth + 1, keys, texts, refused);
            } else {
                // The key itself stays out of the report: an unknown key under the root gives "$:
                // key", and its value is still walked as "$.?" so that refusals inside it show
                // too.
                refused.push_back(path + ": key");
                walk(child, path + ".?", depth + 1, keys, texts, refused);
            }
        }
    } else if (value.is_array()) {
        const auto& elements = value.get_ref<const SanitizerJson::array_t&>();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            walk(elements[i], path + "[" + std::to_string(i) + "]", depth + 1, keys, texts,
                 refused);
        }
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        bool accepted;
        // The trailing dot limits this rule to values inside "versions"; a plain string in place
        // of that object falls through to the allow-list.
        if (path.starts_with("$.versions.")) {
            accepted = text == "unknown" || DiagnosticsSanitizer::isVersionText(text);
        } else if (path == "$.created") {
            accepted = DiagnosticsSanitizer::isTimestamp(text);
        } else {
            accepted = texts.contains(text);
        }
        if (!accepted) refused.push_back(path + ": text");
    }
    // Numbers, booleans and null carry no words.
}

}  // namespace

bool DiagnosticsSanitizer::isVersionText(std::string_view text) {
    std::size_t groups = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view group = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (++groups > 3 || group.empty() || group.size() > 6) return false;
        for (char c : group) {
            if (!isAsciiDigit(c)) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Compares against a 17-character pattern in which '0' stands for any digit and every other
// character for itself. It tests shape, not the calendar, so a month of 13 passes.
bool DiagnosticsSanitizer::isTimestamp(std::string_view text) {
    static constexpr std::string_view shape = "0000-00-00T00:00Z";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0' ? !isAsciiDigit(text[i]) : text[i] != shape[i]) return false;
    }
    return true;
}

// Flattens the keys of all levels into one set, so a key found at one level is allowed at every
// level.
void DiagnosticsSanitizer::collectKeys(const SanitizerJson& value, AllowList& keys) {
    if (value.is_object()) {
        for (const auto& [key, child] : value.get_ref<const SanitizerJson::object_t&>()) {
            keys.insert(key);
            collectKeys(child, keys);
        }
    } else if (value.is_array()) {
        for (const auto& child : value)
            collectKeys(child, keys);
    }
}

// The version and creation rules match on paths that begin with "$", so they apply only when the
// caller passes "$" for the root.
void DiagnosticsSanitizer::check(const SanitizerJson& value, const std::string& path,
                                 const AllowList& keys, const AllowList& texts,
                                 std::vector<std::string>& refused) {
    walk(value, path, 1, keys, texts, refused);
}

std::optional<SanitizerJson> DiagnosticsSanitizer::parse(std::string_view bytes) {
    KeepingBuilder builder;
    try {
        // By default `sax_parse` also insists on the end of the input, so text after the document
        // makes it fail.
        if (!SanitizerJson::sax_parse(bytes.begin(), bytes.end(), &builder)) return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return std::move(builder).take();
}

std::vector<std::string> DiagnosticsSanitizer::unsafePaths(std::string_view bytes,
                                                           const AllowList& keys,
                                                           const AllowList& texts) {
    auto document = parse(bytes);
    // Covers malformed text, a lone scalar and nesting beyond the limit alike. Returning an entry
    // matters, because an empty list would read as accepted.
    if (!document) return {"not JSON"};
    std::vector<std::string> refused;
    check(*document, "$", keys, texts, refused);
    return refused;
}

}  // namespace vellox::diagnostics
