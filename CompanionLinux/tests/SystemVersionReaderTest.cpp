#include "CompanionLinux/SystemVersionReader.h"
#include "VelloxDiagnostics/DiagnosticsExport.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <chrono>
#include <regex>
#include <string>

namespace vellox::companion {
namespace {

// The exported file on this very machine records the kernel's version numbers where the system's
// version goes, in the version shape, and the sanitizer lets it out.
TEST(SystemVersionReader, TheExportRecordsThisKernelsVersion) {
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    std::smatch numbers;
    const std::string release = info.release;
    ASSERT_TRUE(std::regex_search(release, numbers, std::regex("^[0-9]{1,6}(\\.[0-9]{1,6}){0,2}")));

    const auto report = diagnostics::DiagnosticsExport::build(
        {}, "0.1.0", "0.1.0", readSystemVersion(), std::chrono::sys_seconds{});
    EXPECT_EQ(report.versions.macOS, numbers.str());
    const auto bytes = diagnostics::DiagnosticsExport::encode(report);
    const std::string file(bytes.begin(), bytes.end());
    EXPECT_NE(file.find("\"macOS\": \"" + numbers.str() + "\""), std::string::npos) << file;
}

}  // namespace
}  // namespace vellox::companion
