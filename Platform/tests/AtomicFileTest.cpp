/*
 * Runs the atomic file writer against a real temporary folder: replacing, failing, meeting a link,
 * and writing relative to an open folder. The fixture gives a test its own folder and removes it
 * afterwards. Several tests also list the folder, because a leftover temporary would not show in
 * the file's contents.
 */
#include "Platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellox::platform {
namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test programs running side by side out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vellox-export-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A file that cannot be opened reads as an empty string, so the expectations compare against
    // non-empty text.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Directory order is unspecified, so comparing the result with a list is reliable only for a
    // single entry, as the tests here do.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

    std::filesystem::path folder_;
};

TEST_F(AtomicFileTest, ReplacesTheFileWholeAndLeavesNoTemporary) {
    const auto path = folder_ / "Stylora-diagnostics-2026-03-05-0907.json";
    const std::vector<uint8_t> first{'{', '}'};
    writeFileAtomically(path, first);
    EXPECT_EQ(read(path), "{}");
    const std::vector<uint8_t> second(100'000, 'x');
    writeFileAtomically(path, second);
    EXPECT_EQ(read(path), std::string(100'000, 'x'));
    EXPECT_EQ(names(), std::vector<std::string>{path.filename().string()});
}

TEST_F(AtomicFileTest, FailsWithoutLeavingAnything) {
    const std::vector<uint8_t> bytes{'{', '}'};
    EXPECT_THROW(writeFileAtomically(folder_ / "missing" / "file.json", bytes), std::system_error);
    // A folder already at the destination cannot be replaced by a file. The listing below then
    // shows that the failed write left no temporary beside it.
    std::filesystem::create_directory(folder_ / "taken");
    EXPECT_THROW(writeFileAtomically(folder_ / "taken", bytes), std::system_error);
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

TEST_F(AtomicFileTest, ReplacesALinkInsteadOfWritingThroughIt) {
    const auto target = folder_ / "target";
    { std::ofstream(target) << "keep"; }
    const auto path = folder_ / "export.json";
    std::filesystem::create_symlink(target, path);
    const std::vector<uint8_t> bytes{'[', ']'};
    writeFileAtomically(path, bytes);
    // Read through the target's own path: had the write followed the link, "keep" would be gone.
    EXPECT_EQ(read(target), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read(path), "[]");
}

TEST_F(AtomicFileTest, InsideAnOpenFolderKeepsAnExistingFileWhenAsked) {
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::vector<uint8_t> first{'1'};
    const std::vector<uint8_t> second{'2'};
    // With a zero mask no permission bits are hidden, so the 0600 checked below has to come from
    // the writer. The mask belongs to the whole process and is put back straight after the write.
    const mode_t oldMask = ::umask(0);
    EXPECT_TRUE(writeFileAtomically(folder, "item", first, 0600, AtomicReplace::keepExisting));
    ::umask(oldMask);
    // False means the existing file was kept, which is not an error; the content is still "1".
    EXPECT_FALSE(writeFileAtomically(folder, "item", second, 0600, AtomicReplace::keepExisting));
    EXPECT_EQ(read(folder_ / "item"), "1");
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "item").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(writeFileAtomically(folder, "item", second, 0600));
    EXPECT_EQ(read(folder_ / "item"), "2");
    EXPECT_EQ(names(), std::vector<std::string>{"item"});
    // The name must be a single entry inside the folder, so empty text, the dot entries and
    // anything with a slash are refused.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_THROW(writeFileAtomically(folder, bad, first, 0600), std::system_error) << bad;
    ::close(folder);
}

// A match needs a leading dot, some text before ".tmp-" and twelve lower-case hexadecimal digits.
// The refused names include one without the dot, one with eleven digits, one with capitals and one
// with nothing before the suffix.
TEST(AtomicTemporary, RecognisesOnlyTheWritersOwnNames) {
    EXPECT_TRUE(isAtomicTemporary(".defaults.json.tmp-0123456789ab"));
    EXPECT_TRUE(isAtomicTemporary(".61.62.secret.tmp-ffffffffffff"));
    for (const char* name :
         {"defaults.json", "defaults.json.tmp-0123456789ab", ".defaults.json.tmp-0123456789a",
          ".x.tmp-0123456789AB", ".tmp-0123456789ab"})
        EXPECT_FALSE(isAtomicTemporary(name)) << name;
}

}  // namespace
}  // namespace vellox::platform
