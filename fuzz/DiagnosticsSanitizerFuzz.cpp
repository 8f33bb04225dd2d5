// Diagnostics sanitizer: whatever JSON text comes in, a clean verdict must mean every key of the
// document (repeated ones too) is allow-listed and every text allowed at its place; refusals must
// name no refused content; a document that reads as a report must encode within the size limit
// to a file the sanitizer passes.
#include "FuzzCheck.h"
#include "VelloxDiagnostics/DiagnosticsExport.h"
#include "VelloxDiagnostics/DiagnosticsSanitizer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vellox::diagnostics;

namespace {

// Every key and text as an independent SAX pass sees them, with the path the text sits at.
struct Audit : nlohmann::json_sax<nlohmann::json> {
    // The pieces from the root to the current place. The "$" is never popped, which the size
    // checks below see to.
    std::vector<std::string> path{"$"};
    // Runs in step with index: one entry for each open container, above a root entry that is no
    // array.
    std::vector<bool> inArray{false};
    std::vector<std::size_t> index{0};
    std::string pendingKey;
    // Only ever falls from true to false, so one bad key or text decides the whole document.
    bool clean = true;

    std::string here() const {
        std::string text;
        // The pieces bring their own "." or brackets, so they are joined without a separator.
        for (const auto& piece : path)
            text += piece;
        return text;
    }
    // Handles one scalar; null stands for a value that is not text, which still moves the array
    // index but is not judged. In {"a":["x","y"]} the texts are seen at $.a[0] and $.a[1], and
    // closing the array then drops ".a".
    void value(const std::string* text) {
        if (inArray.back()) path.push_back("[" + std::to_string(index.back()++) + "]");
        if (text) {
            const std::string at = here();
            bool ok;
            // The place decides the rule: version texts and the timestamp are checked by form,
            // while other texts must be on the fixed list.
            if (at.starts_with("$.versions.")) {
                ok = *text == "unknown" || DiagnosticsSanitizer::isVersionText(*text);
            } else if (at == "$.created") {
                ok = DiagnosticsSanitizer::isTimestamp(*text);
            } else {
                ok = DiagnosticsSanitizer::allowedTexts().contains(*text);
            }
            clean = clean && ok;
        }
        // Drops the index pushed above or the key pushed by key(). A scalar as the whole document
        // has neither, and "$" stays.
        if (path.size() > 1) path.pop_back();
    }
    // Returning true tells the parser to go on.
    bool null() override { return value(nullptr), true; }
    bool boolean(bool) override { return value(nullptr), true; }
    bool number_integer(number_integer_t) override { return value(nullptr), true; }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr), true; }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr), true; }
    bool string(string_t& s) override { return value(&s), true; }
    bool binary(binary_t&) override { return false; }
    bool open(bool array) {
        // The index belongs to the enclosing array, so it is taken before the new container's
        // entries are pushed.
        if (inArray.back()) path.push_back("[" + std::to_string(index.back()++) + "]");
        inArray.push_back(array);
        index.push_back(0);
        return true;
    }
    bool close() {
        inArray.pop_back();
        index.pop_back();
        // Removes the piece that led to this container, its key or its index in the parent.
        if (path.size() > 1) path.pop_back();
        return true;
    }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        // Runs on each key event, so a repeated key is checked too, where a parsed object would
        // keep only one.
        clean = clean && DiagnosticsSanitizer::allowedKeys().contains(k);
        // Stays on the path until value() or close() takes it off.
        path.push_back("." + k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Makes sax_parse return false for broken JSON instead of throwing.
        return false;
    }
};

// A refusal path is "$", then ".<allowed key>", ".?" or "[n]", then ": key" or ": text".
bool wellFormed(const std::string& path) {
    // The one refusal that has no path, as there is no document to point into.
    if (path == "not JSON") return true;
    std::string_view rest(path);
    if (!rest.starts_with("$")) return false;
    rest.remove_prefix(1);
    // Eats one piece a turn up to the colon: "$.?[0]: text" loses ".?", then "[0]", and leaves ":
    // text" for the last check.
    while (!rest.empty() && rest[0] != ':') {
        if (rest[0] == '[') {
            auto end = rest.find(']');
            if (end == std::string_view::npos) return false;
            rest.remove_prefix(end + 1);
        } else if (rest[0] == '.') {
            rest.remove_prefix(1);
            auto end = rest.find_first_of(".[:");
            auto key = rest.substr(0, end);
            // A refused key must appear as "?"; if its own name leaked into the path, it would
            // fail here.
            if (key != "?" && !DiagnosticsSanitizer::allowedKeys().contains(key)) return false;
            rest.remove_prefix(key.size());
        } else {
            return false;
        }
    }
    return rest == ": key" || rest == ": text";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto refused = DiagnosticsExport::unsafePaths(text);
    for (const auto& path : refused)
        FUZZ_CHECK(wellFormed(path));
    // The check goes one way: an empty list of refusals demands a clean audit, but a refusal does
    // not demand that the audit object.
    if (refused.empty()) {
        Audit audit;
        bool parsed = false;
        try {
            parsed = nlohmann::json::sax_parse(text, &audit);
        } catch (const nlohmann::json::exception&) {
        }
        // If the parser threw, this is still false, so passing a text that cannot be parsed counts
        // as a failure.
        FUZZ_CHECK(parsed);
        FUZZ_CHECK(audit.clean);
    }
    try {
        // Tried whether or not the text was refused above, so encode also meets reports holding
        // content it may have to reject.
        auto report = nlohmann::json::parse(text).get<DiagnosticsReport>();
        try {
            auto bytes = DiagnosticsExport::encode(report);
            FUZZ_CHECK(bytes.size() <= DiagnosticsExport::maxBytes);
            // The encoded file goes back through the same sanitizer, which must find nothing to
            // refuse.
            FUZZ_CHECK(
                DiagnosticsExport::unsafePaths(
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
                    .empty());
        } catch (const ExportFailure&) {
        }
    } catch (const nlohmann::json::exception&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
