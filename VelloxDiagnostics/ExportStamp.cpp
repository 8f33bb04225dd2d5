#include "VelloxDiagnostics/ExportStamp.h"

#include "Platform/Unicode.h"
#include "VelloxDiagnostics/DiagnosticsSanitizer.h"

namespace vellox::diagnostics {

namespace {

// The blanks a version text may carry around it: tab and the space separators, not line breaks.
bool isBlank(char32_t scalar) {
    return scalar == U'\t' ||
           platform::unicode::generalCategory(scalar) == platform::unicode::GeneralCategory::Zs;
}

}  // namespace

UtcFields utcFields(std::chrono::sys_seconds date) {
    using namespace std::chrono;
    const auto day = floor<days>(date);
    const year_month_day calendar{day};
    const hh_mm_ss<seconds> time{date - day};
    UtcFields fields;
    fields.year = static_cast<int>(calendar.year());
    fields.month = static_cast<unsigned>(calendar.month());
    fields.day = static_cast<unsigned>(calendar.day());
    fields.hour = static_cast<unsigned>(time.hours().count());
    fields.minute = static_cast<unsigned>(time.minutes().count());
    fields.second = static_cast<unsigned>(time.seconds().count());
    return fields;
}

std::string twoDigits(unsigned value) {
    // Built in two steps: gcc 12 takes a literal joined to a string for an overlapping copy.
    std::string text = value < 10 ? "0" : "";
    text += std::to_string(value);
    return text;
}

std::string createdText(std::chrono::sys_seconds date) {
    const UtcFields f = utcFields(date);
    return std::to_string(f.year) + "-" + twoDigits(f.month) + "-" + twoDigits(f.day) + "T" +
           twoDigits(f.hour) + ":" + twoDigits(f.minute) + "Z";
}

namespace {

// The text with blanks and tabs trimmed from both ends when it is ASCII and `shaped` takes it;
// "unknown" otherwise.
template <typename Shape>
std::string cleaned(std::optional<std::string_view> text, const Shape& shaped) {
    static const std::string unknown = "unknown";
    if (!text) return unknown;
    auto scalars = platform::unicode::scalars(*text);
    if (!scalars) return unknown;
    std::size_t begin = 0;
    std::size_t end = scalars->size();
    while (begin < end && isBlank((*scalars)[begin]))
        ++begin;
    while (end > begin && isBlank((*scalars)[end - 1]))
        --end;
    std::string trimmed;
    for (std::size_t i = begin; i < end; ++i) {
        if ((*scalars)[i] > 0x7f) return unknown;
        trimmed += static_cast<char>((*scalars)[i]);
    }
    return shaped(trimmed) ? trimmed : unknown;
}

}  // namespace

std::string cleanVersion(std::optional<std::string_view> text) {
    return cleaned(text, [](std::string_view t) { return DiagnosticsSanitizer::isVersionText(t); });
}

}  // namespace vellox::diagnostics
