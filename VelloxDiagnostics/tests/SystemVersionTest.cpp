#include "VelloxDiagnostics/SystemVersion.h"
#include "VelloxDiagnostics/DiagnosticsExport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace vellox::diagnostics {
namespace {

constexpr const char* debian = R"os(PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"
NAME="Debian GNU/Linux"
VERSION_ID="12"
VERSION="12 (bookworm)"
ID_LIKE=not-this
ID=debian
HOME_URL="https://www.debian.org/"
)os";

// Only the distribution's id and version id and the kernel's numbers leave; each part stands
// alone when the other cannot be read or is not of its shape.
TEST(SystemVersionTest, RecordsTheDistributionAndTheKernelAndNothingElse) {
    struct Case {
        std::optional<std::string_view> osRelease;
        std::optional<std::string_view> kernel;
        const char* text;
    };
    const Case cases[] = {
        {debian, "6.1.0-18-amd64", "debian 12, Linux 6.1.0"},
        {"ID=ubuntu\nVERSION_ID='22.04'\n", "5.15.0-91-generic", "ubuntu 22.04, Linux 5.15.0"},
        {"NAME=Arch Linux\nID=arch\n", "6.7.1-arch1-1", "arch, Linux 6.7.1"},
        {std::nullopt, "6.18.44-fc-v2633", "Linux 6.18.44"},
        {"ID=\"My Distro\"\nVERSION_ID=1\n", "6.1.0", "Linux 6.1.0"},
        {"ID=debian\nVERSION_ID=\"12 (bookworm)\"\n", "6.1", "Linux 6.1"},
        {debian, "custom-kernel", "debian 12"},
        {debian, std::nullopt, "debian 12"},
        {"", "", "unknown"},
        {std::nullopt, std::nullopt, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemVersion(c.osRelease, c.kernel), c.text)
            << c.osRelease.value_or("(none)") << " / " << c.kernel.value_or("(none)");
    }
}

// The system text leaves under the system's key only: elsewhere, and in any other shape, the
// sanitizer refuses it, and building the report turns a text of another shape into "unknown".
TEST(SystemVersionTest, OnlyTheSystemsVersionMayHoldTheSystemText) {
    const auto report = DiagnosticsExport::build({}, "1.2", "3", " debian 12, Linux 6.1.0 ",
                                                 std::chrono::sys_seconds{});
    EXPECT_EQ(report.versions.macOS, "debian 12, Linux 6.1.0");
    EXPECT_NO_THROW(DiagnosticsExport::encode(report));
    EXPECT_EQ(DiagnosticsExport::build({}, "1", "1", "Darwin 23.1 ann-laptop", {}).versions.macOS,
              "unknown");
    EXPECT_EQ(DiagnosticsExport::build({}, "debian 12", "1", "1", {}).versions.app, "unknown");

    for (const char* refused :
         {"Debian 12, Linux 6.1.0", "debian 12,Linux 6.1.0", "debian 12, Linux 6.1.0-18-amd64",
          "debian 12 (bookworm)", "debian, 12", ", Linux 6.1", "Linux ", "a b c"}) {
        EXPECT_FALSE(DiagnosticsSanitizer::isSystemText(refused)) << refused;
    }
    auto placed = report;
    placed.versions.app = placed.versions.macOS;
    try {
        (void)DiagnosticsExport::encode(placed);
        ADD_FAILURE() << "a system text under the app's version was let out";
    } catch (const ExportFailure& failure) {
        EXPECT_EQ(failure, ExportFailure::unsafe({"$.versions.app: text"}));
    }
}

}  // namespace
}  // namespace vellox::diagnostics
