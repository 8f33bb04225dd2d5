// The receiver's lock kept at its path on real folders while they are removed, made again and
// re-pointed, with real processes taking it meanwhile.

#include "CompanionLinux/ReceiverLockKeeper.h"
#include "Platform/ManualQueue.h"
#include "PlatformLinux/InotifyFolderWatcher.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace vellox::companion {
namespace {

namespace fs = std::filesystem;
using Kind = ReceiverLockKeeper::Outcome::Kind;

class ReceiverLockKeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellox-keeper-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        file = root / "share" / "vellox" / "receiver.lock";
        standIn = root / "run" / "receiver-stand-in.lock";
    }
    void TearDown() override {
        keeper.reset();
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        fs::remove_all(root);
    }

    void keep() {
        auto attempt = acquireReceiverLock(file, "vellox", {.file = standIn});
        ASSERT_NE(attempt.lock, nullptr) << attempt.error;
        ASSERT_NE(attempt.standIn, nullptr);
        keeper = std::make_unique<ReceiverLockKeeper>(
            queue, std::move(attempt.lock), "vellox", platform::InotifyFolderWatcher::factory(),
            [this](const ReceiverLockKeeper::Outcome& outcome) { told.push_back(outcome); }, "",
            std::move(attempt.standIn));
    }
    bool standInHeld() const {
        return InstanceLock::acquire(standIn, "tablet-probe").heldBy.has_value();
    }
    // Another process takes the lock at the path now, as a second start would, and holds it.
    void anotherTakesIt() {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            auto attempt = InstanceLock::acquire(file, "tablet-probe");
            const char answer = attempt.lock ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1) _exit(2);
            for (;;)
                pause();
        }
        close(ready[1]);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        close(ready[0]);
        ASSERT_EQ(answer, 'y');
    }
    // The watch sees what was done and its quiet delay passes.
    void settle() {
        queue.runReady();
        queue.advance(100'000'000);
    }

    platform::ManualQueue queue;
    fs::path root;
    fs::path file;
    fs::path standIn;
    std::unique_ptr<ReceiverLockKeeper> keeper;
    std::vector<ReceiverLockKeeper::Outcome> told;
    pid_t child = -1;
};

// However the folder came back at its path, the lock is held there again before anyone else
// starts: a second start is refused, naming this process.
TEST_F(ReceiverLockKeeperTest, TheFolderBackAtItsPathIsLockedAgain) {
    const fs::path data = file.parent_path();
    const fs::path share = data.parent_path();
    struct Case {
        const char* name;
        bool away;  // no folder at the path between the two steps
        std::function<void()> takeAway;
        std::function<void()> bringBack;
    };
    const Case cases[] = {
        {"the parent removed and made again", true, [&] { fs::remove_all(share); },
         [&] { fs::create_directories(data); }},
        {"copied back with this process's name in the lock file", true,
         [&] {
             fs::copy(share, root / "backup", fs::copy_options::recursive);
             fs::remove_all(share);
         },
         [&] { fs::rename(root / "backup", share); }},
        {"a link on the path re-pointed by a rename", false,
         [&] {
             fs::rename(share, root / "one");
             fs::create_directory_symlink(root / "one", share);
             // The lock is now held through the link: re-taken once, told below.
             settle();
             told.clear();
             fs::create_directories(root / "two" / "vellox");
             fs::create_directory_symlink(root / "two", root / ".share.new");
         },
         [&] { fs::rename(root / ".share.new", share); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        told.clear();
        keep();
        c.takeAway();
        settle();
        if (c.away) {
            EXPECT_TRUE(told.empty()) << "nothing is made while the folder is away";
            EXPECT_FALSE(fs::exists(data));
        }
        c.bringBack();
        settle();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].kind, Kind::retaken);
        EXPECT_EQ(told[0].text, "the data folder " + data.string() +
                                    " was replaced; vellox goes on with the one there now and "
                                    "keeps any other receiver from starting with it");
        ASSERT_NE(keeper->lock(), nullptr);
        EXPECT_TRUE(keeper->lock()->atItsPath());
        const auto second = InstanceLock::acquire(file, "tablet-probe");
        EXPECT_EQ(second.lock, nullptr);
        ASSERT_TRUE(second.heldBy);
        EXPECT_EQ(*second.heldBy, (InstanceLock::Holder{getpid(), "vellox"}));
        keeper.reset();
    }
}

// Another receiver that took the folder while it was away holds it: this one is told to stop,
// once, with the other named, and lets go of the stand-in it held beside the lock.
TEST_F(ReceiverLockKeeperTest, ALockTakenMeanwhileByAnotherProcessStopsThisOne) {
    keep();
    EXPECT_TRUE(standInHeld());
    fs::remove_all(root / "share");
    fs::create_directories(file.parent_path());
    anotherTakesIt();
    settle();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Kind::lost);
    EXPECT_EQ(told[0].takenBy, (InstanceLock::Holder{child, "tablet-probe"}));
    EXPECT_EQ(told[0].text, "tablet-probe (process " + std::to_string(child) +
                                ") is receiving with " + file.parent_path().string() +
                                ", which was replaced while this receiver ran");
    EXPECT_EQ(keeper->lock(), nullptr);
    // The other process, forked from this one, shares what this one held then: gone, it holds
    // nothing of this one's.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    child = -1;
    EXPECT_FALSE(standInHeld());

    std::ofstream(file.parent_path() / "book") << "written";
    settle();
    keeper->check();
    EXPECT_EQ(told.size(), 1u) << "told once";
}

// A receiver that started without the lock (its folder could hold none then) takes it at the first
// change once it can, so a second receiver is refused from then on; one that another receiver
// beat to it is told to stop.
TEST_F(ReceiverLockKeeperTest, AReceiverStartedWithoutTheLockTakesItOnceItCan) {
    const auto keepWithout = [&] {
        keeper = std::make_unique<ReceiverLockKeeper>(
            queue, nullptr, "vellox", platform::InotifyFolderWatcher::factory(),
            [this](const ReceiverLockKeeper::Outcome& outcome) { told.push_back(outcome); }, file);
    };
    // Something in the lock file's place, for want of a folder this test may not write to.
    fs::create_directories(file);
    keepWithout();
    keeper->check();
    EXPECT_TRUE(told.empty());
    fs::remove(file);
    settle();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Kind::retaken);
    EXPECT_EQ(told[0].text, "the data folder " + file.parent_path().string() +
                                " can be written again; vellox now keeps any other receiver "
                                "from starting with it");
    ASSERT_NE(keeper->lock(), nullptr);
    const auto second = InstanceLock::acquire(file, "tablet-probe");
    ASSERT_TRUE(second.heldBy);
    EXPECT_EQ(*second.heldBy, (InstanceLock::Holder{getpid(), "vellox"}));

    keeper.reset();
    told.clear();
    fs::remove(file);
    fs::create_directories(file);
    keepWithout();
    fs::remove(file);
    anotherTakesIt();
    settle();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Kind::lost);
    EXPECT_TRUE(told[0].withoutLock);
    EXPECT_EQ(told[0].takenBy, (InstanceLock::Holder{child, "tablet-probe"}));
    EXPECT_EQ(keeper->lock(), nullptr);
}

}  // namespace
}  // namespace vellox::companion
