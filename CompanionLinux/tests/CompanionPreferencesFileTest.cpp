/*
 * Saves preferences to a real settings file in a temporary folder and checks what a newly opened
 * store reads back.
 */
#include "VelloxCompanionCore/CompanionPreferences.h"

#include "PlatformLinux/FileDefaultsStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace vellox::companion;
using vellox::platform::FileDefaultsStore;
namespace fs = std::filesystem;

namespace {

// Every combination survives a save and a fresh read of the file, except liquid without the
// chosen flag, which comes back solid.
TEST(CompanionPreferences, RoundTripThroughTheSettingsFile) {
    char pattern[] = "/tmp/vellox-prefs-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const fs::path root = pattern;
    const fs::path file = root / "vellox" / "defaults.json";
    // Five two-way settings give 32 combinations. For example, 13 is 8 + 4 + 1: the first and
    // third flags are set, the glass is liquid, and the second and fifth are off.
    for (int bits = 0; bits < 32; ++bits) {
        const CompanionPreferences saved{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                         (bits & 8) != 0 ? MenuGlass::liquid : MenuGlass::solid,
                                         (bits & 16) != 0};
        {
            // This store is gone before the load below opens its own, so the values have to come
            // from the file.
            FileDefaultsStore defaults(file);
            saved.save(defaults);
            ASSERT_FALSE(defaults.lastWriteError());
        }
        CompanionPreferences expected = saved;
        if (!saved.menuGlassChosen) expected.menuGlass = MenuGlass::solid;
        EXPECT_EQ(CompanionPreferences::load(FileDefaultsStore(file)), expected) << bits;
    }
    // With an error code, a failed clean-up does not throw and fail the test.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
