#pragma once

#include "tools/tablet-probe/ProbeCommand.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The tablet-probe tool's command line: its usage text and the parser. No I/O; the tool's entry
// point prints and runs what this returns.
namespace vellox::probe::ProbeCommandLine {

// What tablet-probe help prints: lines joined by line feeds, without one after the last.
extern const std::string_view usage;

// Reads the arguments (without the program name; the first is the command word) into one
// command. Throws ProbeError (usage, outOfRange) or protocol::ProtocolValidationError
// (nonFiniteValue) for the first thing wrong; there is no partial result.
ProbeCommand parse(std::span<const std::string> arguments);

// A decimal integer: an optional sign, then digits only, within the signed 64-bit range.
std::optional<int64_t> wholeNumber(std::string_view text);
// A C-locale floating-point number filling the whole text, without leading white space. "inf"
// and "nan" are read (the range checks refuse them later).
std::optional<double> decimalNumber(std::string_view text);

}  // namespace vellox::probe::ProbeCommandLine
