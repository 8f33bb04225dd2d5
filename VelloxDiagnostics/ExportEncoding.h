#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DiagnosticsSanitizer.h"

// The encoding both export files go through; only the library's .cpp files include this.
namespace vellox::diagnostics::exportio {

// The largest export file accepted, in bytes.
inline constexpr std::size_t maxBytes = 2'000'000;

// Pretty-printed with every object's keys sorted and "/" left unescaped, then held to the size
// limit, parsed back and walked by the sanitizer: the bytes come back only when every key and
// text is allowed. Throws ExportFailure (tooLarge, unsafe); an encoder error (a text that is not
// UTF-8, a figure that is not finite) is thrown as the encoder's own exception.
std::vector<uint8_t> encodeChecked(const nlohmann::json& document, const AllowList& keys,
                                   const AllowList& texts);

// Every object key of a sample document once written plainly and parsed back; empty when that
// fails, so every key of every file is then refused.
AllowList keysOf(const nlohmann::json& sample);

}  // namespace vellox::diagnostics::exportio
