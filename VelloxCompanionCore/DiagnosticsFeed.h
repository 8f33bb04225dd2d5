#pragma once

#include <optional>
#include <string>

// The bridge from what the receiver publishes to the once-a-second diagnostics record.
namespace vellox::companion::DiagnosticsFeed {

// "12 ms"; "0.4 ms" below one millisecond; an em dash when unknown.
std::string millis(std::optional<double> milliseconds);

}  // namespace vellox::companion::DiagnosticsFeed
