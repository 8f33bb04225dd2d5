#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::diagnostics {

// Texts both export files share: the creation stamp and the cleaned version texts. Dates are
// whole seconds of UTC (std::chrono::sys_seconds spans any year a calendar may give).

// "YYYY-MM-DDTHH:MMZ" in UTC (Gregorian), to the minute; the year unpadded.
std::string createdText(std::chrono::sys_seconds date);

// A version text with blanks and tabs trimmed from both ends when it is 1 to 3 dot-separated
// groups of 1 to 6 ASCII digits; "unknown" for anything else, an absent text included. Only such
// shapes may leave in an export.
std::string cleanVersion(std::optional<std::string_view> text);

// The UTC calendar fields of a date, for file names.
struct UtcFields {
    int year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
UtcFields utcFields(std::chrono::sys_seconds date);

// Two digits, a "0" in front of values below 10.
std::string twoDigits(unsigned value);

}  // namespace vellox::diagnostics
