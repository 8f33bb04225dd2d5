/*
 * Checks how a failed try at locking the data folder is put into words. The first part makes real
 * folders under a fresh temporary root, tries the lock in each and compares cause, remedy and the
 * receives flag with a table. The second part passes in a hand-made failure to test a home folder
 * that does not exist. The last composes full sentences from fixed problems without touching the
 * disk.
 */
#include "CompanionLinux/DataFolderProblem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace vellox::companion {
namespace {

namespace fs = std::filesystem;

// A data folder the receiver's lock cannot be held in is said in words: which folder, what is
// wrong with it and what to do; a lock held elsewhere, or a lock file's place taken, is no problem
// of the folder's. A folder that is there and only cannot be written is still received with.
TEST(DataFolderProblem, SaysWhatIsWrongWithTheFolderInWords) {
    char pattern[] = "/tmp/vellox-folder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    // One row of the table: make prepares the disk just before the lock is tried, and an empty
    // said means that no problem may be reported.
    struct Case {
        const char* name;
        fs::path folder;
        std::function<void()> make;
        std::optional<std::pair<std::string, std::string>> said;  // cause, remedy
        bool needsPermissions = false;                            // root writes anywhere
        bool receives = false;
    };
    // Each row has its own letter under the root, so what one leaves behind cannot change the
    // result of another.
    const Case cases[] = {
        {"the folder is a file", root / "a" / "vellox",
         [&] {
             fs::create_directories(root / "a");
             // The temporary stream closes at the end of the statement, so the file is on disk
             // before the lock is tried.
             std::ofstream(root / "a" / "vellox") << "x";
         },
         std::pair{"it is a file, not a folder", "move that file away"}},
        {"a folder above is a file", root / "b" / "share" / "vellox",
         [&] { std::ofstream(root / "b") << "x"; },
         std::pair{(root / "b").string() + " is a file, not a folder", "move that file away"}},
        {"the folder cannot be made", root / "c" / "vellox",
         [&] {
             fs::create_directories(root / "c");
             // Mode 0500 lets the owner list and enter the folder but not create in it, so making
             // "vellox" below it is refused.
             chmod((root / "c").c_str(), 0500);
         },
         std::pair{"it cannot be made: your user may not write in " + (root / "c").string(),
                   "give your user write access to " + (root / "c").string()},
         true},
        {"the folder may not be written", root / "d" / "vellox",
         [&] {
             fs::create_directories(root / "d" / "vellox");
             // Here the data folder itself exists and just refuses new files, unlike the row above
             // where it cannot be made. That difference is what sets receives to true.
             chmod((root / "d" / "vellox").c_str(), 0500);
         },
         std::pair{"your user may not write in it",
                   "give your user write access to " + (root / "d" / "vellox").string()},
         true, true},
        {"the lock file's place is a folder", root / "e" / "vellox",
         [&] { fs::create_directories(root / "e" / "vellox" / "receiver.lock"); }, std::nullopt},
        {"a usable folder", root / "f" / "vellox", [] {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode bits do not stop root, so the refusals these rows expect would not happen.
        if (c.needsPermissions && geteuid() == 0) continue;
        c.make();
        const fs::path file = c.folder / "receiver.lock";
        // The order matters: the lock is tried first, and its outcome is then explained together
        // with the path.
        const auto attempt = InstanceLock::acquire(file, "vellox");
        const auto problem = DataFolderProblem::of(file, attempt);
        // These rows check just that no problem is reported. Nothing is made for "a usable
        // folder", so its row also shows that a data folder not there yet is no problem.
        if (!c.said) {
            EXPECT_FALSE(problem) << problem->cause;
            continue;
        }
        EXPECT_EQ(attempt.lock, nullptr);
        ASSERT_TRUE(problem) << attempt.error;
        EXPECT_EQ(problem->folder, c.folder);
        EXPECT_EQ(problem->cause, c.said->first);
        EXPECT_EQ(problem->remedy, c.said->second);
        EXPECT_EQ(problem->receives, c.receives);
    }
    // A home folder that is not there is named, not the root above it that no one may write in.
    {
        const fs::path home = root / "no-home";
        const fs::path file = home / ".local" / "share" / "vellox" / "receiver.lock";
        // The attempt is filled in by hand because the root made here is writable: a real try
        // would not be refused with EACCES.
        InstanceLock::Attempt failed;
        failed.error = "cannot open " + file.string() + ": Permission denied";
        failed.errorNumber = EACCES;
        // The home folder is passed in, so the result does not depend on the HOME of whoever runs
        // the test.
        const auto missing = DataFolderProblem::of(file, failed, home);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->sentence("start Stylora again"),
                  "The data folder " + file.parent_path().string() +
                      " cannot be used: your home folder " + home.string() +
                      " does not exist. Make it, or set HOME to a folder of yours, then start "
                      "Stylora again.");
        // Without a folder to write in there is nowhere to receive to, unlike the read-only folder
        // in the table.
        EXPECT_FALSE(missing->receives);
        // A data folder elsewhere is said by its own place.
        EXPECT_EQ(
            DataFolderProblem::of(root / "elsewhere" / "vellox" / "receiver.lock", failed, home)
                ->cause,
            "it cannot be made: your user may not write in " + root.string());
    }
    const DataFolderProblem problem{"/home/ana/.local/share/vellox", "it is a file, not a folder",
                                    "move that file away"};
    // The remedy is stored in lower case and without a full stop; here it opens a sentence, so its
    // first letter is raised.
    EXPECT_EQ(problem.sentence("start Stylora again"),
              "The data folder /home/ana/.local/share/vellox cannot be used: it is a file, not a "
              "folder. Move that file away, then start Stylora again.");
    const DataFolderProblem readOnly{"/home/ana/.local/share/vellox", "it is on a read-only disk",
                                     "make that disk writable", true};
    // After the colon the same kind of remedy keeps its lower case letter.
    EXPECT_EQ(readOnly.notStoredSentence("start Stylora again"),
              "The data folder /home/ana/.local/share/vellox cannot be written: it is on a "
              "read-only disk. iPads paired already can connect, but no pairing can be stored "
              "there: make that disk writable, then start Stylora again.");
    // Write access is given back so that remove_all can delete what lies inside. When run as root
    // these folders were not made, and the failing chmod calls are ignored.
    for (const char* locked : {"c", "d/vellox"})
        chmod((root / locked).c_str(), 0700);
    fs::remove_all(root);
}

}  // namespace
}  // namespace vellox::companion
