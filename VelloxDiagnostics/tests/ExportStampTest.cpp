/*
 * Checks how a time and a version string become the short texts stored in an export. Times are cut
 * to the minute in UTC, and a version is trimmed and then either kept or replaced by "unknown".
 */
#include "VelloxDiagnostics/ExportStamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace vellox::diagnostics {
namespace {

using namespace std::chrono;

sys_seconds utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Cutting goes downwards, so 23:59:59 on the last day of 1969 keeps its own minute and does not
// move up to the epoch.
TEST(ExportStampTest, CreatedTextIsUtcToTheMinute) {
    EXPECT_EQ(createdText(utc(2026, 3, 5, 9, 7, 59)), "2026-03-05T09:07Z");
    EXPECT_EQ(createdText(utc(2026, 12, 31, 23, 59, 30)), "2026-12-31T23:59Z");
    EXPECT_EQ(createdText(sys_seconds{}), "1970-01-01T00:00Z");
    EXPECT_EQ(createdText(utc(900, 1, 2, 3, 4, 5)), "900-01-02T03:04Z");
    EXPECT_EQ(createdText(utc(1969, 12, 31, 23, 59, 59)), "1969-12-31T23:59Z");
}

TEST(ExportStampTest, CleanVersionKeepsOnlyVersionShapes) {
    struct Case {
        std::optional<std::string_view> in;
        const char* out;
    };
    // Trimming comes before the shape check: " 2.1 " passes, but blanks alone leave nothing and
    // give "unknown". A missing value gives the same result as an unusable one.
    const Case cases[] = {
        {" 2.1 ", "2.1"},
        {"\t14.7.1\t", "14.7.1"},
        {"\xc2\xa0"
         "3\xe2\x80\x83",
         "3"},                 // no-break space and em space are blanks too
        {"2.1\n", "unknown"},  // line breaks are not trimmed
        {"2.1.0.4", "unknown"},
        {"2.1b", "unknown"},
        {"", "unknown"},
        {"   ", "unknown"},
        {"1..2", "unknown"},
        {".5", "unknown"},
        {"1234567", "unknown"},
        {"2.1 (45)", "unknown"},
        {"\xff"
         "1",
         "unknown"},
        {"\xd9\xa3", "unknown"},  // a digit, but not an ASCII one
        {std::nullopt, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanVersion(c.in), c.out) << c.in.value_or("(none)");
}

}  // namespace
}  // namespace vellox::diagnostics
