/*
 * Tests icon scaling by drawing known PNGs, scaling them and decoding the result to look at single
 * pixels. framedPNG and decode use libpng directly and not the scaler, so a blue, red or
 * transparent pixel shows where the picture landed. The first two tests call the scaler with good
 * and bad input. The last goes through the adapters, from application id to desktop entry to theme
 * icon file.
 */
#include "CompanionLinux/IconScaler.h"
#include "CompanionLinux/LinuxSystemAdapters.h"

#include "Platform/ManualQueue.h"

#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace vellox::companion {
namespace {

using Pixel = std::array<uint8_t, 4>;
constexpr Pixel blue{0, 0, 255, 255};
constexpr Pixel red{255, 0, 0, 255};

// An opaque blue image with a red block over its middle half in each direction.
std::vector<uint8_t> framedPNG(uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The block covers a quarter up to three quarters: 12 to 35 for a side of 48. For a
            // 1x1 image both bounds are 0, so no pixel is red and the image is plain blue.
            const bool middle =
                x >= width / 4 && x < width * 3 / 4 && y >= height / 4 && y < height * 3 / 4;
            const Pixel& p = middle ? red : blue;
            std::copy(p.begin(), p.end(), &pixels[(static_cast<std::size_t>(y) * width + x) * 4]);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, libpng just reports the size needed; the second call writes into a vector of
    // that size.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call stores the bytes really written in size, so the vector is trimmed to the PNG
    // itself.
    out.resize(size);
    return out;
}

struct Decoded {
    uint32_t width = 0;
    uint32_t height = 0;
    bool alpha = false;
    std::vector<uint8_t> rgba;
    Pixel at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Expands a PNG to four bytes per pixel. On failure the result is empty with width 0, which the
// size checks in the tests then catch.
Decoded decode(const std::vector<uint8_t>& png) {
    Decoded out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
    // Read before the next line replaces it: at this point format still describes the file,
    // afterwards it is the layout asked for.
    out.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
    out.width = image.width;
    out.height = image.height;
    return out;
}

TEST(IconScaler, ScalesToExactlyTheSideKeepingTheProportion) {
    struct Case {
        uint32_t width, height;
        int side;
    };
    // The cases cover growing and shrinking, square, wide and tall pictures, and a single pixel
    // grown to the largest side accepted.
    for (const Case& c : {Case{48, 48, 64}, Case{48, 48, 32}, Case{100, 60, 64}, Case{100, 60, 32},
                          Case{60, 100, 64}, Case{1, 1, 256}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.side));
        const auto png = IconScaler::scaledPNG(framedPNG(c.width, c.height), c.side);
        ASSERT_TRUE(png);
        const Decoded image = decode(*png);
        const auto side = static_cast<uint32_t>(c.side);
        ASSERT_EQ(image.width, side);
        ASSERT_EQ(image.height, side);
        EXPECT_TRUE(image.alpha);
        const uint32_t mid = side / 2;
        if (c.width == 1) {
            // The lone pixel has to fill the whole square evenly, so both corners and the centre
            // are the exact blue.
            for (const uint32_t at : {0u, mid, side - 1})
                EXPECT_EQ(image.at(at, at), blue);
            continue;
        }
        // The red block spans the centre in both directions, so the middle pixel stays pure red
        // whichever way the image is scaled.
        EXPECT_EQ(image.at(mid, mid), red);
        if (c.width == c.height) {
            EXPECT_EQ(image.at(0, 0), blue);
            EXPECT_EQ(image.at(side - 1, side - 1), blue);
        } else {
            // The short edge is centred with transparent bands either side.
            EXPECT_EQ(image.at(0, 0)[3], 0);
            EXPECT_EQ(image.at(side - 1, side - 1)[3], 0);
            const bool wide = c.width > c.height;
            const uint32_t band = (side - side * 60 / 100) / 2;  // 60:100 of the side, centred
            // The long edge has no band: a wide picture starts at the left border and a tall one
            // at the top.
            const Pixel inside = wide ? image.at(0, mid) : image.at(mid, 0);
            EXPECT_EQ(inside, blue);
            EXPECT_EQ((wide ? image.at(mid, band - 1) : image.at(band - 1, mid))[3], 0);
            EXPECT_EQ((wide ? image.at(mid, band + 1) : image.at(band + 1, mid)), blue);
        }
        // Growing interpolates: between the blue frame and the red block a mix appears.
        if (c.side == 64 && c.width == c.height) {
            // The middle row crosses from blue to red and back. Copying the nearest pixel would
            // leave every pixel purely one or the other, so one holding both colours proves the
            // blending.
            bool mixed = false;
            for (uint32_t x = 0; x < side; ++x) {
                const Pixel p = image.at(x, mid);
                mixed = mixed || (p[0] > 0 && p[2] > 0);
            }
            EXPECT_TRUE(mixed);
        }
    }
}

TEST(IconScaler, RefusesBadSidesAndUnreadableImages) {
    const auto png = framedPNG(48, 48);
    // The sides 0 and 257 lie just outside the accepted range, whose upper end of 256 is used in
    // the test above.
    EXPECT_EQ(IconScaler::scaledPNG(png, 0), std::nullopt);
    EXPECT_EQ(IconScaler::scaledPNG(png, 257), std::nullopt);
    EXPECT_EQ(IconScaler::scaledPNG(png, -5), std::nullopt);
    EXPECT_EQ(IconScaler::scaledPNG({}, 32), std::nullopt);

    auto truncated = png;
    // Half a file still has a valid start, so the refusal has to come from noticing that the data
    // ends early.
    truncated.resize(truncated.size() / 2);
    EXPECT_EQ(IconScaler::scaledPNG(truncated, 32), std::nullopt);
    auto damaged = png;
    // Keeps the 8-byte signature and the 25-byte header chunk at the front and the 12-byte end
    // chunk at the back. The file still looks like a PNG of the right size, and just the part
    // between is spoilt.
    for (std::size_t i = 40; i < damaged.size() - 12; ++i)
        damaged[i] ^= 0x5a;
    EXPECT_EQ(IconScaler::scaledPNG(damaged, 32), std::nullopt);
    const std::string text = "not a picture at all";
    EXPECT_EQ(IconScaler::scaledPNG(
                  std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 32),
              std::nullopt);
}

TEST(IconScaler, AdaptersGiveTheThemeIconAtExactlyTheSide) {
    char pattern[] = "/tmp/vellox-icon-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "applications");
    std::filesystem::create_directories(root / "icons/hicolor/48x48/apps");
    std::filesystem::create_directories(root / "icons/hicolor/scalable/apps");
    // Icon holds a bare name and not a path, so the adapters have to look the file up in the theme
    // folders.
    const auto entry = [&](const std::string& id, const std::string& icon) {
        std::ofstream(root / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=true\nIcon=" << icon
            << "\n";
    };
    entry("org.example.Wide", "example-wide");
    entry("org.example.Broken", "example-broken");
    entry("org.example.Vector", "example-vector");
    const auto write = [&](const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    // The picture is 100x60 although its folder says 48x48, so correct proportions in the result
    // show that the pixels were measured and not the folder name.
    write(root / "icons/hicolor/48x48/apps/example-wide.png", framedPNG(100, 60));
    // Starts like a PNG but ends before the signature is complete, so the file is found and then
    // cannot be decoded.
    write(root / "icons/hicolor/48x48/apps/example-broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    std::ofstream(root / "icons/hicolor/scalable/apps/example-vector.svg")
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\"/>";

    platform::ManualQueue queue;
    LinuxSystemAdapters::Options options;
    // Just the applications folder is given; the icons are found in the "icons" folder beside it.
    options.applicationFolders = {root / "applications"};
    LinuxSystemAdapters adapters(queue, options);
    for (const int side : {32, 64, 256}) {
        const auto png = adapters.appIconPNG("org.example.Wide", side);
        ASSERT_TRUE(png);
        const Decoded image = decode(*png);
        EXPECT_EQ(image.width, static_cast<uint32_t>(side));
        EXPECT_EQ(image.height, static_cast<uint32_t>(side));
        // A clear corner shows that the wide picture was fitted with bands and not stretched to
        // the square.
        EXPECT_EQ(image.at(0, 0)[3], 0);
        EXPECT_EQ(image.at(side / 2, side / 2), red);
    }
    EXPECT_EQ(adapters.appIconPNG("org.example.Wide", 0), std::nullopt);
    EXPECT_EQ(adapters.appIconPNG("org.example.Wide", 257), std::nullopt);
    EXPECT_EQ(adapters.appIconPNG("org.example.Broken", 32), std::nullopt);
    EXPECT_EQ(adapters.appIconPNG("org.example.Vector", 32), std::nullopt);  // no SVG reading
    // No desktop entry was written for this id, so the search ends before an icon is looked for.
    EXPECT_EQ(adapters.appIconPNG("org.example.Missing", 32), std::nullopt);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vellox::companion
