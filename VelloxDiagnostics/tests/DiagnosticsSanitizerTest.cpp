/*
 * Checks the filter that walks a JSON document and lists the positions of keys and texts outside
 * two allow lists. The tests call it through unsafe, which supplies the small shared lists below,
 * and compare the returned paths in order. Input that does not parse, or is nested too deeply,
 * yields the single entry "not JSON" in place of a walk. The shape checks for versions and
 * timestamps, and the collecting of keys, are tested on their own.
 */
#include "VelloxDiagnostics/DiagnosticsSanitizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellox::diagnostics {
namespace {

using Paths = std::vector<std::string>;

// Cases below rely on "note", "secret" and "inner" being absent here. Adding one of them would
// turn its refusal into a pass.
const AllowList keys{"format", "versions", "app", "created", "history", "route", "session", "t"};
const AllowList texts{"stylora-diagnostics", "usb", "unknown"};

Paths unsafe(std::string_view json) {
    return DiagnosticsSanitizer::unsafePaths(json, keys, texts);
}

// A version is one to three groups of ASCII digits joined by single dots. A first group of six
// digits passes and one of seven does not.
TEST(DiagnosticsSanitizerTest, VersionAndTimestampShapes) {
    for (const char* good : {"1", "14.7.1", "123456", "0.0.0", "999999.1.22"}) {
        EXPECT_TRUE(DiagnosticsSanitizer::isVersionText(good)) << good;
    }
    for (const char* bad : {"", "1.2.3.4", "1..2", ".5", "5.", "1234567", "v14", "2.1b", " 2.1",
                            "2.1 (45)", "\xd9\xa3", "1.-2"}) {
        EXPECT_FALSE(DiagnosticsSanitizer::isVersionText(bad)) << bad;
    }
    EXPECT_TRUE(DiagnosticsSanitizer::isTimestamp("2026-03-05T09:07Z"));
    // Only the shape counts, not the calendar: month 13 and hour 99 pass because each digit and
    // separator is in its place.
    EXPECT_TRUE(DiagnosticsSanitizer::isTimestamp("2026-13-45T99:99Z"));
    for (const char* bad :
         {"2026-1-5T9:7Z", "2026-03-05T09:07:59Z", "2026-03-05T09:07z", "2026-03-05 09:07Z",
          "0900-03-05T09:07", "900-03-05T09:07Z", "", "2026-03-05T09:07Z\n"}) {
        EXPECT_FALSE(DiagnosticsSanitizer::isTimestamp(bad)) << bad;
    }
    // The explicit length 18 takes in the zero byte after the 17 characters. Without it the view
    // would end at the zero and be accepted.
    EXPECT_FALSE(DiagnosticsSanitizer::isTimestamp(std::string_view("2026-03-05T09:07Z\0", 18)));
}

TEST(DiagnosticsSanitizerTest, RefusalsNamePositionsOnly) {
    // An empty paths list means the document is accepted.
    struct Case {
        const char* json;
        Paths paths;
    };
    const Case cases[] = {
        {R"({"format":"stylora-diagnostics","t":1})", {}},
        {R"({"note":"x","format":"stylora-diagnostics"})", {"$: key", "$.?: text"}},
        {R"({"note":1})", {"$: key"}},
        {R"({"format":"/Users/ann/secret"})", {"$.format: text"}},
        // Texts are not tied to keys.
        {R"({"format":"usb"})", {}},
        {R"({"versions":{"app":"unknown"}})", {}},
        {R"({"versions":{"app":"14.7.1"}})", {}},
        {R"({"versions":{"app":"14.7.1.2"}})", {"$.versions.app: text"}},
        {R"({"versions":{"app":"v14"}})", {"$.versions.app: text"}},
        {R"({"versions":{"app":""}})", {"$.versions.app: text"}},
        // Only version shapes pass under versions, not other allowed texts.
        {R"({"versions":{"app":"usb"}})", {"$.versions.app: text"}},
        {R"({"created":"2026-13-45T99:99Z"})", {}},
        {R"({"created":"2026-1-5T9:7Z"})", {"$.created: text"}},
        {R"({"created":"usb"})", {"$.created: text"}},
        {R"({"history":[{"route":"usb"}]})", {}},
        {R"({"history":[{"t":1},{"route":"Ann's iPad"}]})", {"$.history[1].route: text"}},
        // A timestamp shape is allowed only at $.created.
        {R"({"format":"2026-03-05T09:07Z"})", {"$.format: text"}},
        {R"({"session":{"secret":{"route":"home"}}})",
         {"$.session: key", "$.session.?.route: text"}},
        {R"({"session":{"secret":{"inner":"home"}}})",
         {"$.session: key", "$.session.?: key", "$.session.?.?: text"}},
        // A repeated key is walked twice: the member the last one would hide is still seen.
        {R"({"format":"private","format":"stylora-diagnostics"})", {"$.format: text"}},
        {R"([1, true, null, -1e300, 123456789012345678901234567890])", {}},
        {R"({"format":"u\u0073b"})", {}},
        {R"({"t":"\u0000"})", {"$.t: text"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unsafe(c.json), c.paths) << c.json;
}

TEST(DiagnosticsSanitizerTest, StopsAfterThirtyTwoPathsButListsEveryRefusedKey) {
    // Forty is more than maxPaths, so the array of texts has to hit the limit.
    std::string texts40 = "[";
    std::string keys40 = "{";
    for (int i = 0; i < 40; ++i) {
        texts40 += std::string(i ? "," : "") + "\"free text\"";
        keys40 += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":0";
    }
    EXPECT_EQ(unsafe(texts40 + "]").size(), DiagnosticsSanitizer::maxPaths);
    // The forty refused keys share one object, and the limit does not cut that list short.
    auto paths = unsafe(keys40 + "}");
    EXPECT_EQ(paths.size(), 40u);
    for (const auto& path : paths)
        EXPECT_EQ(path, "$: key");
}

// A bare string, number or null is valid JSON but still refused, since only an object or array may
// be the root. Comments, trailing commas, invalid UTF-8, a number too large for a double and a
// second document are refused too.
TEST(DiagnosticsSanitizerTest, OnlyObjectsAndArraysOfStrictJsonParse) {
    const Paths notJson{"not JSON"};
    for (std::string_view bytes :
         {std::string_view(""), std::string_view("\"usb\""), std::string_view("12"),
          std::string_view("null"), std::string_view("{"), std::string_view("{} {}"),
          std::string_view("{\"format\":\"\xff\"}"), std::string_view("// c\n{}"),
          std::string_view("{'a':1}"), std::string_view("[1e99999]"),
          std::string_view("{\"a\":1,}"), std::string_view("{\"a\"\0:1}", 9)}) {
        EXPECT_EQ(unsafe(bytes), notJson) << bytes;
    }
    EXPECT_EQ(unsafe("{}"), Paths{});
    EXPECT_EQ(unsafe(" [ ] \n"), Paths{});
}

TEST(DiagnosticsSanitizerTest, DeepNestingIsRefusedNotWalked) {
    const auto depth = DiagnosticsSanitizer::maxDepth;
    // Exactly maxDepth nested arrays are still accepted; one more level is not.
    std::string fits = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(unsafe(fits), Paths{});
    std::string deeper = std::string(depth + 1, '[') + std::string(depth + 1, ']');
    EXPECT_EQ(unsafe(deeper), Paths{"not JSON"});
    // A million levels could exhaust the stack of a recursive walk, so the refusal has to come
    // before one starts.
    std::string hostile = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    EXPECT_EQ(unsafe(hostile), Paths{"not JSON"});
}

// An empty key list allows nothing; it does not switch the check off. The inner key is reported as
// well, under the "?" of its refused parent.
TEST(DiagnosticsSanitizerTest, EmptyKeySetRefusesEveryKey) {
    EXPECT_EQ(DiagnosticsSanitizer::unsafePaths(R"({"a":{"b":1}})", {}, texts),
              (Paths{"$: key", "$.?: key"}));
}

TEST(DiagnosticsSanitizerTest, CollectKeysFindsEveryDepth) {
    auto document = DiagnosticsSanitizer::parse(R"({"a":[{"b":{"c":1}}],"d":"e"})");
    ASSERT_TRUE(document);
    AllowList found;
    // Keys are gathered through arrays and nested objects into the caller's list. The text "e" is
    // a value and stays out.
    DiagnosticsSanitizer::collectKeys(*document, found);
    EXPECT_EQ(found, (AllowList{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace vellox::diagnostics
