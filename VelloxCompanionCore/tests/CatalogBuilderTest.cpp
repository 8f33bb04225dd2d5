/*
 * Checks how app icons are found, judged and packed into the catalog sent to the iPad, and how
 * build versions are read. The catalog tests supply icons through a callback that takes an edge
 * length, then decode the built bytes and inspect the result. Icons are synthetic: a PNG header of
 * a chosen size plus padding, which lets a test vary dimensions and byte count separately. The
 * desktop icon tests run on an in-memory folder tree, where differing byte counts reveal which
 * copy was picked.
 */
#include "VelloxCompanionCore/CatalogBuilder.h"

#include "LinkFraming/AppCatalog.h"
#include "VelloxCompanionCore/BuildInfo.h"
#include "VelloxCompanionCore/DesktopIcons.h"
#include "VelloxCompanionCore/MemoryAppFolderReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vellox::companion;
using vellox::framing::AppCatalog;
using Bytes = std::vector<uint8_t>;

namespace {

// A PNG signature and IHDR of the given size, padded to byteCount.
Bytes png(uint32_t width, uint32_t height, std::size_t byteCount = 64) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores width and height as 32-bit numbers, highest byte first: 300 becomes 0, 0, 1, 44.
    for (const uint32_t side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(side >> shift));
    // Five bytes finish the IHDR fields and four zeros stand in the checksum's place, so the
    // header ends at 33 bytes.
    out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    // The max keeps a small byteCount from cutting into the header.
    out.resize(std::max(out.size(), byteCount), 0);
    return out;
}

std::vector<AppKey> apps(int count) {
    std::vector<AppKey> out;
    for (int n = 0; n < count; ++n)
        out.push_back({"com.example.app" + std::to_string(n), "App " + std::to_string(n)});
    return out;
}

// EXPECT_TRUE does not end the test, so a missing result must not be dereferenced. It gives an
// empty catalog instead.
AppCatalog decoded(const std::optional<Bytes>& bytes) {
    EXPECT_TRUE(bytes);
    return bytes ? AppCatalog::decode(*bytes) : AppCatalog{};
}

}  // namespace

TEST(CatalogBuilder, PicksTheFirstAcceptableIconPerApp) {
    struct Case {
        const char* what;
        std::function<std::optional<Bytes>(int)> answer;
        Bytes expected;
    };
    // An icon is refused for its byte count, its dimensions or its missing PNG signature, and the
    // next edge length is then asked for. 20000 bytes is too many and 9000 is accepted. When no
    // size passes, the icon stays empty.
    const std::vector<Case> cases = {
        {"too large at 96, fine at 80",
         [](int edge) { return edge == 96 ? png(96, 96, 20000) : png(80, 80, 9000); },
         png(80, 80, 9000)},
        {"too wide everywhere", [](int) { return png(300, 300); }, {}},
        {"nothing at all", [](int) { return std::nullopt; }, {}},
        {"not a PNG until 48", [](int edge) { return edge == 48 ? png(48, 48) : Bytes(100, 7); },
         png(48, 48)},
    };
    for (const auto& c : cases) {
        std::vector<int> asked;
        const auto catalog = decoded(
            CatalogBuilder::build(apps(2), [&](std::string_view, std::string_view, int edge) {
                asked.push_back(edge);
                return c.answer(edge);
            }));
        // Both apps must survive in each case: a missing icon does not cost an app its place.
        ASSERT_EQ(catalog.apps.size(), 2u) << c.what;
        EXPECT_EQ(catalog.apps[0].iconPNG, c.expected) << c.what;
        EXPECT_EQ(catalog.apps[1].name, "App 1") << c.what;
    }
}

TEST(CatalogBuilder, NormalizesTheList) {
    auto list = apps(20);
    list.insert(list.begin(), {"nodot", "Bad"});
    // The list now starts nodot, app0, Repeat, app1. The repeat stands behind the first app0, so
    // the name App 0 must win. Of the 22 entries, the bad one and the repeat go before the cut to
    // 16, which makes app15 the last.
    list.insert(list.begin() + 2, {"com.example.app0", "Repeat"});
    // A null icon callback is allowed and still yields the full list of apps.
    const auto catalog = decoded(CatalogBuilder::build(list, nullptr));
    ASSERT_EQ(catalog.apps.size(), 16u);
    EXPECT_EQ(catalog.apps.front().name, "App 0");
    EXPECT_EQ(catalog.apps.back().bundleID, "com.example.app15");
}

TEST(CatalogBuilder, AnswersIconRequests) {
    int calls = 0;
    const auto counting = [&](int edge) -> std::optional<Bytes> {
        ++calls;
        return edge == 64 ? std::optional(png(64, 64)) : std::nullopt;
    };
    // A malformed ID is refused before an icon is asked for, so the counter stays at 0.
    EXPECT_FALSE(CatalogBuilder::pickerIcon("nodot", counting));
    EXPECT_EQ(calls, 0);
    const auto icon = CatalogBuilder::pickerIcon("com.example.Sketch", counting);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->bundleID, "com.example.Sketch");
    EXPECT_EQ(icon->png, png(64, 64));
    // Two sizes were refused before 64 was accepted, and the search stopped there.
    EXPECT_EQ(calls, 3);
    // A header with a width of zero is refused although its signature is right.
    EXPECT_FALSE(CatalogBuilder::pickerIcon("com.example.Sketch",
                                            [](int) { return std::optional(png(0, 10)); }));
}

TEST(BuildInfo, ReadsTrimmedVersions) {
    const auto info =
        BuildInfo::make({{"CFBundleShortVersionString", " 1.4\n"}, {"CFBundleVersion", "212"}});
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (BuildInfo{"1.4", "212"}));
    EXPECT_EQ(info->displayString(), "Version 1.4 (212)");
    EXPECT_TRUE(info->isReleaseCompatible());
    // Both versions must be present as non-blank texts. The number 1.4 does not count as a text,
    // and a JSON array has no keys to read.
    EXPECT_FALSE(BuildInfo::make({{"CFBundleShortVersionString", "1.4"}}));
    EXPECT_FALSE(
        BuildInfo::make({{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", " \t"}}));
    EXPECT_FALSE(BuildInfo::make({{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", "2"}}));
    EXPECT_FALSE(BuildInfo::make(nlohmann::json::array()));
    EXPECT_FALSE((BuildInfo{"1.4b", "212"}).isReleaseCompatible());
}

TEST(BuildInfo, NumericVersions) {
    // One to three pieces of ASCII digits pass. Empty pieces, a fourth piece, letters and the
    // full-width digit at the end of the second list do not.
    for (const char* good : {"1.4", "1.4.2", "212", "0"})
        EXPECT_TRUE(BuildInfo::isNumericVersion(good)) << good;
    for (const char* bad : {"1.4.2.1", "1..4", "1.4b", "", ".1", "1.", "１"})
        EXPECT_FALSE(BuildInfo::isNumericVersion(bad)) << bad;
}

TEST(DesktopIcons, FindsThemePNGs) {
    MemoryAppFolderReader reader;
    const std::filesystem::path local = "/home/ada/.local/share", usr = "/usr/share";
    const auto theme = [&](const std::filesystem::path& root, int size) {
        return root / "icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
               "apps/org.example.Sketch.png";
    };
    reader.addFile(theme(usr, 48), png(48, 48));
    reader.addFile(theme(usr, 64), png(64, 64));
    // The same size exists in both roots. The 99 bytes set this copy apart from the 64-byte one
    // under /usr/share.
    reader.addFile(theme(local, 64), png(64, 64, 99));
    reader.addFile(theme(usr, 256), png(256, 256));
    reader.addFile(theme(usr, 512), png(512, 512));
    reader.addFile(usr / "icons/hicolor/scalable/apps/org.example.Sketch.svg", "<svg/>");
    reader.addFile(usr / "icons/hicolor/128x128/apps/org.example.Other.png", png(128, 128));
    reader.addFile("/opt/sketch/icon.png", png(32, 32));
    reader.addFile("/etc/secret.png", png(1, 1));
    reader.addFile("/usr/share/applications/org.example.Sketch.desktop",
                   "[Desktop Entry]\nType=Application\nName=Sketch\nIcon=org.example.Sketch\n");
    const std::vector<std::filesystem::path> dirs =
        DesktopIcons::dataDirs({local / "applications", usr / "applications"});

    // Of the sizes 48, 64, 256 and 512, a request for 96 takes 64, and the folder listed first
    // wins between equal sizes.
    EXPECT_EQ(DesktopIcons::png(reader, dirs, "org.example.Sketch", 96), png(64, 64, 99));
    EXPECT_EQ(DesktopIcons::png(reader, dirs, "org.example.Sketch.png", 48), png(48, 48));
    // With nothing as small as 16, the smallest icon present is used.
    EXPECT_EQ(DesktopIcons::png(reader, dirs, "org.example.Sketch", 16), png(48, 48));
    EXPECT_EQ(DesktopIcons::png(reader, dirs, "org.example.Other", 96), png(128, 128));
    EXPECT_EQ(DesktopIcons::png(reader, dirs, "/opt/sketch/icon.png", 96), png(32, 32));
    EXPECT_EQ(DesktopIcons::pngForDesktopFile(
                  reader, dirs, "/usr/share/applications/org.example.Sketch.desktop", 64),
              png(64, 64, 99));
    // An icon name may not contain a folder, though an absolute path to a PNG was accepted above.
    // SVG files are refused both by name and by path.
    for (const char* refused : {"", "missing", "../../../../etc/secret", "sub/icon",
                                "org.example.Sketch.svg", "/opt/sketch/icon.svg"})
        EXPECT_FALSE(DesktopIcons::png(reader, dirs, refused, 96)) << refused;
}
