/*
 * Runs the file-backed secret store against real folders under /tmp, then the in-memory store that
 * fails on request. Each fixture test gets its own temporary root and works from two sides: it
 * calls the store, and it inspects, damages or plants files in the same folder to see what the
 * store did or how it copes. The file name computed from a service and an account joins the two
 * sides. A missing item comes back as nullopt or false, while one that cannot be accepted raises a
 * SecretStoreError with an errno status and a corrupt flag.
 */
#include "Platform/MemorySecretStore.h"
#include "PlatformLinux/FileSecretStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vellox::platform;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Uses lstat, so a link would be measured itself and not its target. The mask keeps the set-id and
// sticky bits as well, so a comparison with 0600 also fails when one of those is set.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A store in a folder of its own that does not exist yet, two levels below a temporary folder.
class FileStore : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vellox-secrets-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root = pattern;
        folder = root / "share" / "vellox";
    }
    void TearDown() override {
        std::error_code ignored;
        // A test can end with the folder closed to writing, and its entries could not be deleted
        // then. The error_code overloads keep a missing folder from throwing here.
        fs::permissions(folder, fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }

    fs::path itemPath(std::string_view service, std::string_view account) const {
        return folder / FileSecretStore::itemName(service, account);
    }
    // Lists hidden files too, since the iterator leaves out just "." and "..", so a forgotten
    // temporary file shows up in the counts. It throws if the folder does not exist yet.
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path());
        return out;
    }

    fs::path root;
    fs::path folder;
    // Each call makes a separate store object on the same folder, so what one of them finds of
    // another's work has come through the files.
    FileSecretStore make() { return FileSecretStore(folder); }
};

}  // namespace

TEST_F(FileStore, ItemsAreAddedFoundUpdatedAndRemovedInOwnerOnlyFiles) {
    auto store = make();
    // With a mask of 0 nothing is stripped from requested modes: a folder made with 0777 or a file
    // made with 0666 would be caught by the mode checks below. The mask belongs to the whole
    // process, so it is put back right after the add that creates both.
    const mode_t oldMask = ::umask(0);  // the store's modes must not depend on the umask
    EXPECT_EQ(store.find("svc", "acct"), std::nullopt);
    EXPECT_FALSE(store.update("svc", "acct", bytes("one")));
    EXPECT_FALSE(store.remove("svc", "acct"));
    EXPECT_FALSE(fs::exists(folder)) << "reads and a missed update make no folder";

    EXPECT_TRUE(store.add("svc", "acct", bytes("one")));
    ::umask(oldMask);
    EXPECT_FALSE(store.add("svc", "acct", bytes("two"))) << "add never replaces";
    EXPECT_EQ(store.find("svc", "acct"), bytes("one"));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(itemPath("svc", "acct")), 0600u);

    EXPECT_TRUE(store.update("svc", "acct", bytes("two")));
    EXPECT_EQ(store.find("svc", "acct"), bytes("two"));
    EXPECT_EQ(store.find("svc", "other"), std::nullopt);
    // An empty secret is still an item: find must return an optional that holds an empty vector,
    // which is not the same as nullopt.
    EXPECT_TRUE(store.add("svc", "empty", {}));
    EXPECT_EQ(store.find("svc", "empty"), std::vector<uint8_t>{});
    // The two files are the items "acct" and "empty"; the update in between must not have added a
    // third.
    EXPECT_EQ(files().size(), 2u) << "no temporary file is left behind";

    EXPECT_TRUE(store.remove("svc", "acct"));
    EXPECT_FALSE(store.remove("svc", "acct"));
    EXPECT_EQ(store.find("svc", "acct"), std::nullopt);
    EXPECT_EQ(FileSecretStore(folder).find("svc", "empty"), std::vector<uint8_t>{})
        << "a second store on the same folder sees the items";
}

TEST_F(FileStore, UpdateReplacesTheFileAtomically) {
    auto store = make();
    ASSERT_TRUE(store.add("svc", "acct", bytes("old secret")));
    const auto path = itemPath("svc", "acct");
    // A reader that opened the item before the update keeps the whole old item: the new one is a
    // new file renamed over it, never the old file rewritten in place.
    int before = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(before, 0);
    struct stat oldInfo {};
    ASSERT_EQ(::fstat(before, &oldInfo), 0);

    ASSERT_TRUE(store.update("svc", "acct", bytes("new secret, longer")));
    struct stat newInfo {};
    ASSERT_EQ(::stat(path.c_str(), &newInfo), 0);
    // The open descriptor keeps the old inode in use, so its number cannot be given to the new
    // file and the comparison is reliable.
    EXPECT_NE(oldInfo.st_ino, newInfo.st_ino);
    // The size was taken before the update, so the buffer fits the old item, although the file now
    // at the path is longer.
    std::string old(static_cast<std::size_t>(oldInfo.st_size), '\0');
    EXPECT_EQ(::read(before, old.data(), old.size()), oldInfo.st_size);
    // Searches within the contents instead of comparing them whole, because the file may hold more
    // than the secret's own bytes.
    EXPECT_NE(old.find("old secret"), std::string::npos);
    ::close(before);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(files().size(), 1u);
    EXPECT_EQ(store.find("svc", "acct"), bytes("new secret, longer"));
}

TEST_F(FileStore, DamagedOrForeignItemsAreFailuresNotMissingItems) {
    auto store = make();
    ASSERT_TRUE(store.add("svc", "acct", bytes("the trust book")));
    const auto path = itemPath("svc", "acct");
    std::string good;
    {
        std::ifstream in(path, std::ios::binary);
        // The intact file is kept as the base for the cases below, which cut, extend or alter a
        // copy of it.
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* what;
        std::function<void()> damage;
        bool corrupt;
    };
    auto write = [&](const std::string& contents) {
        // Removing the path first makes the stream create a new file there instead of rewriting
        // the existing one.
        fs::remove(path);
        std::ofstream(path, std::ios::binary) << contents;
    };
    const Case cases[] = {
        {"empty file", [&] { write(""); }, true},
        {"cut short", [&] { write(good.substr(0, good.size() - 1)); }, true},
        {"trailing byte", [&] { write(good + "x"); }, true},
        {"flipped data bit",
         [&] {
             std::string bad = good;
             bad[12] ^= 0x01;
             write(bad);
         },
         true},
        {"wrong magic",
         [&] {
             std::string bad = good;
             bad[0] = 'X';
             write(bad);
         },
         true},
        {"a folder in its place",
         [&] {
             fs::remove(path);
             fs::create_directory(path);
         },
         true},
        {"a pipe in its place",
         [&] {
             fs::remove(path);
             // Opening a pipe for reading normally blocks until a writer appears, and none ever
             // does here, so a store that opened it that way would hang the test. A failed ASSERT
             // leaves just this lambda, not the test.
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         true},
        {"a symbolic link in its place",
         [&] {
             fs::remove_all(path);
             // The link's target is a perfectly good item, so a store that followed the link would
             // read it and reach the failure below. The expected error is not marked corrupt,
             // because no bytes were found to be damaged.
             std::ofstream(root / "elsewhere") << good;
             fs::create_symlink(root / "elsewhere", path);
         },
         false},
    };
    // Each case replaces the item, expects find to throw, and clears the path again, so the cases
    // do not depend on each other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        try {
            store.find("svc", "acct");
            ADD_FAILURE() << "a damaged item was read";
        } catch (const SecretStoreError& error) {
            EXPECT_EQ(error.isCorrupt(), c.corrupt) << error.what();
            // Error text may end up in logs, so it must not quote any of the stored secret.
            EXPECT_EQ(std::string(error.what()).find("trust book"), std::string::npos);
        }
        // remove_all copes with each kind of thing a case can leave: a file, a folder, a pipe, or
        // a link, which is removed without touching its target.
        fs::remove_all(path);
    }
    // Once the damage is gone the item is simply missing, and can be added again.
    EXPECT_EQ(store.find("svc", "acct"), std::nullopt);
    EXPECT_TRUE(store.add("svc", "acct", bytes("fresh")));
}

TEST_F(FileStore, ItemsOfOthersAreRefusedAndOpenItemsMadeOwnerOnly) {
    auto store = make();
    ASSERT_TRUE(store.add("svc", "acct", bytes("identity key")));
    const auto path = itemPath("svc", "acct");

    // Restored from a backup with access for everyone: repaired, then read.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    // The mode set above is 0644. Reading has to succeed and also bring the file back to 0600, so
    // the repair is a side effect of find.
    EXPECT_EQ(store.find("svc", "acct"), bytes("identity key"));
    EXPECT_EQ(modeOf(path), 0600u);

    // Someone else's file in our folder is never read as our secret.
    const uid_t other = ::geteuid() == 0 ? 65534 : 0;
    if (::chown(path.c_str(), other, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a file away here";
    }
    try {
        store.find("svc", "acct");
        ADD_FAILURE() << "another user's item was read";
    } catch (const SecretStoreError& error) {
        // The contents are intact and just the owner is wrong, so the error carries EPERM and must
        // not claim corruption.
        EXPECT_EQ(error.status(), EPERM);
        EXPECT_FALSE(error.isCorrupt());
    }
}

TEST_F(FileStore, WhatAnInterruptedWriteLeftIsRemovedOnceItIsOld) {
    auto store = make();
    ASSERT_TRUE(store.add("svc", "acct", bytes("secret")));
    const auto name = FileSecretStore::itemName("svc", "acct");
    auto leave = [&](const std::string& file, bool old) {
        std::ofstream(folder / file) << "a copy of the secret";
        if (!old) return;
        // File age is judged by the modification time, so setting it five minutes back stands in
        // for waiting. The leftover written without this step is seconds old at most and has to
        // survive.
        const auto then = fs::file_time_type::clock::now() - std::chrono::minutes(5);
        fs::last_write_time(folder / file, then);
    };
    leave("." + name + ".tmp-0123456789ab", true);
    leave(name + ".tmp-0123456789abcdef", true);     // the older writer's name
    leave("." + name + ".tmp-aaaaaaaaaaaa", false);  // a write in progress elsewhere
    leave("notes.txt", true);

    // This read is the one store call between planting the files and listing them, so it is what
    // has to clear the old leftovers.
    EXPECT_EQ(store.find("svc", "acct"), bytes("secret"));
    std::vector<std::string> left;
    for (const auto& file : files())
        left.push_back(file.filename().string());
    // Directory order is unspecified. Sorted, the leading dot comes before the item name, and the
    // item name before "notes.txt", which matches the expected list.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"." + name + ".tmp-aaaaaaaaaaaa", name, "notes.txt"}));
}

// A crash in the middle of a write leaves a whole copy of the secret beside the item. Writing or
// removing that item removes its own leftovers at once, however young, so forgetting a key right
// after a crash leaves no copy of it; another item's young leftover is not touched.
TEST_F(FileStore, WritingOrRemovingAnItemRemovesItsOwnLeftoversWhateverTheirAge) {
    using Step = std::function<void(FileSecretStore&)>;
    // Order matters little, because each round first puts both items back. The steps need that,
    // since update and remove return false for a missing item.
    const std::vector<std::pair<const char*, Step>> steps = {
        {"update", [](FileSecretStore& s) { EXPECT_TRUE(s.update("svc", "key", bytes("new"))); }},
        {"remove", [](FileSecretStore& s) { EXPECT_TRUE(s.remove("svc", "key")); }},
        {"modify",
         [](FileSecretStore& s) {
             EXPECT_TRUE(
                 s.modify("svc", "key", [](const auto&) { return SecretBytes(bytes("m")); }));
         }},
    };
    const auto key = FileSecretStore::itemName("svc", "key");
    const auto other = FileSecretStore::itemName("svc", "other");
    for (const auto& [name, step] : steps) {
        auto store = make();
        // modify serves as the set-up because it writes whether or not the item exists: "key" is
        // absent in the first round, present in the second, and absent again after the remove
        // step. An add would return false when it is present.
        for (const char* account : {"key", "other"})
            store.modify("svc", account, [](const auto&) { return SecretBytes(bytes("secret")); });
        // Planted after the set-up writes, which would otherwise have removed these files
        // themselves before the step under test ran.
        std::ofstream(folder / ("." + key + ".tmp-0123456789ab")) << "a copy of the secret";
        std::ofstream(folder / ("." + other + ".tmp-0123456789ab")) << "a write in progress";
        step(store);
        EXPECT_FALSE(fs::exists(folder / ("." + key + ".tmp-0123456789ab"))) << name;
        EXPECT_TRUE(fs::exists(folder / ("." + other + ".tmp-0123456789ab"))) << name;
        fs::remove(folder / ("." + other + ".tmp-0123456789ab"));
    }
}

// Two programs sharing the folder change one item in turn: each read, change and write holds the
// folder's lock, so not one change of either is lost.
TEST_F(FileStore, ModifyFromTwoProcessesLosesNoChange) {
    constexpr int rounds = 60;
    ASSERT_TRUE(make().add("svc", "count", bytes("0")));
    auto increment = [&] {
        // The store is made when the lambda runs, after the fork, so the two processes share the
        // folder and not an open store object.
        auto store = make();
        for (int i = 0; i < rounds; ++i) {
            store.modify("svc", "count", [](const std::optional<SecretBytes>& current) {
                // Dereferencing without a check relies on the add of "0" above: the item exists
                // before either process starts counting.
                const std::string text(current->begin(), current->end());
                return SecretBytes(bytes(std::to_string(std::stoi(text) + 1)));
            });
        }
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must end with _exit. Returning would let it run the rest of the test and TearDown,
    // which deletes the folder under the parent. Exit code 1 carries an exception over to the
    // parent's status check.
    if (child == 0) {
        try {
            increment();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    // The parent counts before it waits, so that both processes can compete for the item. Waiting
    // first would run them one after the other and prove nothing about the lock.
    increment();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Both do 60 rounds, so the count must be 120. If both had read 5 and both written 6, one
    // change would be lost and the total would fall short.
    EXPECT_EQ(make().find("svc", "count"), bytes(std::to_string(2 * rounds)));
}

TEST_F(FileStore, NamesNeverLeaveTheFolderAndLooseFoldersAreTightened) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    auto store = make();
    // Used as a raw path, this would climb from root/share/vellox to root/escape, the place
    // checked at the end.
    const std::string service = "../../escape";
    const std::string account = "/etc/passwd\n.";
    ASSERT_TRUE(store.add(service, account, bytes("x")));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(files(), std::vector<fs::path>{itemPath(service, account)});
    const auto name = FileSecretStore::itemName(service, account);
    ASSERT_TRUE(name.ends_with(".secret"));
    // The 7 characters cut off are ".secret". What remains may hold just lower-case hex digits and
    // dots, so no slash or newline from the names can reach the path.
    EXPECT_EQ(name.substr(0, name.size() - 7).find_first_not_of("0123456789abcdef."),
              std::string::npos)
        << name;
    EXPECT_FALSE(fs::exists(root / "escape"));

    // A name too long for the file system is refused, not cut.
    EXPECT_THROW(store.find(std::string(200, 's'), "a"), SecretStoreError);
}

TEST_F(FileStore, AFolderThatIsALinkIsRefused) {
    fs::create_directories(root / "real");
    fs::create_directories(folder.parent_path());
    // The target is an ordinary folder that would take writes, so the link itself is the sole
    // reason to refuse.
    fs::create_directory_symlink(root / "real", folder);
    auto store = make();
    EXPECT_THROW(store.find("svc", "acct"), SecretStoreError);
    EXPECT_THROW(store.add("svc", "acct", bytes("x")), SecretStoreError);
    EXPECT_TRUE(fs::is_empty(root / "real"));
}

// Whether the folder takes writes is answered as a save meets it, and the asking leaves nothing:
// a folder that is not there cannot tell, one the user may not write to (or on a read-only disk)
// refuses with the save's errno, and answers 0 once it takes writes again.
TEST_F(FileStore, TheFolderSaysWhetherItTakesWritesAndKeepsNothingOfTheAsking) {
    auto store = make();
    EXPECT_EQ(store.writeRefusal(), std::nullopt);
    ASSERT_TRUE(store.add("svc", "acct", bytes("x")));
    EXPECT_EQ(store.writeRefusal(), 0);
    EXPECT_EQ(files(), std::vector<fs::path>{itemPath("svc", "acct")});

    // Gives the errno that a real save meets, or 0 if it did not throw, to compare with what
    // writeRefusal answers.
    const auto refusedSave = [&] {
        try {
            (void)store.update("svc", "acct", bytes("y"));
        } catch (const SecretStoreError& error) {
            return error.status();
        }
        return 0;
    };
    // Root writes anywhere its mode forbids, but not on a read-only mount; others the reverse.
    if (::geteuid() == 0) {
        // Binding the folder onto itself makes it a mount point of its own, which the remount
        // below can turn read-only without affecting the rest of the file system.
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "cannot mount here";
        const bool readOnly = ::mount(nullptr, folder.c_str(), nullptr,
                                      MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        // Results are collected first and checked after the unmount, so neither a skip nor a
        // failed check can leave the mount in place when TearDown deletes the folder.
        const int32_t refused = refusedSave();
        const auto answer = store.writeRefusal();
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
        const auto writable = store.writeRefusal();
        ::umount2(folder.c_str(), MNT_DETACH);
        if (!readOnly) GTEST_SKIP() << "cannot make a mount read-only here";
        EXPECT_EQ(refused, EROFS);
        EXPECT_EQ(answer, EROFS);
        EXPECT_EQ(writable, 0);
    } else {
        // Mode 0500 still lets the owner list and enter the folder, but not create, rename or
        // remove files in it.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(refusedSave(), EACCES);
        EXPECT_EQ(store.writeRefusal(), EACCES);
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(store.writeRefusal(), 0);
    }
    EXPECT_EQ(files(), std::vector<fs::path>{itemPath("svc", "acct")});
}

TEST(FileStoreFolder, FollowsTheDataHomeRules) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied because setenv and unsetenv may invalidate what getenv returned. Afterwards the
    // pointers serve just to tell whether a variable was set.
    const std::string dataCopy = savedData ? savedData : "";
    const std::string homeCopy = savedHome ? savedHome : "";

    ::setenv("HOME", "/home/anna", 1);
    ::setenv("XDG_DATA_HOME", "/data/anna", 1);
    EXPECT_EQ(FileSecretStore::defaultFolder(), fs::path("/data/anna/vellox"));
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    // The XDG rules require an absolute path, so a relative value is ignored and the default below
    // HOME applies, as if the variable were unset.
    EXPECT_EQ(FileSecretStore::defaultFolder(), fs::path("/home/anna/.local/share/vellox"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(FileSecretStore::defaultFolder(), fs::path("/home/anna/.local/share/vellox"));

    // This variable is already unset here and needs no else branch, whereas HOME still holds the
    // test value and must be restored or unset.
    if (savedData) ::setenv("XDG_DATA_HOME", dataCopy.c_str(), 1);
    if (savedHome) {
        ::setenv("HOME", homeCopy.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST(MemorySecretStore, FailsTheNextCallOfAKindOnRequest) {
    MemorySecretStore store;
    // The failure is armed for one kind of call and used up by the next call of that kind: add
    // counts as a save, so the find further down is unaffected.
    store.failNext(MemorySecretStore::Operation::save, EIO);
    try {
        store.add("svc", "acct", bytes("x"));
        ADD_FAILURE() << "the save did not fail";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.status(), EIO);
    }
    EXPECT_EQ(store.find("svc", "acct"), std::nullopt) << "a failed save changes nothing";
    EXPECT_TRUE(store.add("svc", "acct", bytes("x"))) << "only the next save fails";
    EXPECT_FALSE(store.add("svc", "acct", bytes("y")));
    EXPECT_TRUE(store.update("svc", "acct", bytes("y")));
    store.failNext(MemorySecretStore::Operation::find, EACCES);
    EXPECT_THROW(store.find("svc", "acct"), SecretStoreError);
    store.failNext(MemorySecretStore::Operation::remove);
    EXPECT_THROW(store.remove("svc", "acct"), SecretStoreError);
    // Still "y": the failed remove kept the item, and the find failure armed earlier was spent on
    // one call.
    EXPECT_EQ(store.find("svc", "acct"), bytes("y"));
    EXPECT_TRUE(store.remove("svc", "acct"));
    EXPECT_EQ(store.count(), 0u);
}
