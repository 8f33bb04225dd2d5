#include "PlatformLinux/InotifyFolderWatcher.h"

#include "Platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vellox::platform {
namespace {

constexpr uint64_t ms = 1'000'000;

class InotifyFolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellox-watch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directory(root / "a");
        std::filesystem::create_directory(root / "b");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void touch(const std::filesystem::path& file) {
        std::ofstream(file) << "x";
        queue.runReady();  // the queue sees the event now
    }

    ManualQueue queue;
    std::filesystem::path root;
    int changes = 0;
};

TEST_F(InotifyFolderWatcherTest, ABurstRunsTheActionOnceASecondAfterTheLastChange) {
    InotifyFolderWatcher watcher(queue, {root / "missing", root / "a", root / "b"}, 1000 * ms,
                                 [&] { ++changes; });
    EXPECT_EQ(watcher.watchedFolders(), 2u);  // the missing folder is skipped

    touch(root / "a" / "one.desktop");
    queue.advance(400 * ms);
    touch(root / "b" / "two.desktop");
    queue.advance(400 * ms);
    std::filesystem::rename(root / "a" / "one.desktop", root / "a" / "three.desktop");
    queue.runReady();
    queue.advance(999 * ms);
    EXPECT_EQ(changes, 0);
    queue.advance(1 * ms);
    EXPECT_EQ(changes, 1);
    queue.advance(5000 * ms);
    EXPECT_EQ(changes, 1);

    std::filesystem::remove(root / "b" / "two.desktop");
    queue.runReady();
    queue.advance(1000 * ms);
    EXPECT_EQ(changes, 2);
}

TEST_F(InotifyFolderWatcherTest, StopDropsAScheduledActionAndNothingWatchedNeverRuns) {
    InotifyFolderWatcher watcher(queue, {root / "a"}, 1000 * ms, [&] { ++changes; });
    touch(root / "a" / "one.desktop");
    queue.advance(500 * ms);
    watcher.stop();
    std::ofstream(root / "a" / "two.desktop") << "x";
    queue.runReady();
    queue.advance(5000 * ms);
    EXPECT_EQ(changes, 0);

    InotifyFolderWatcher none(queue, {root / "missing", root / "a" / "one.desktop"}, 1000 * ms,
                              [&] { ++changes; });
    EXPECT_EQ(none.watchedFolders(), 0u);
    queue.advance(5000 * ms);
    EXPECT_EQ(changes, 0);
}

// A file written over in place (a copy of a backup, an editor) is a change, and the folder is
// followed by its path: moved away and back, or put back as another folder, it is watched again.
TEST_F(InotifyFolderWatcherTest, WritesInPlaceAreFollowedAndSoIsTheFolderAtItsPath) {
    const std::filesystem::path data = root / "a";
    std::ofstream(data / "book") << "old";
    InotifyFolderWatcher watcher(queue, {data}, 100 * ms, [&] { ++changes; });
    const auto settled = [&] {
        queue.runReady();
        queue.advance(100 * ms);
        return changes;
    };

    std::ofstream(data / "book", std::ios::trunc) << "restored";
    EXPECT_EQ(settled(), 1) << "written in place";

    std::filesystem::rename(data, root / "away");
    EXPECT_EQ(settled(), 2) << "moved away";
    std::ofstream(root / "away" / "book", std::ios::trunc) << "elsewhere";
    EXPECT_EQ(settled(), 2) << "what happens in the folder moved away is not its path's";
    std::filesystem::rename(root / "away", data);
    EXPECT_EQ(settled(), 3) << "moved back";
    std::ofstream(data / "book", std::ios::trunc) << "again";
    EXPECT_EQ(settled(), 4);

    // Put back as another folder: the new one is watched.
    std::filesystem::rename(data, root / "old");
    EXPECT_EQ(settled(), 5);
    std::filesystem::create_directory(data);
    EXPECT_EQ(settled(), 6) << "a folder at its path again";
    std::ofstream(data / "book") << "new";
    EXPECT_EQ(settled(), 7);
    std::ofstream(data / "book", std::ios::trunc) << "newer";
    EXPECT_EQ(settled(), 8);
    std::ofstream(root / "old" / "book", std::ios::trunc) << "gone";
    std::ofstream(root / "b" / "beside") << "x";
    EXPECT_EQ(settled(), 8) << "nothing else in the parent folder counts";
    EXPECT_EQ(watcher.watchedFolders(), 1u);
}

// The folder's path taken away from above (a folder over it removed or moved away) and made again,
// however many folders on the way: the nearest folder still there is watched for the path to come
// back down, and the folder at the path is watched again, not the one moved away. So also while a
// file is held open in it (as the receiver holds its lock file in its data folder), which keeps the
// removed folders from telling their own removal.
TEST_F(InotifyFolderWatcherTest, APathTakenAwayAboveTheFolderIsFollowedBackDown) {
    namespace fs = std::filesystem;
    const fs::path data = root / "a" / "share" / "vellox";
    struct Case {
        const char* name;
        std::function<void()> takeAway;
        std::function<void()> bringBack;
    };
    const Case cases[] = {
        {"parent removed, made again one folder at a time",
         [&] { fs::remove_all(root / "a" / "share"); },
         [&] {
             fs::create_directory(root / "a" / "share");
             queue.runReady();
             fs::create_directory(data);
         }},
        {"two folders above removed, made again at once", [&] { fs::remove_all(root / "a"); },
         [&] { fs::create_directories(data); }},
        {"parent moved away, a new one made", [&] { fs::rename(root / "a", root / "b" / "old"); },
         [&] { fs::create_directories(data); }},
        {"parent moved away and back",
         [&] { fs::rename(root / "a" / "share", root / "b" / "away"); },
         [&] { fs::rename(root / "b" / "away", root / "a" / "share"); }},
    };
    for (const bool held : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (held ? ", a file held open in it" : ""));
            fs::remove_all(root / "a");
            fs::remove_all(root / "b");
            fs::create_directories(data);
            fs::create_directories(root / "b");
            std::ofstream(data / "book") << "in use";
            const int lock =
                held ? ::open((data / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600) : -1;
            ASSERT_EQ(lock >= 0, held);
            changes = 0;
            InotifyFolderWatcher watcher(queue, {data}, 100 * ms, [&] { ++changes; });
            const auto settled = [&] {
                queue.runReady();
                queue.advance(100 * ms);
                return changes;
            };
            ASSERT_EQ(watcher.foldersPresent(), 1u);

            c.takeAway();
            EXPECT_EQ(settled(), 1) << "gone from its path";
            EXPECT_EQ(watcher.foldersPresent(), 0u);
            for (const auto& entry : fs::recursive_directory_iterator(root / "b")) {
                if (entry.path().filename() == "book") std::ofstream(entry.path()) << "elsewhere";
            }
            EXPECT_EQ(settled(), 1) << "the folder moved away is not its path's";

            c.bringBack();
            EXPECT_EQ(settled(), 2) << "at its path again";
            EXPECT_EQ(watcher.foldersPresent(), 1u);
            std::ofstream(data / "book", std::ios::trunc) << "restored";
            EXPECT_EQ(settled(), 3) << "what is written there is seen";
            if (lock >= 0) ::close(lock);
        }
}

// A symbolic link on the folder's path re-pointed as `ln -sfn` does it (a new link renamed over the
// old one): the folder at the path is another one from then on, watched in place of the old.
TEST_F(InotifyFolderWatcherTest, ALinkOnThePathRePointedByARenameIsFollowed) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        fs::path link;     // re-pointed from `before` to `after`
        fs::path watched;  // the folder followed, through the link
        fs::path before, after;
        fs::path book;  // the file written in the folder, below the link's target
    };
    const Case cases[] = {
        {"the folder is the link", root / "b" / "vellox", root / "b" / "vellox", root / "a" / "one",
         root / "a" / "two", "book"},
        {"a folder above is the link", root / "b" / "share", root / "b" / "share" / "vellox",
         root / "a" / "one", root / "a" / "two", fs::path("vellox") / "book"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "a");
        fs::remove_all(root / "b");
        fs::create_directories(root / "b");
        for (const fs::path& target : {c.before, c.after}) {
            fs::create_directories((target / c.book).parent_path());
            std::ofstream(target / c.book) << "in use";
        }
        fs::create_directory_symlink(c.before, c.link);
        changes = 0;
        InotifyFolderWatcher watcher(queue, {c.watched}, 100 * ms, [&] { ++changes; });
        const auto settled = [&] {
            queue.runReady();
            queue.advance(100 * ms);
            return changes;
        };

        fs::create_directory_symlink(c.after, root / "b" / ".link.new");
        fs::rename(root / "b" / ".link.new", c.link);
        EXPECT_EQ(settled(), 1) << "another folder at its path";
        std::ofstream(c.before / c.book, std::ios::trunc) << "the old target";
        EXPECT_EQ(settled(), 1) << "the old target is no longer its path's";
        std::ofstream(c.after / c.book, std::ios::trunc) << "forgotten";
        EXPECT_EQ(settled(), 2) << "what is written in the new target is seen";
    }
}

// A daemon's socket appearing in its folder is a change like any other, and with no quiet delay
// the action follows in the same turn of the queue.
TEST_F(InotifyFolderWatcherTest, ASocketBoundInTheFolderRunsTheActionAtOnceWithoutDelay) {
    InotifyFolderWatcher watcher(queue, {root / "a"}, 0, [&] { ++changes; });
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root / "a" / "daemon.sock").string();
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    queue.runReady();
    EXPECT_EQ(changes, 1);
    ::close(fd);
}

}  // namespace
}  // namespace vellox::platform
