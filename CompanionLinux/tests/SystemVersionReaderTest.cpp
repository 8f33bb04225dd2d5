#include "CompanionLinux/SystemVersionReader.h"
#include "VelloxDiagnostics/DiagnosticsExport.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

namespace vellox::companion {
namespace {

// The exported file on this very machine names its distribution and kernel where the system's
// version goes, and the sanitizer lets that out.
TEST(SystemVersionReader, TheExportRecordsThisSystemsDistributionAndKernel) {
    const bool hasOsRelease = std::filesystem::exists("/etc/os-release") ||
                              std::filesystem::exists("/usr/lib/os-release");
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    std::smatch numbers;
    const std::string release = info.release;
    ASSERT_TRUE(std::regex_search(release, numbers, std::regex("^[0-9]+(\\.[0-9]+){0,2}")));

    const auto report = diagnostics::DiagnosticsExport::build(
        {}, "0.1.0", "0.1.0", readSystemVersion(), std::chrono::sys_seconds{});
    const std::string& system = report.versions.macOS;
    const std::string kernel = "Linux " + numbers.str();
    if (hasOsRelease) {
        EXPECT_TRUE(std::regex_match(system, std::regex("[a-z0-9._-]+( [a-z0-9._-]+)?, .*")))
            << system;
        EXPECT_TRUE(system.ends_with(", " + kernel)) << system;
    } else {
        EXPECT_EQ(system, kernel);
    }
    const auto bytes = diagnostics::DiagnosticsExport::encode(report);
    const std::string file(bytes.begin(), bytes.end());
    EXPECT_NE(file.find("\"macOS\": \"" + system + "\""), std::string::npos) << file;
}

}  // namespace
}  // namespace vellox::companion
