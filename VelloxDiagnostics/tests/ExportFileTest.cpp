/*
 * Checks the two text stamps an export carries and the function that puts its bytes on disk. The
 * stamp tests are pure calls on fixed times and strings. The file tests share a fixture that gives
 * each test an empty folder, and look at both the content written and the names left behind, since
 * a write must either replace the file completely or leave nothing new.
 */
#include "VelloxDiagnostics/ExportFile.h"
#include "VelloxDiagnostics/ExportStamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace vellox::diagnostics {
namespace {

using namespace std::chrono;

sys_seconds utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Seconds are cut downwards, even before 1970: one second before the epoch stays in 23:59 of the
// day before, where cutting towards zero would give 1970-01-01T00:00Z. Years under 1000 are not
// padded.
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
    // Some literals are split because a hex escape takes in every hex digit after it: "\xa0"
    // directly followed by 3 would be read as one escape.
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

class ExportFileTest : public ::testing::Test {
protected:
    // The process id and test name make the folder unique per test and run. Removing it first
    // clears what an aborted run with the same id may have left.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vellox-export-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    // Runs after a failed assertion too, so a failing test does not leave its folder behind.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Binary mode keeps the bytes as they are on disk, so comparisons are exact.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Lists the top level only, in no defined order, so the tests compare it with lists of one
    // name.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

    std::filesystem::path folder_;
};

TEST_F(ExportFileTest, ReplacesTheFileWholeAndLeavesNoTemporary) {
    const auto path = folder_ / "Stylora-diagnostics-2026-03-05-0907.json";
    const std::vector<uint8_t> first{'{', '}'};
    writeExportFile(path, first);
    EXPECT_EQ(read(path), "{}");
    // Far longer than the first content and made of a different byte, so a partial write or a
    // leftover of "{}" would show.
    const std::vector<uint8_t> second(100'000, 'x');
    writeExportFile(path, second);
    EXPECT_EQ(read(path), std::string(100'000, 'x'));
    // The target being the only name left shows that no helper file stays behind after two writes.
    EXPECT_EQ(names(), std::vector<std::string>{path.filename().string()});
}

TEST_F(ExportFileTest, FailsWithoutLeavingAnything) {
    const std::vector<uint8_t> bytes{'{', '}'};
    EXPECT_THROW(writeExportFile(folder_ / "missing" / "file.json", bytes), std::system_error);
    // A directory at the target path cannot be replaced by a file. The failure must also clean up,
    // so "taken" remains the only name.
    std::filesystem::create_directory(folder_ / "taken");
    EXPECT_THROW(writeExportFile(folder_ / "taken", bytes), std::system_error);
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

// The link itself gives way to a regular file holding the new bytes, and the file it pointed to
// keeps its content. Opening the path for writing would follow the link and overwrite the target
// instead.
TEST_F(ExportFileTest, ReplacesALinkInsteadOfWritingThroughIt) {
    const auto target = folder_ / "target";
    { std::ofstream(target) << "keep"; }
    const auto path = folder_ / "export.json";
    std::filesystem::create_symlink(target, path);
    const std::vector<uint8_t> bytes{'[', ']'};
    writeExportFile(path, bytes);
    EXPECT_EQ(read(target), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read(path), "[]");
}

}  // namespace
}  // namespace vellox::diagnostics
