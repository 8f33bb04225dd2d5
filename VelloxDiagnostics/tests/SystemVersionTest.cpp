#include "VelloxDiagnostics/SystemVersion.h"
#include "VelloxDiagnostics/DiagnosticsExport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

namespace vellox::diagnostics {
namespace {

// Only the kernel's version numbers leave, at most three groups; the local suffix stays behind.
TEST(SystemVersionTest, RecordsTheKernelsVersionAndNothingElse) {
    struct Case {
        std::optional<std::string_view> kernel;
        const char* text;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"5.15.0-91-generic", "5.15.0"},
        {"6.18.44-fc-v2633", "6.18.44"},
        {"6.7.1.2-custom", "6.7.1"},
        {"6.1", "6.1"},
        {"1234567.1.0", "unknown"},  // no version has a group of seven digits
        {"custom-kernel", "unknown"},
        {"", "unknown"},
        {std::nullopt, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemVersion(c.kernel), c.text) << c.kernel.value_or("(none)");
    }
}

// Every version of an exported file is "unknown" or 1 to 3 dot-separated groups of 1 to 6 ASCII
// digits, as any reader of the file checks it; a text of another shape under "versions" stops
// the export.
TEST(SystemVersionTest, TheExportedVersionsKeepTheVersionShape) {
    const std::regex versionRule("unknown|[0-9]{1,6}(\\.[0-9]{1,6}){0,2}");
    const auto report =
        DiagnosticsExport::build({}, "0.1.0", "0.1.0", systemVersion("6.1.0-18-amd64"), {});
    const auto bytes = DiagnosticsExport::encode(report);
    const auto file = nlohmann::json::parse(bytes.begin(), bytes.end());
    EXPECT_EQ(file["versions"]["macOS"], "6.1.0");
    for (const auto& [key, value] : file["versions"].items()) {
        EXPECT_TRUE(std::regex_match(value.get<std::string>(), versionRule)) << key;
    }
    EXPECT_EQ(DiagnosticsExport::build({}, "1", "1", "debian 12, Linux 6.1.0", {}).versions.macOS,
              "unknown");

    for (const char* system : {"debian 12, Linux 6.1.0", "Linux 6.1.0", "debian 12", "6.1.0-18"}) {
        auto placed = report;
        placed.versions.macOS = system;  // past the cleaning of build
        try {
            (void)DiagnosticsExport::encode(placed);
            ADD_FAILURE() << "let out: " << system;
        } catch (const ExportFailure& failure) {
            EXPECT_EQ(failure, ExportFailure::unsafe({"$.versions.macOS: text"})) << system;
        }
    }
}

}  // namespace
}  // namespace vellox::diagnostics
