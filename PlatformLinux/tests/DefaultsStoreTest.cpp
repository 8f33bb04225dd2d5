/*
 * Checks that settings written to a JSON file come back unchanged, and how stored values are read
 * as booleans and text lists. Each file test gets a temporary folder of its own; many write
 * through one store and look through a second one, or at the raw file, because the first could
 * answer from memory. They keep three outcomes apart: damaged content is moved aside and a new
 * file begun, a path that cannot be read is left as it was, and a value that could not be written
 * lasts for the run. The reading rules are tested without touching the disk.
 */
#include "Platform/MemoryDefaultsStore.h"
#include "PlatformLinux/FileDefaultsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vellox::platform;
namespace fs = std::filesystem;

namespace {

// Reads the raw bytes without going through a store. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// A settings file in a folder that does not exist yet, below a temporary folder.
class FileDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vellox-defaults-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root = pattern;
        file = root / "config" / "vellox" / "defaults.json";
    }
    void TearDown() override {
        // The overload with an error code does not throw on a file system error, so a failed
        // clean-up cannot end the test run.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Puts text at the path behind the store's back, replacing what was there. A store made
    // earlier has not seen it, so call this before making the store under test.
    void writeRaw(std::string_view text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    fs::path root;
    fs::path file;
};

TEST_F(FileDefaults, EveryKindSurvivesAReopen) {
    // Holds a zero byte and bytes that are not valid UTF-8 by themselves, which would show up a
    // store that passed data through as plain text.
    const DefaultsValue::Data bytes{0, 1, 2, 0xFF, 0x80};
    {
        FileDefaultsStore store(file);
        store.set("routes.usb", false);
        store.set("count", int64_t{-7});
        store.set("ratio", 0.25);
        store.set("menu.glass", "liquid");
        store.setStringList("names", {"a", "b"});
        store.set("blob", bytes);
        // Empty data must come back as present and empty, not as a missing key.
        store.set("empty.blob", DefaultsValue::Data{});
        store.set("keys.allowed.v1", DefaultsValue::Array{0, 1, 6, 3});
        EXPECT_FALSE(store.lastWriteError());
    }
    FileDefaultsStore store(file);
    EXPECT_EQ(store.object("routes.usb"), DefaultsValue(false));
    EXPECT_EQ(store.object("count"), DefaultsValue(int64_t{-7}));
    EXPECT_EQ(store.object("ratio"), DefaultsValue(0.25));
    EXPECT_EQ(store.string("menu.glass"), "liquid");
    EXPECT_EQ(store.stringList("names"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store.data("blob"), bytes);
    EXPECT_EQ(store.data("empty.blob"), DefaultsValue::Data{});
    EXPECT_EQ(store.array("keys.allowed.v1"), (DefaultsValue::Array{0, 1, 6, 3}));
    EXPECT_FALSE(store.object("missing"));

    // The folder is the user's own, and nothing is left behind by the writes.
    struct stat info {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: all for the owner, none for
    // group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Counts the folder's entries. The settings file is the one expected, so a leftover temporary
    // file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(FileDefaults, KindsStayApart) {
    // 1, 1.0 and "1" look alike but must stay integer, real and text. The last four keys hold
    // shapes the store has no value for.
    writeRaw(R"({"b": true, "i": 1, "d": 1.0, "s": "1", "o": {"x": 1}, "n": null,
                 "bad64": {"data": "!!"}, "mixed": [1, null]})");
    FileDefaultsStore store(file);
    EXPECT_TRUE(store.object("b")->boolean());
    EXPECT_TRUE(store.object("i")->integer());
    EXPECT_TRUE(store.object("d")->real());
    EXPECT_TRUE(store.object("s")->text());
    EXPECT_FALSE(store.data("s"));
    EXPECT_FALSE(store.string("i"));
    // Shapes we never write read as absent, and survive the next write untouched.
    EXPECT_FALSE(store.object("o"));
    EXPECT_FALSE(store.object("n"));
    EXPECT_FALSE(store.object("bad64"));
    EXPECT_FALSE(store.object("mixed"));
    store.set("x", true);
    // The store reports this key as absent, so only the raw file can show that writing "x" carried
    // it along.
    EXPECT_NE(slurp(file).find("\"o\""), std::string::npos);
    EXPECT_FALSE(store.movedAside());
}

TEST_F(FileDefaults, ADamagedFileIsMovedAsideAndReadAsEmpty) {
    // Three kinds of damage: JSON cut short, valid JSON whose root is a list and not an object,
    // and bytes that are not text.
    for (std::string_view damaged : {"{\"routes.usb\": fal", "[1, 2]", "\xff\xfe"}) {
        writeRaw(damaged);
        FileDefaultsStore store(file);
        ASSERT_TRUE(store.movedAside()) << damaged;
        EXPECT_EQ(slurp(*store.movedAside()), damaged);
        // Said once, naming the kept copy; the store made next finds nothing to tell.
        EXPECT_EQ(store.loadNotice(), "The settings file " + file.string() +
                                          " was damaged; it is kept as " +
                                          store.movedAside()->string() +
                                          " and the settings start again from their defaults.");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(store.object("routes.usb"));
        store.set("routes.usb", true);
        // A new store made while the first is still open sees the value, so set() has reached the
        // disk by the time it returns.
        EXPECT_TRUE(FileDefaultsStore(file).boolean("routes.usb"));
        EXPECT_FALSE(FileDefaultsStore(file).loadNotice());
        // Removes just the new good file. The damaged copies stay, so the next round has to find a
        // name not yet taken.
        fs::remove(file);
    }
    // Three damaged files, three names: none overwrote another.
    EXPECT_TRUE(fs::exists(file.string() + ".damaged"));
    EXPECT_TRUE(fs::exists(file.string() + ".damaged-1"));
    EXPECT_TRUE(fs::exists(file.string() + ".damaged-2"));
}

TEST_F(FileDefaults, AFileThatCannotBeReadIsKeptAndNeverWrittenOver) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;  // the thing at the path is as it was
    };
    // Valid settings, so the link and the big file are refused for what they are and not for their
    // content; trailing spaces do not spoil JSON.
    const std::string settings = R"({"pairing.scope": "public"})";
    const Case cases[] = {
        {"a folder in its place", [&] { fs::create_directories(file); },
         [&] { EXPECT_TRUE(fs::is_directory(file)); }},
        {"a link in its place",
         [&] {
             fs::create_directories(file.parent_path());
             std::ofstream(root / "elsewhere.json") << settings;
             fs::create_symlink(root / "elsewhere.json", file);
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_EQ(slurp(root / "elsewhere.json"), settings);
         }},
        {"a file too big to be ours",
         [&] { writeRaw(settings + std::string((16 << 20) + 1, ' ')); },
         [&] { EXPECT_EQ(fs::file_size(file), settings.size() + (16 << 20) + 1); }},
        {"a pipe with nobody writing",
         [&] {
             fs::create_directories(file.parent_path());
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         [&] { EXPECT_TRUE(fs::is_fifo(file)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case. A link is removed without following it, so the file it points
        // to stays.
        fs::remove_all(file.parent_path());
        c.make();
        // A reader stuck on the pipe is set free after a while, so the case fails instead of
        // hanging; a reader that never waited leaves nobody to meet.
        std::thread unblock([&, pipe = fs::is_fifo(file)] {
            if (!pipe) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // Opening a pipe to write without blocking fails at once when nobody reads it. If a
            // reader is waiting, the open lets it through and the close gives it end of file.
            const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        });
        {
            FileDefaultsStore store(file);
            EXPECT_TRUE(store.loadError());
            EXPECT_FALSE(store.movedAside());
            // Absent even where the file behind the path says "public": a refused file is not used
            // in part.
            EXPECT_FALSE(store.object("pairing.scope"));
            store.set("pairing.scope", "home");
            EXPECT_TRUE(store.lastWriteError());
            // What the windows read through the seam to say the change is not saved.
            const DefaultsStore& seam = store;
            EXPECT_EQ(seam.unsavedBecause(), store.lastWriteError());
            EXPECT_EQ(store.string("pairing.scope"), "home") << "kept for this run";
            store.remove("pairing.scope");
        }
        // Joined before the check and before the next case reuses the path; destroying a thread
        // that was not joined would end the program.
        unblock.join();
        c.check();
        EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
    }
}

TEST_F(FileDefaults, DeepNestingIsRefusedWithoutRecursing) {
    // Within the bound the document is read; one level more and it is a damaged file.
    auto nested = [](std::size_t depth) {
        // The outer object counts as one level, so depth 3 gives {"k":[[]]}: the object and two
        // lists.
        return "{\"k\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    writeRaw(nested(DefaultsDocument::maxDepth));
    EXPECT_TRUE(FileDefaultsStore(file).array("k"));
    writeRaw(nested(DefaultsDocument::maxDepth + 1));
    EXPECT_TRUE(FileDefaultsStore(file).movedAside());

    // Deep enough that a parser calling itself for each level could run out of stack before
    // reporting anything.
    writeRaw(nested(50'000));
    {
        FileDefaultsStore store(file);
        ASSERT_TRUE(store.movedAside());
        EXPECT_FALSE(store.loadError());
        store.set("x", true);
        EXPECT_FALSE(store.lastWriteError());
    }

    // A value that would make the file unreadable next time is not kept.
    DefaultsValue deep = DefaultsValue::Array{};
    // Starts from one list and wraps it maxDepth - 2 times, giving maxDepth - 1 lists; the file's
    // outer object is the last level. With a bound of 4 that is two wraps, three lists, four
    // levels.
    for (std::size_t depth = 1; depth + 1 < DefaultsDocument::maxDepth; ++depth)
        deep = DefaultsValue::Array{deep};
    FileDefaultsStore store(file);
    store.set("deepest", deep);
    EXPECT_FALSE(store.lastWriteError());
    store.set("too.deep", DefaultsValue::Array{deep});
    EXPECT_TRUE(store.lastWriteError());
    // Unlike a value whose write failed on disk, this one is not even kept for the run.
    EXPECT_FALSE(store.object("too.deep"));
    FileDefaultsStore again(file);
    EXPECT_FALSE(again.movedAside());
    EXPECT_EQ(again.object("deepest"), deep);
}

// Two programs on one settings file: each write applies its own change to the file as stored
// now, so neither loses what the other wrote, and each reads the other's settings after a write.
TEST_F(FileDefaults, TwoStoresOnOneFileLoseNoSetting) {
    // Both are made before the file exists, so neither starts out knowing the other's keys.
    FileDefaultsStore first(file), second(file);
    first.set("routes.usb", false);
    second.set("pressure.curve", std::string("soft"));
    first.remove("missing");  // a key it never had writes nothing
    second.remove("routes.usb");
    // The first store set "routes.usb" itself and the second has removed it since; this write must
    // not bring it back.
    first.set("gain", 1.5);

    FileDefaultsStore reopened(file);
    EXPECT_FALSE(reopened.object("routes.usb"));
    EXPECT_EQ(reopened.string("pressure.curve"), "soft");
    EXPECT_EQ(reopened.object("gain"), DefaultsValue(1.5));
    EXPECT_EQ(first.string("pressure.curve"), "soft");
}

TEST_F(FileDefaults, AFailedWriteKeepsTheValueForThisRun) {
    // Makes just the outer folder, then puts a plain file where the inner one belongs, so the
    // settings folder cannot be created.
    fs::create_directories(file.parent_path().parent_path());
    std::ofstream(file.parent_path()) << "a file where the folder should be";
    FileDefaultsStore store(file);
    store.set("routes.wifi", false);
    EXPECT_TRUE(store.lastWriteError());
    EXPECT_EQ(store.object("routes.wifi"), DefaultsValue(false));
}

TEST_F(FileDefaults, RemovingAKeyIsDurable) {
    {
        FileDefaultsStore store(file);
        store.set("a", 1);
        store.set("b", 2);
        store.remove("a");
    }
    FileDefaultsStore store(file);
    EXPECT_FALSE(store.object("a"));
    EXPECT_TRUE(store.object("b"));
}

TEST(DefaultsFile, FollowsTheConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because changing the variable may invalidate the pointer from getenv. After that the
    // pointer only tells whether the variable was set, which keeps unset apart from empty.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(FileDefaultsStore::defaultFile(), fs::path("/somewhere/config/vellox/defaults.json"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative path is not accepted as the config home, so the default applies. Only the last
    // folders are compared, as what comes before depends on the account.
    const auto fallback = FileDefaultsStore::defaultFile();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->parent_path().filename(), "vellox");
    EXPECT_EQ(fallback->parent_path().parent_path().filename(), ".config");
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

TEST(DefaultsReading, LenientBooleanReading) {
    struct Case {
        DefaultsValue value;
        bool expected;
    };
    // Text counts as true for words such as "YES" or a number other than zero: " +007" passes a
    // space, a sign and two zeros before the 7 decides. Data and lists are false even when they
    // hold something.
    const Case cases[] = {
        {true, true},
        {false, false},
        {int64_t{2}, true},
        {int64_t{0}, false},
        {0.5, true},
        {"YES", true},
        {"true", true},
        {" +007", true},
        {"no", false},
        {"0", false},
        {"", false},
        {"false", false},
        {DefaultsValue::Data{1}, false},
        {DefaultsValue::Array{true}, false},
    };
    MemoryDefaultsStore store;
    EXPECT_FALSE(store.boolean("absent"));
    for (const auto& c : cases) {
        store.set("k", c.value);
        EXPECT_EQ(store.boolean("k"), c.expected);
    }
}

// Stricter than the lenient reading, where 2 and "true" both count as true. A real number still
// passes when it is exactly one.
TEST(DefaultsReading, ExactBooleanTakesOnlyBooleansAndZeroOrOne) {
    EXPECT_EQ(DefaultsStore::exactBoolean(true), true);
    EXPECT_EQ(DefaultsStore::exactBoolean(int64_t{0}), false);
    EXPECT_EQ(DefaultsStore::exactBoolean(1.0), true);
    EXPECT_FALSE(DefaultsStore::exactBoolean(int64_t{2}));
    EXPECT_FALSE(DefaultsStore::exactBoolean("no"));
    EXPECT_FALSE(DefaultsStore::exactBoolean("true"));
}

TEST(DefaultsReading, StringListNeedsTextsOnly) {
    MemoryDefaultsStore store;
    // One number among the texts refuses the whole list; it is not shortened to "a". The value
    // stays readable as a plain array.
    store.set("l", DefaultsValue::Array{"a", 1});
    EXPECT_FALSE(store.stringList("l"));
    EXPECT_TRUE(store.array("l"));
}

}  // namespace
