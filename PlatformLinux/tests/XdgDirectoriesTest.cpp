/*
 * Checks how XdgDirectories picks its folders from the environment. Both tests change process-wide
 * variables through a scoped guard that puts them back, so neither sees the other's settings. The
 * same lookup is called under several values in a row, so one that kept its first answer would
 * fail.
 */
#include "PlatformLinux/XdgDirectories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using namespace vellox::platform;
namespace fs = std::filesystem;

namespace {

// Sets or clears a variable for the test's length and puts the old value back after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // Copied, since a later setenv may invalidate the pointer getenv gives. An unset variable
        // leaves old_ without a value, while one set to "" is kept, so each is put back as it was.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept: the name must outlive the guard, as string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(XdgDirectories, AbsoluteVariablesWinElseTheFolderBelowHome) {
    struct Case {
        const char* variable;
        std::function<std::optional<fs::path>()> lookup;
        const char* belowHome;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", XdgDirectories::dataHome, ".local/share"},
        {"XDG_CONFIG_HOME", XdgDirectories::configHome, ".config"},
        {"XDG_STATE_HOME", XdgDirectories::stateHome, ".local/state"},
    };
    ScopedVariable home("HOME", "/home/anna");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        {
            ScopedVariable set(c.variable, "/elsewhere/base");
            EXPECT_EQ(c.lookup(), fs::path("/elsewhere/base"));
        }
        // Unset, empty and relative. The cast gives the list one element type, which a bare
        // nullptr beside string literals would not.
        for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/base"}) {
            ScopedVariable set(c.variable, ignored);
            EXPECT_EQ(c.lookup(), fs::path("/home/anna") / c.belowHome);
        }
    }
}

TEST(XdgDirectories, ARelativeHomeFallsBackToThePasswordDatabase) {
    ScopedVariable home("HOME", "not/absolute");
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    // Depends on the account running the test, so finding no home passes too, if configHome then
    // finds nothing either.
    const auto found = XdgDirectories::home();
    if (found) {
        EXPECT_TRUE(found->is_absolute());
        EXPECT_EQ(XdgDirectories::configHome(), *found / ".config");
    } else {
        EXPECT_FALSE(XdgDirectories::configHome());
    }
}

}  // namespace
