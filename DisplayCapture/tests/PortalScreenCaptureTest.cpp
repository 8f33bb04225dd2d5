#include <gtest/gtest.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "DisplayCapture/DesktopSession.h"
#include "DisplayCapture/PipeWireVideoStream.h"
#include "DisplayCapture/PortalDisplaySources.h"
#include "DisplayCapture/PortalScreenCapture.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCodec/TestCard.h"
#include "DisplayCore/PictureQuality.h"
#include "Platform/MemoryDefaultsStore.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/DbusDaemon.h"
#include "TestSupport/PipeWireDaemon.h"
#include "TestSupport/StandInPortal.h"
#include "TestSupport/TestVideoProducer.h"

namespace vellox::display {
namespace {

using testing::StandInPortal;
using testing::TestVideoProducer;

// Of two NV12 pictures of one size: their luma planes.
double lumaPsnr(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.format != PixelFormat::nv12 || b.format != PixelFormat::nv12 || a.size != b.size ||
        a.planes[0].bytesPerRow != b.planes[0].bytesPerRow)
        return 0;
    return PictureQuality::psnr(a.planes[0].bytes, b.planes[0].bytes).value_or(0);
}

// What a started capture handed its owner.
struct Delivered {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CapturedFrame> frames;
    std::optional<SourceStop> stop;

    template <typename Condition> bool waitFor(Condition condition) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return condition(*this); });
    }
};

// A private pipewire with a producer playing the test card, a stand-in portal on a private bus
// offering the producer's node, and the consent the captures share.
class PortalScreenCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { arrange(TestVideoProducer::Order::bgrx); }

    void arrange(TestVideoProducer::Order order) {
        portal.reset();
        producer.reset();
        std::string why;
        if (!pipewire) pipewire = testsupport::PipeWireDaemon::start(why);
        if (!pipewire) GTEST_SKIP() << why;
        if (!bus) bus = testsupport::DbusDaemon::start(why);
        ASSERT_TRUE(bus) << why;
        producer = TestVideoProducer::start(pipewire->connect(), card, order, why);
        ASSERT_TRUE(producer) << why;
        StandInPortal::Options options;
        options.size = card.size;
        options.node = [this] { return producer->nodeID(); };
        options.remote = [this] { return pipewire->connect(); };
        portal = StandInPortal::start(bus->address(), options, why);
        ASSERT_TRUE(portal) << why;
    }

    std::shared_ptr<PortalConsent> makeConsent(std::optional<std::string> token = std::nullopt) {
        return std::make_shared<PortalConsent>(
            PortalChoice{std::move(token), std::nullopt, std::nullopt, std::nullopt},
            [this](const PortalChoice& kept) {
                std::lock_guard guard(savedLock);
                saved.push_back(kept.restoreToken);
                savedChoice = kept;
            },
            bus->address());
    }

    std::unique_ptr<PortalScreenCapture> makeCapture(std::shared_ptr<PortalConsent> consent,
                                                     DisplayCrop crop = DisplayCrop::full()) {
        return std::make_unique<PortalScreenCapture>(
            ShareTarget::main(), CaptureScale::native, std::nullopt, crop, ChromaFormat::yuv420,
            [] { return true; }, std::move(consent));
    }

    void start(PortalScreenCapture& capture, Delivered& delivered) {
        capture.start(
            queue,
            [&delivered](CapturedFrame frame) {
                std::lock_guard guard(delivered.lock);
                delivered.frames.push_back(std::move(frame));
                delivered.changed.notify_all();
            },
            [&delivered](SourceStop stop) {
                std::lock_guard guard(delivered.lock);
                delivered.stop = stop;
                delivered.changed.notify_all();
            });
    }

    std::optional<std::string> lastSaved() {
        std::lock_guard guard(savedLock);
        return saved.empty() ? std::nullopt : saved.back();
    }

    PixelBuffer card = *TestCard{{640, 360}}.render();
    std::unique_ptr<testsupport::PipeWireDaemon> pipewire;
    std::unique_ptr<testsupport::DbusDaemon> bus;
    std::unique_ptr<TestVideoProducer> producer;
    std::unique_ptr<StandInPortal> portal;
    platform::AsioSerialQueue queue{"vellox.display.portal-test"};
    std::mutex savedLock;
    std::vector<std::optional<std::string>> saved;
    PortalChoice savedChoice;
};

// The producer's picture, in either channel order, arrives as the same picture: converted like
// the X11 capture's (4:2:0 here), so only the chroma conversion separates the two.
TEST_F(PortalScreenCaptureTest, TheSharedPictureArrivesWhateverTheChannelOrder) {
    auto converter = PixelConverter::make();
    ASSERT_TRUE(converter);
    auto expected = *PixelBuffer::make(PixelFormat::nv12, card.size);
    ASSERT_TRUE(
        converter->convertBgrx(card.row(0, 0), card.planes[0].bytesPerRow, card.size, expected));
    for (auto order : {TestVideoProducer::Order::bgrx, TestVideoProducer::Order::rgbx}) {
        SCOPED_TRACE(order == TestVideoProducer::Order::bgrx ? "BGRx" : "RGBx");
        arrange(order);
        if (IsSkipped() || HasFatalFailure()) return;
        auto capture = makeCapture(makeConsent());
        Delivered delivered;
        start(*capture, delivered);
        EXPECT_EQ(capture->outputSize(), card.size);
        ASSERT_TRUE(delivered.waitFor(
            [](Delivered& d) { return !d.frames.empty() && d.frames.front().changed; }));
        capture->stop();
        std::lock_guard guard(delivered.lock);
        const CapturedFrame& first = delivered.frames.front();
        ASSERT_TRUE(first.image);
        EXPECT_GT(lumaPsnr(expected, *first.image), 45.0);
        EXPECT_GT(first.captureTime, 0u);
    }
}

// What the capture asks of the portal, and how the restore token goes round: kept after the
// first session, offered (and replaced) by the next one.
TEST_F(PortalScreenCaptureTest, TheNextSessionRestoresTheKeptChoice) {
    auto consent = makeConsent();
    for (int session = 1; session <= 2; ++session) {
        auto capture = makeCapture(consent);
        Delivered delivered;
        start(*capture, delivered);
        capture->stop();
    }
    const auto selections = portal->selections();
    ASSERT_EQ(selections.size(), 2u);
    EXPECT_EQ(selections[0].types, 3u);
    EXPECT_EQ(selections[0].persistMode, 2u);
    EXPECT_EQ(selections[0].cursorMode, 4u);  // metadata: the pointer is drawn here
    EXPECT_EQ(selections[0].restoreToken, std::nullopt);
    EXPECT_EQ(selections[1].restoreToken, "restore-1");
    EXPECT_EQ(consent->restoreToken(), "restore-2");
    EXPECT_EQ(lastSaved(), "restore-2");
    EXPECT_EQ(consent->state(), PortalConsent::State::granted);
    ASSERT_TRUE(consent->chosen());
    EXPECT_EQ(consent->chosen()->size, card.size);
}

// What the source list shows after a restart: the chosen screen's real size and kind, read back
// with its restore token from the settings, not the nominal size.
TEST_F(PortalScreenCaptureTest, TheChosenSizeIsKeptAcrossARestart) {
    {
        auto consent = makeConsent();
        auto capture = makeCapture(consent);
        Delivered delivered;
        start(*capture, delivered);
        capture->stop();
    }
    platform::MemoryDefaultsStore defaults;
    {
        std::lock_guard guard(savedLock);
        savedChoice.write(defaults);
    }
    const PortalChoice read = PortalChoice::read(defaults);
    EXPECT_EQ(read.restoreToken, "restore-1");
    auto restarted = std::make_shared<PortalConsent>(read, nullptr, bus->address());
    PortalDisplaySources sources(restarted);
    const auto entries = sources.sourceEntries(true, false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name(), "Shared screen");
    EXPECT_EQ(entries[0].width(), card.size.width);
    EXPECT_EQ(entries[0].height(), card.size.height);
    EXPECT_EQ(
        sources.displayMode(ShareTarget::mainDisplayID),
        (DisplayModeInfo{card.size.width, card.size.height, card.size.width, card.size.height}));

    // Kept only with its token: damaged or lone values read as nothing.
    defaults.set(PortalChoice::sourceKey, platform::DefaultsValue::Array{1, 0, 360, 640, 360});
    EXPECT_EQ(PortalChoice::read(defaults).chosen, std::nullopt);
    defaults.remove(PortalChoice::tokenKey);
    defaults.set(PortalChoice::sourceKey, platform::DefaultsValue::Array{1, 640, 360, 640, 360});
    EXPECT_EQ(PortalChoice::read(defaults).chosen, std::nullopt);
}

// The user's no (1) and any other end (2) both refuse the capture and forget the kept choice, so
// the permission row offers the dialog again.
TEST_F(PortalScreenCaptureTest, ARefusedSessionIsNotPermitted) {
    for (uint32_t code : {1u, 2u}) {
        SCOPED_TRACE(code);
        portal->answerStartWith(code);
        auto consent = makeConsent("kept-token");
        auto capture = makeCapture(consent);
        Delivered delivered;
        try {
            start(*capture, delivered);
            ADD_FAILURE() << "started";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.kind(), CaptureError::Kind::notPermitted);
        }
        EXPECT_EQ(consent->state(), PortalConsent::State::refused);
        EXPECT_EQ(consent->restoreToken(), std::nullopt);
        EXPECT_EQ(lastSaved(), std::nullopt);
        EXPECT_EQ(portal->remotesOpened(), 0);
    }
}

// "Stop sharing" in the desktop closes the session: the user's stop, which keeps the choice, so
// the next session restores it without a dialog.
TEST_F(PortalScreenCaptureTest, ASessionTheDesktopClosesIsTheUsersStop) {
    auto consent = makeConsent();
    auto capture = makeCapture(consent);
    Delivered delivered;
    start(*capture, delivered);
    ASSERT_TRUE(delivered.waitFor([](Delivered& d) { return !d.frames.empty(); }));
    portal->closeSessions();
    ASSERT_TRUE(delivered.waitFor([](Delivered& d) { return d.stop.has_value(); }));
    EXPECT_EQ(*delivered.stop, SourceStop::userStopped());
    capture->stop();
    EXPECT_EQ(consent->state(), PortalConsent::State::granted);
    EXPECT_EQ(consent->restoreToken(), "restore-1");

    auto next = makeCapture(consent);
    Delivered again;
    start(*next, again);
    ASSERT_TRUE(again.waitFor([](Delivered& d) { return !d.frames.empty(); }));
    next->stop();
    EXPECT_EQ(portal->selections().back().restoreToken, "restore-1");
}

// Another client of the session bus speaking on the portal's paths: its Response does not replace
// the restore token, and its Closed does not stop the sharing.
TEST_F(PortalScreenCaptureTest, SignalsFromAnyoneButThePortalAreIgnored) {
    portal->forgeStartResponses("forged-token");
    auto consent = makeConsent();
    auto capture = makeCapture(consent);
    Delivered delivered;
    start(*capture, delivered);
    EXPECT_EQ(consent->restoreToken(), "restore-1");
    EXPECT_EQ(lastSaved(), "restore-1");

    ASSERT_TRUE(delivered.waitFor([](Delivered& d) { return !d.frames.empty(); }));
    portal->forgeClosed();
    std::size_t seen = 0;
    {
        std::lock_guard guard(delivered.lock);
        seen = delivered.frames.size();
    }
    // Half a second of frames after the forged signal, and no stop.
    EXPECT_TRUE(delivered.waitFor(
        [seen](Delivered& d) { return d.stop.has_value() || d.frames.size() >= seen + 30; }));
    std::lock_guard guard(delivered.lock);
    EXPECT_FALSE(delivered.stop.has_value());
    capture->stop();
}

// A crop of the right half, from a stream whose picture is half dark, half light: the frames
// show only the light half.
TEST_F(PortalScreenCaptureTest, TheCropCutsTheStreamsPicture) {
    card = *PixelBuffer::make(PixelFormat::bgra, {640, 360});
    for (int64_t y = 0; y < 360; ++y)
        for (int64_t x = 0; x < 640; ++x)
            std::memset(card.row(0, y) + x * 4, x < 320 ? 0x10 : 0xE0, 4);
    arrange(TestVideoProducer::Order::bgrx);
    if (IsSkipped() || HasFatalFailure()) return;
    auto capture = makeCapture(makeConsent(), *DisplayCrop::make(32768, 0, 32767, 65535));
    Delivered delivered;
    start(*capture, delivered);
    EXPECT_EQ(capture->sourceSize(), (PixelSize{320, 360}));
    ASSERT_TRUE(delivered.waitFor([](Delivered& d) { return !d.frames.empty(); }));
    capture->stop();
    std::lock_guard guard(delivered.lock);
    const PixelBuffer& picture = *delivered.frames.front().image;
    ASSERT_EQ(picture.size, (PixelSize{320, 360}));
    for (int64_t y : {0, 180, 359})
        for (int64_t x : {0, 160, 319})
            EXPECT_GT(picture.row(0, y)[x], 0xB0) << x << "," << y;
}

// The pointer metadata is the producer's to fill: an image is taken only when its header and every
// row lie inside the metadata, whatever offsets, sizes and strides it names.
TEST(PointerMetadataTest, TheImageIsReadOnlyInsideTheMetadata) {
    constexpr uint32_t at = sizeof(spa_meta_cursor);
    constexpr uint32_t pixelsAt = sizeof(spa_meta_bitmap);
    struct Row {
        const char* what;
        uint32_t bitmapOffset, pixelOffset, width, height;
        int32_t stride;
        std::size_t regionSize;
        bool imageTaken;
    };
    const std::size_t fits = at + pixelsAt + 4 * 4 * 4;
    const Row rows[] = {
        {"a 4 x 4 image inside", at, pixelsAt, 4, 4, 16, fits, true},
        {"the bitmap header past the end", 4096, pixelsAt, 4, 4, 16, fits, false},
        {"the bitmap header across the end", static_cast<uint32_t>(fits) - 8, pixelsAt, 4, 4, 16,
         fits, false},
        {"an offset near 2^32", 0xFFFFFFF0u, pixelsAt, 4, 4, 16, fits, false},
        {"pixels past the end", at, 1u << 30, 4, 4, 16, fits, false},
        {"the last row across the end", at, pixelsAt, 4, 5, 16, fits, false},
        {"a stride past the end", at, pixelsAt, 4, 4, 1 << 30, fits, false},
        {"a stride shorter than a row", at, pixelsAt, 4, 4, 8, fits, false},
        {"a negative stride", at, pixelsAt, 4, 4, -16, fits, false},
        {"the bitmap header inside the cursor's", 8, pixelsAt, 4, 4, 16, fits, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> region(row.regionSize, 0x80);
        if (row.bitmapOffset <= region.size() &&
            region.size() - row.bitmapOffset >= sizeof(spa_meta_bitmap)) {
            spa_meta_bitmap bitmap{};
            bitmap.format = SPA_VIDEO_FORMAT_BGRA;
            bitmap.size = {row.width, row.height};
            bitmap.stride = row.stride;
            bitmap.offset = row.pixelOffset;
            std::memcpy(region.data() + row.bitmapOffset, &bitmap, sizeof(bitmap));
        }
        // The cursor last: a bitmap named inside it is partly overwritten, as it would be.
        spa_meta_cursor cursor{};
        cursor.id = 1;
        cursor.position = {30, 40};
        cursor.hotspot = {1, 2};
        cursor.bitmap_offset = row.bitmapOffset;
        std::memcpy(region.data(), &cursor, sizeof(cursor));
        PipeWirePicture picture;
        EXPECT_TRUE(readPointerMeta(region.data(), region.size(), picture));
        ASSERT_TRUE(picture.pointer);
        EXPECT_EQ(picture.pointer->x, 30);
        EXPECT_EQ(picture.pointer->y, 40);
        EXPECT_EQ(!picture.pointerImage.empty(), row.imageTaken);
        if (row.imageTaken) {
            EXPECT_EQ(picture.pointerSize, (PixelSize{row.width, row.height}));
            EXPECT_EQ(picture.pointerImage.size(), std::size_t{row.width} * row.height * 4);
        }
    }
    PipeWirePicture none;
    const std::vector<uint8_t> tooShort(sizeof(spa_meta_cursor) - 1, 1);
    EXPECT_FALSE(readPointerMeta(tooShort.data(), tooShort.size(), none));
    EXPECT_FALSE(none.pointer);
}

TEST(PointerDrawingTest, BlendsPremultipliedAndClipsAtEveryEdge) {
    // A 2 x 2 pointer: opaque white, half-covering grey, clear, opaque black.
    const uint8_t pointer[] = {255, 255, 255, 255, 64, 64, 64, 128, 0, 0, 0, 0, 0, 0, 0, 255};
    struct Row {
        int64_t x, y;
        std::vector<std::pair<int64_t, uint8_t>> expected;  // pixel index on the 3 x 2 picture
    };
    const Row rows[] = {
        {0, 0, {{0, 255}, {1, 64 + 100 * 127 / 255}, {3, 100}, {4, 0}, {2, 100}}},
        {-1, -1, {{0, 0}, {1, 100}}},
        {2, 1, {{5, 255}, {4, 100}}},
        {3, 2, {{0, 100}, {5, 100}}},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> picture(3 * 2 * 4, 100);
        drawPointer(picture.data(), 12, {3, 2}, row.x, row.y, pointer, {2, 2});
        for (const auto& [index, value] : row.expected)
            EXPECT_EQ(picture[index * 4], value) << row.x << "," << row.y << " pixel " << index;
    }
}

TEST(DesktopSessionTest, TheSessionTypeDecidesThenTheWaylandSocket) {
    struct Row {
        const char* type;
        const char* wayland;
        DesktopSession expected;
    };
    const Row rows[] = {
        {"wayland", "", DesktopSession::wayland},
        {"x11", "wayland-0", DesktopSession::x11},
        {"", "wayland-0", DesktopSession::wayland},
        {"tty", "", DesktopSession::x11},
        {"", "", DesktopSession::x11},
    };
    for (const auto& row : rows)
        EXPECT_EQ(classifyDesktopSession(row.type, row.wayland), row.expected)
            << row.type << "/" << row.wayland;
}

}  // namespace
}  // namespace vellox::display
