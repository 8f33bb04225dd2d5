#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "DisplayCapture/PortalDisplaySources.h"
#include "DisplayCapture/PortalScreenCapture.h"
#include "DisplayCapture/PortalVirtualDisplayShim.h"
#include "DisplayCodec/TestCard.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/DbusDaemon.h"
#include "TestSupport/PipeWireDaemon.h"
#include "TestSupport/StandInPortal.h"
#include "TestSupport/TestVideoProducer.h"

namespace vellox::display {
namespace {

using testing::StandInPortal;
using testing::TestVideoProducer;

// A private pipewire with a producer that takes its consumer's size, as a desktop's virtual
// screen does, and a stand-in portal offering it.
class PortalVirtualDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pipewire = testsupport::PipeWireDaemon::start(why);
        if (!pipewire) GTEST_SKIP() << why;
        bus = testsupport::DbusDaemon::start(why);
        ASSERT_TRUE(bus) << why;
        producer = TestVideoProducer::start(pipewire->connect(), *TestCard{{640, 360}}.render(),
                                            TestVideoProducer::Order::bgrx, why, true);
        ASSERT_TRUE(producer) << why;
    }

    void startPortal(uint32_t sourceTypes,
                     std::optional<std::pair<int32_t, int32_t>> position = std::nullopt,
                     uint64_t dialogOpenNanos = 0) {
        std::string why;
        StandInPortal::Options options;
        options.sourceTypes = sourceTypes;
        options.virtualPosition = position;
        options.dialogOpenNanos = dialogOpenNanos;
        options.node = [this] { return producer->nodeID(); };
        options.remote = [this] { return pipewire->connect(); };
        portal = StandInPortal::start(bus->address(), options, why);
        ASSERT_TRUE(portal) << why;
    }

    void makeConsent(PortalChoice kept = {},
                     uint64_t dialogWait = PortalVirtualScreen::dialogWaitNanos,
                     PortalVirtualDisplayShim::ThreadStarter startThread = {}) {
        shim.reset();
        consent = std::make_shared<PortalConsent>(std::move(kept), nullptr, bus->address());
        shim = std::make_unique<PortalVirtualDisplayShim>(consent, screens, dialogWait,
                                                          std::move(startThread));
    }

    // Makes a display and waits until its making has ended: its id when it was made.
    std::optional<uint32_t> madeAndOpened(const VirtualDisplaySpec& spec) {
        const auto made = shim->make(spec, VirtualDisplayIdentity::own());
        if (!made) return std::nullopt;
        if (!endsWithin(made->displayID, std::chrono::seconds(20))) return std::nullopt;
        if (shim->making(made->displayID) != VirtualDisplayShim::Making::made) return std::nullopt;
        return made->displayID;
    }
    // Whether the making of the display ends within the time.
    bool endsWithin(uint32_t id, std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (shim->making(id) == VirtualDisplayShim::Making::underWay) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::unique_ptr<testsupport::PipeWireDaemon> pipewire;
    std::unique_ptr<testsupport::DbusDaemon> bus;
    std::unique_ptr<TestVideoProducer> producer;
    std::unique_ptr<StandInPortal> portal;
    std::shared_ptr<PortalConsent> consent;
    std::shared_ptr<PortalVirtualScreens> screens = std::make_shared<PortalVirtualScreens>();
    std::unique_ptr<PortalVirtualDisplayShim> shim;
};

// A screen whose opening thread cannot be made (the process is out of threads) is no display
// under way that nothing would ever end: make answers nothing and says why, and lists nothing.
// The next make, with a thread to spare, opens its screen.
TEST_F(PortalVirtualDisplayTest, AScreenWithoutAThreadIsNotMadeAndSaysWhy) {
    startPortal(1 | 2 | 4);
    if (HasFatalFailure()) return;
    bool outOfThreads = true;
    makeConsent({}, PortalVirtualScreen::dialogWaitNanos,
                [&outOfThreads](std::function<void()> run) {
                    if (outOfThreads)
                        throw std::system_error(EAGAIN, std::generic_category(), "thread");
                    return std::thread(std::move(run));
                });
    const auto spec = ExtendLifecycle::virtualSize({2732, 2048}, false);
    ASSERT_TRUE(spec);
    EXPECT_EQ(shim->make(*spec, VirtualDisplayIdentity::own()), std::nullopt);
    const auto why = shim->whyNotMade();
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->starts_with("the screen's thread could not be started: thread: ")) << *why;
    EXPECT_TRUE(screens->all().empty());
    EXPECT_TRUE(shim->ourDisplays(VirtualDisplayIdentity::own()).empty());

    outOfThreads = false;
    EXPECT_TRUE(madeAndOpened(*spec));
    EXPECT_EQ(shim->whyNotMade(), std::nullopt);
}

// An iPad of 2732 x 2048 pixels asks to extend the desktop: the portal session selects one
// virtual source, and its stream offers exactly the size computed for the iPad, which the
// desktop's virtual screen takes. The screen is a display of its own (not offered as one) that
// the capture shows; switching to two pixels per point agrees a new size on the same stream, and
// removing the display ends the session.
TEST_F(PortalVirtualDisplayTest, ExtendStreamsTheSizeItsStreamOffers) {
    startPortal(1 | 2 | 4);
    if (HasFatalFailure()) return;
    makeConsent();
    EXPECT_TRUE(shim->isSupported());
    EXPECT_EQ(shim->unavailableReason(), std::nullopt);
    const auto spec = ExtendLifecycle::virtualSize({2732, 2048}, false);
    ASSERT_TRUE(spec);
    const auto opened = madeAndOpened(*spec);
    ASSERT_TRUE(opened);
    const uint32_t id = *opened;
    EXPECT_EQ(producer->size({1366, 1024}), (PixelSize{1366, 1024}));
    EXPECT_EQ(shim->current(id), (DisplayModeInfo{1366, 1024, 1366, 1024}));
    const auto selections = portal->selections();
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].types, 4u);
    EXPECT_EQ(selections[0].cursorMode, 4u);
    EXPECT_EQ(selections[0].persistMode, 2u);
    EXPECT_EQ(consent->extendRestoreToken(), "restore-1");
    EXPECT_EQ(consent->restoreToken(), std::nullopt);  // the shared screen's choice is apart

    PortalDisplaySources sources(consent, screens);
    const auto found = sources.lookup(DisplaySource::virtualDisplay(), id);
    ASSERT_EQ(found.kind, DisplaySources::Lookup::Kind::found);
    // No word from the portal on its place: right of the desktop.
    EXPECT_EQ(found.frame, (SourceFrame{1920, 0, 1366, 1024}));
    const auto entries = sources.sourceEntries(true, true);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source(), DisplaySource::display(ShareTarget::mainDisplayID));
    EXPECT_EQ(entries[1].source(), DisplaySource::virtualDisplay());

    platform::AsioSerialQueue queue{"vellox.display.virtual-test"};
    PortalScreenCapture capture(
        found.target, CaptureScale::native, std::nullopt, DisplayCrop::full(), ChromaFormat::yuv420,
        [] { return true; }, consent, screens);
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<PixelSize> pictured;
    capture.start(
        queue,
        [&](CapturedFrame frame) {
            std::lock_guard guard(lock);
            if (frame.image) pictured = frame.image->size;
            arrived.notify_all();
        },
        [](SourceStop) {});
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(20),
                                     [&] { return pictured.has_value(); }));
        EXPECT_EQ(*pictured, (PixelSize{1366, 1024}));
    }
    capture.stop();

    EXPECT_TRUE(shim->setHiDPI(id, {spec->points, true}));
    EXPECT_EQ(producer->size({2732, 2048}), (PixelSize{2732, 2048}));
    EXPECT_EQ(shim->current(id), (DisplayModeInfo{1366, 1024, 2732, 2048}));
    EXPECT_EQ(portal->selections().size(), 1u);  // the same session and stream
    EXPECT_EQ(portal->remotesOpened(), 1);

    EXPECT_EQ(shim->ourDisplays(VirtualDisplayIdentity::own()), std::vector<uint32_t>{id});
    EXPECT_TRUE(shim->remove(id, std::nullopt));
    EXPECT_EQ(portal->sessionsClosedByClient(), 1);
    EXPECT_EQ(sources.activeDisplays(), std::vector<uint32_t>{ShareTarget::mainDisplayID});
}

// The portal's word on where it put the virtual screen is where the display lies.
TEST_F(PortalVirtualDisplayTest, TheScreenLiesWhereThePortalSays) {
    startPortal(1 | 2 | 4, std::pair{-1112, 120});
    if (HasFatalFailure()) return;
    makeConsent();
    const auto id = madeAndOpened({{1112, 834}, false});
    ASSERT_TRUE(id);
    PortalDisplaySources sources(consent, screens);
    EXPECT_EQ(sources.displayBounds(*id), (SourceFrame{-1112, 120, 1112, 834}));
    EXPECT_EQ(sources.displayAt(-1000, 500), *id);
    EXPECT_TRUE(shim->remove(*id, std::nullopt));
}

// Without virtual screens in the portal (or without a portal), Extend stays unavailable and says
// why; nothing is asked of the portal.
TEST_F(PortalVirtualDisplayTest, WithoutVirtualScreensExtendIsUnavailableWithItsReason) {
    struct Row {
        std::optional<uint32_t> sourceTypes;  // nothing: no portal on the bus
        const char* reason;
    };
    const Row rows[] = {
        {1 | 2, "not available on this desktop: its screen-cast portal offers no virtual screens"},
        {std::nullopt, "not available on this desktop: it has no screen-cast portal"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        portal.reset();
        if (row.sourceTypes) startPortal(*row.sourceTypes);
        if (HasFatalFailure()) return;
        makeConsent();
        EXPECT_FALSE(shim->isSupported());
        EXPECT_EQ(shim->unavailableReason(), row.reason);
        EXPECT_EQ(shim->make({{1366, 1024}, false}, VirtualDisplayIdentity::own()), std::nullopt);
        if (portal) {
            EXPECT_TRUE(portal->selections().empty());
        }
    }
}

// The Extend screen's own dialog refused: its kept token is forgotten, the shared screen's stays.
TEST_F(PortalVirtualDisplayTest, ARefusedExtendDialogForgetsOnlyTheExtendToken) {
    startPortal(1 | 2 | 4);
    if (HasFatalFailure()) return;
    for (uint32_t code : {1u, 2u}) {
        SCOPED_TRACE(code);
        portal->answerStartWith(code);
        makeConsent({"screen-token", std::nullopt, std::nullopt, "extend-token"});
        const auto made = shim->make({{1366, 1024}, false}, VirtualDisplayIdentity::own());
        ASSERT_TRUE(made);
        ASSERT_TRUE(endsWithin(made->displayID, std::chrono::seconds(20)));
        EXPECT_EQ(shim->making(made->displayID), VirtualDisplayShim::Making::gone);
        EXPECT_EQ(portal->selections().back().restoreToken, "extend-token");
        EXPECT_EQ(consent->extendRestoreToken(), std::nullopt);
        EXPECT_EQ(consent->restoreToken(), "screen-token");
        EXPECT_EQ(consent->state(), PortalConsent::State::granted);
        EXPECT_TRUE(screens->all().empty());
    }
}

// The desktop's dialog is waited for off the caller's queue: make answers at once and the screen
// stays under way (listed as ours, shown by no one) until the user answers. Removing a screen
// whose dialog is open withdraws the dialog with its session; a dialog left open beyond the
// bound gives the screen up the same way, and neither counts as the user's no.
TEST_F(PortalVirtualDisplayTest, TheDialogIsWaitedForOffTheCallersQueueWithinItsBound) {
    constexpr uint64_t second = 1'000'000'000;
    startPortal(1 | 2 | 4, std::nullopt, 2 * second);
    if (HasFatalFailure()) return;
    makeConsent({std::nullopt, std::nullopt, std::nullopt, "extend-token"});
    PortalDisplaySources sources(consent, screens);
    const VirtualDisplaySpec spec{{1366, 1024}, false};
    const auto makeAtOnce = [&] {
        const auto asked = std::chrono::steady_clock::now();
        const auto made = shim->make(spec, VirtualDisplayIdentity::own());
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
        return made ? made->displayID : 0;
    };

    const uint32_t answered = makeAtOnce();
    ASSERT_NE(answered, 0u);
    EXPECT_EQ(shim->making(answered), VirtualDisplayShim::Making::underWay);
    EXPECT_EQ(shim->ourDisplays(VirtualDisplayIdentity::own()), std::vector<uint32_t>{answered});
    EXPECT_EQ(sources.activeDisplays(), std::vector<uint32_t>{ShareTarget::mainDisplayID});
    ASSERT_TRUE(endsWithin(answered, std::chrono::seconds(20)));
    EXPECT_EQ(shim->making(answered), VirtualDisplayShim::Making::made);
    EXPECT_EQ(sources.activeDisplays(),
              (std::vector<uint32_t>{ShareTarget::mainDisplayID, answered}));
    EXPECT_TRUE(shim->remove(answered, std::nullopt));
    EXPECT_EQ(portal->sessionsClosedByClient(), 1);

    const uint32_t withdrawn = makeAtOnce();
    ASSERT_NE(withdrawn, 0u);
    // Once its sources are selected, the session is open and its dialog about to show.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (portal->selections().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(shim->remove(withdrawn, std::nullopt));
    EXPECT_EQ(shim->making(withdrawn), VirtualDisplayShim::Making::gone);
    const auto closed = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (portal->sessionsClosedByClient() < 2 && std::chrono::steady_clock::now() < closed)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(portal->sessionsClosedByClient(), 2) << "the dialog stayed open";

    makeConsent({std::nullopt, std::nullopt, std::nullopt, "extend-token"}, second / 2);
    const uint32_t late = makeAtOnce();
    ASSERT_NE(late, 0u);
    ASSERT_TRUE(endsWithin(late, std::chrono::seconds(5)));
    EXPECT_EQ(shim->making(late), VirtualDisplayShim::Making::gone) << "answered before the bound";
    EXPECT_TRUE(shim->ourDisplays(VirtualDisplayIdentity::own()).empty());
    EXPECT_EQ(consent->extendRestoreToken(), "extend-token");
    EXPECT_GE(portal->sessionsClosedByClient(), 3);
}

}  // namespace
}  // namespace vellox::display
