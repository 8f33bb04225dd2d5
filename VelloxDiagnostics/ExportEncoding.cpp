#include "VelloxDiagnostics/ExportEncoding.h"

#include <cmath>
#include <stdexcept>

#include "VelloxDiagnostics/ExportFailure.h"

namespace vellox::diagnostics::exportio {

namespace {

// The library writes a NaN or an infinity as null, which our files never hold.
void requireFinite(const nlohmann::json& value) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        throw std::invalid_argument("a diagnostics figure is not a finite number");
    }
    if (value.is_structured()) {
        for (const auto& child : value)
            requireFinite(child);
    }
}

}  // namespace

std::vector<uint8_t> encodeChecked(const nlohmann::json& document, const AllowList& keys,
                                   const AllowList& texts) {
    requireFinite(document);
    // nlohmann::json keeps object keys in a std::map: every level comes out sorted.
    const std::string text = document.dump(2);
    if (text.size() > maxBytes) throw ExportFailure::tooLarge(static_cast<int64_t>(text.size()));
    auto refused = DiagnosticsSanitizer::unsafePaths(text, keys, texts);
    if (!refused.empty()) throw ExportFailure::unsafe(std::move(refused));
    return std::vector<uint8_t>(text.begin(), text.end());
}

AllowList keysOf(const nlohmann::json& sample) {
    AllowList keys;
    try {
        auto parsed = DiagnosticsSanitizer::parse(sample.dump());
        if (parsed) DiagnosticsSanitizer::collectKeys(*parsed, keys);
    } catch (const nlohmann::json::exception&) {
    }
    return keys;
}

}  // namespace vellox::diagnostics::exportio
