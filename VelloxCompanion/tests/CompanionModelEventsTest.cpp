// Receiver events becoming state, the user's actions, app scans and allowlist edits, and the
// diagnostics tick and export.

#include "VelloxCompanion/tests/ModelRig.h"

#include "LinkFraming/AppKeyEdit.h"
#include "VelloxDiagnostics/ExportFailure.h"

#include <gmock/gmock.h>

using namespace vellox;
using namespace vellox::companion;
using namespace vellox::companion::testing;
using receiver::ReceiverEvent;

namespace {

// Both desktop entries are installed before a test body runs, and no model is made here. A test
// calls start() for the usual first launch, or make() when it needs events handled before the
// start.
class ModelEvents : public ModelRig {
protected:
    void SetUp() override {
        install("org.kde.krita", "Krita");
        install("org.example.Paint", "Paint");
    }
    // Starts from the model's current status and changes the two counts alone, so a change
    // notification can come from nothing but links or packets.
    void statusWith(int64_t links, int64_t packets) {
        receiver::ReceiverStatus status = model->status();
        status.links = links;
        status.packets = packets;
        model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::Status{status}});
    }
    receiver::ReceiverPeer peer() const {
        return receiver::ReceiverPeer{receiver::ReceiverEndpoint::wifi(quic::LinkPeerID{9})};
    }
};

// The three statuses are a change, a repeat and a change again. The status property is therefore
// notified twice, while activity is sampled for each of the three. display->statuses is not
// cleared with notified, so it can only be checked for a lower bound.
TEST_F(ModelEvents, StatusNotifiesOnChangeSamplesActivityEveryTimeAndRescansOnANewLink) {
    start();
    notified.clear();
    ASSERT_FALSE(model->isScanning());
    statusWith(1, 10);
    EXPECT_TRUE(model->isScanning()) << "a new link gets a fresh app list";
    // Lets the scan finish, so that a scan seen later would have to be a new one.
    settle();
    statusWith(1, 10);
    // Losing the link is a change of status but brings no new link, so no scan follows.
    statusWith(0, 10);
    EXPECT_FALSE(model->isScanning());
    EXPECT_EQ(count(ModelProperty::status), 2);
    EXPECT_EQ(count(ModelProperty::activity), 3);
    EXPECT_GE(display->statuses, 3);
}

// The rate shown is the rate now: a cable iPad at rest publishes no status, so the tick samples
// the count as it stands once no status came for a while; while the pen draws, the ticks between
// its statuses sample nothing, so no false 0 shows in the middle of a stroke.
TEST_F(ModelEvents, TheActivityRateFallsToZeroSoonAfterTheLastPacketOnEitherRoute) {
    struct Route {
        const char* name;
        uint64_t statusEvery;  // how often a drawing pen's count reaches the model
    };
    for (const Route route : {Route{"cable", 250 * ms}, Route{"Wi-Fi", 500 * ms}}) {
        SCOPED_TRACE(route.name);
        // A fresh model for each route, made without a receiver, so the only statuses in play are
        // the ones this test sends.
        make(CompanionModel::Mode::noReceiver);
        start();
        // From here the statuses fall at 550, 800, 1050 ms and so on for the cable, and at 800,
        // 1300 ms for Wi-Fi. None shares its instant with a tick on a whole second.
        advance(300 * ms);  // off the tick's beat
        int64_t packets = 0;
        statusWith(1, packets);
        // Samples taken up to here include the one for zero packets, so the check below starts
        // after them.
        const std::size_t before = model->activity().rates.size();
        for (uint64_t drawn = 0; drawn < 2'000 * ms; drawn += route.statusEvery) {
            advance(route.statusEvery);
            // 240 packets a second come to 60 in 250 ms and 120 in 500 ms. Both are whole numbers,
            // so the division loses nothing and each rate must be exactly 240.
            packets += static_cast<int64_t>(240 * route.statusEvery / (1'000 * ms));
            statusWith(1, packets);
        }
        const std::vector<double>& rates = model->activity().rates;
        // Each() also holds for an empty range, so without this check a model that took no sample
        // would pass.
        ASSERT_GT(rates.size(), before);
        EXPECT_THAT(
            std::vector<double>(rates.begin() + static_cast<std::ptrdiff_t>(before), rates.end()),
            ::testing::Each(::testing::DoubleEq(240)));

        advance(2'000 * ms);
        EXPECT_EQ(model->activity().current(), 0) << "2 s after the last packet";
        EXPECT_EQ(model->status().packets, packets) << "the count itself stays";
    }
}

// An open request needs the path of a desktop file, which the scan supplies. Until then the model
// keeps one bundle ID and opens nothing.
TEST_F(ModelEvents, AnOpenRequestBeforeTheFirstScanWaitsAndKeepsOnlyTheLastOne) {
    // Saved before make(), so the model loads this list and can judge the requests against it
    // before it has scanned anything.
    AppKeyAllowlist({{"org.kde.krita", "Krita"}, {"org.example.Paint", "Paint"}}).save(defaults);
    make();
    model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::OpenApp{"org.kde.krita"}});
    model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::OpenApp{"org.example.Paint"}});
    // An app outside the allowlist is dropped and must not push out the allowed request that is
    // waiting.
    model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::OpenApp{"org.not.Allowed"}});
    EXPECT_EQ(model->pendingLaunch(), "org.example.Paint");
    start();
    ASSERT_EQ(adapters.opens.size(), 1u);
    EXPECT_EQ(adapters.opens[0].desktopFile, "/usr/share/applications/org.example.Paint.desktop");
    // Completing with a text reports a failure; the text itself becomes the last error shown.
    adapters.opens[0].completion(std::string("Paint would not start"));
    EXPECT_EQ(model->lastError(), "Paint would not start");
    EXPECT_EQ(model->lastErrorCode(), diagnostics::DiagErrorCode::appOpenFailed);

    // Allowed, but gone from disk by the next scan.
    *folders = MemoryAppFolderReader();
    model->scanApps();
    settle();
    model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::OpenApp{"org.kde.krita"}});
    EXPECT_EQ(model->lastError(), CompanionModel::appMissingText);
    EXPECT_EQ(model->lastErrorCode(), diagnostics::DiagErrorCode::appMissing);
}

TEST_F(ModelEvents, AnIPadsAddIsARequestTheUserApprovesWhileRemoveAppliesAtOnce) {
    start();
    ASSERT_EQ(model->allowlist().apps.size(), 1u);  // krita, suggested at first launch
    // Keeps the stored form from before the request, so the test can tell a pending request from
    // an edit that was already saved.
    const auto stored = defaults.object(AppKeyAllowlist::defaultsKey);

    model->handleReceiverEvent(ReceiverEvent{
        ReceiverEvent::AppKeyEdit{*framing::AppKeyEdit::add("org.example.Paint"), peer()}});
    settle();
    EXPECT_EQ(model->allowlist().apps.size(), 1u) << "the iPad cannot widen the list by itself";
    EXPECT_EQ(defaults.object(AppKeyAllowlist::defaultsKey), stored);
    ASSERT_TRUE(model->appRequest().pending);
    EXPECT_EQ(model->appRequest().pending->bundleID, "org.example.Paint");

    // Approval clears the request, and the new app has to arrive in three places: the model's
    // list, the defaults and the receiver's configuration. The last one is pushed, hence the
    // settle().
    model->allowRequestedApp("org.example.Paint");
    settle();
    EXPECT_FALSE(model->appRequest().pending);
    ASSERT_EQ(model->allowlist().apps.size(), 2u);
    EXPECT_NE(defaults.object(AppKeyAllowlist::defaultsKey), stored);
    EXPECT_TRUE(model->receiver()->configuration().allowedApps.contains("org.example.Paint"));

    // Adding what is listed is refused and logged; removing applies and is stored.
    model->handleReceiverEvent(ReceiverEvent{
        ReceiverEvent::AppKeyEdit{*framing::AppKeyEdit::add("org.kde.krita"), peer()}});
    // No settle() comes before this check, so the refusal is logged while the event is being
    // handled.
    EXPECT_TRUE(logged("output", "app keys edit refused: noChange"));
    model->handleReceiverEvent(ReceiverEvent{
        ReceiverEvent::AppKeyEdit{*framing::AppKeyEdit::remove("org.kde.krita"), peer()}});
    settle();
    ASSERT_EQ(model->allowlist().apps.size(), 1u);
    EXPECT_FALSE(model->receiver()->configuration().allowedApps.contains("org.kde.krita"));
    // Loading the list afresh shows that the removal was stored too, and that the stored form
    // reads back equal to the list in memory.
    EXPECT_EQ(AppKeyAllowlist::load(defaults), model->allowlist());
}

TEST_F(ModelEvents, ARefusedChordBecomesARequestAndAllowingItReachesTheReceiver) {
    start();
    const protocol::KeyChord chord{1, protocol::KeyModifiers::command};
    model->handleReceiverEvent(ReceiverEvent{ReceiverEvent::KeyChordRefused{chord}});
    ASSERT_EQ(model->keyRequests().pending, chord);
    // The modifier is the same but the key is 2 instead of 1, which makes it a different chord. An
    // approval has to name exactly the chord that is pending.
    model->allowRequestedKey(protocol::KeyChord{2, protocol::KeyModifiers::command});
    EXPECT_EQ(model->keyRequests().pending, chord) << "only the pending chord can be allowed";
    model->allowRequestedKey(chord);
    settle();
    EXPECT_FALSE(model->keyRequests().pending);
    EXPECT_EQ(AllowedKeys::load(defaults).chords, std::vector<protocol::KeyChord>{chord});
    EXPECT_TRUE(model->receiver()->configuration().allowedChords.contains(chord));
}

TEST_F(ModelEvents, UserSettingsAreStoredAndPushedAndPausingActsOnEveryWrite) {
    start();
    notified.clear();
    model->setUseWiFi(false);
    settle();
    EXPECT_FALSE(CompanionPreferences::load(defaults).useWiFi);
    EXPECT_FALSE(model->receiver()->configuration().wifi);

    // Each change to the public scope gives a new private name. The first one is kept, the scope
    // goes home and back, and the second name must differ and be the one the receiver announces.
    model->setPairingScope(PairingScope::public_);
    const std::string first = model->privateServiceName();
    model->setPairingScope(PairingScope::home);
    model->setPairingScope(PairingScope::public_);
    settle();
    EXPECT_NE(model->privateServiceName(), first);
    EXPECT_EQ(model->receiver()->configuration().serviceName, model->privateServiceName());
    EXPECT_FALSE(model->receiver()->configuration().opensPairingWhenEmpty);
    // Counts the writes up to here, so that setting the scope it already has can be seen to write
    // nothing.
    const std::size_t writes = defaults.writes();
    model->setPairingScope(PairingScope::public_);
    EXPECT_EQ(defaults.writes(), writes) << "the same scope stores nothing";

    journal.clear();
    model->setPaused(true);
    // The second call changes nothing for observers, so paused is notified once, yet the display
    // side is told both times.
    model->setPaused(true);
    settle();
    EXPECT_EQ(count(ModelProperty::paused), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"display: paused on", "display: paused on"}));
    EXPECT_FALSE(model->receiver()->core().inputEnabled());

    // The key is an off switch, so true gives wifiPlayout false. It is set behind the model's
    // back, and the next configuration built already follows it.
    defaults.set(CompanionModel::wifiPlayoutOffKey, true);
    EXPECT_FALSE(model->receiverConfiguration().wifiPlayout);

    // The change fails and the system reports another state than the one asked for. The model must
    // show the reported state and not the requested true.
    adapters.launchSetError = "no autostart folder";
    adapters.launchState = LaunchAtLogin::State::unavailable("no autostart folder");
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->lastErrorCode(), diagnostics::DiagErrorCode::loginItemFailed);
    EXPECT_EQ(model->launchAtLogin(), adapters.launchState);
}

TEST_F(ModelEvents, ScanRequestsDuringAScanCollapseIntoOneMore) {
    start();
    // The first call starts a scan; the other two find it running and together ask for a single
    // rescan.
    model->scanApps();
    model->scanApps();
    model->scanApps();
    scanQueue.runReady();  // the running scan ends ...
    main.runReady();       // ... its result is applied and exactly one more starts
    EXPECT_TRUE(model->isScanning());
    settle();
    EXPECT_FALSE(model->isScanning());
    EXPECT_EQ(model->installed().size(), 2u);
}

TEST_F(ModelEvents, TheTickRecordsEverySecondAndTheExportIsNamedAndSanitized) {
    adapters.usage = diagnostics::ProcessSample{1'000'000, 4096, diagnostics::ThermalLevel::fair};
    start();
    advance(2'000 * ms);
    // Two seconds of queue time give two ticks, and each one adds an entry that carries the
    // process sample the adapters report.
    EXPECT_EQ(count(ModelProperty::diagnosticsLog), 2);
    ASSERT_TRUE(model->diagnosticsLog().last);
    EXPECT_EQ(model->diagnosticsLog().last->process, adapters.usage);

    // The toggles start, stop and start again. A stopped session stays in the log, ready to be
    // read, until the next start replaces it.
    model->toggleSessionRecording();
    model->toggleSessionRecording();
    ASSERT_TRUE(model->diagnosticsLog().session);
    EXPECT_TRUE(model->diagnosticsLog().session->stopped);
    model->toggleSessionRecording();
    EXPECT_FALSE(model->diagnosticsLog().session->stopped) << "a fresh session replaces it";

    // A fixed date is passed in, so the file name does not depend on the clock: 4 March 2026 at
    // 05:00 becomes 2026-03-04-0500.
    const auto date =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5};
    const auto file = model->exportDiagnostics(std::chrono::floor<std::chrono::seconds>(date));
    EXPECT_EQ(file.name, "Stylora-diagnostics-2026-03-04-0500.json");
    EXPECT_FALSE(file.bytes.empty());
    EXPECT_EQ(model->diagnosticsSummary().lastError, "None");
}

TEST_F(ModelEvents, SystemEventsReachTheReceiverAndNeverNameThisProgram) {
    start();
    adapters.bringToFront(RunningApp{"org.kde.krita", "Krita", "5.2", std::nullopt, 42});
    settle();
    EXPECT_EQ(model->frontBundleID(), "org.kde.krita");
    ASSERT_TRUE(model->targetApp());
    EXPECT_EQ(model->targetApp()->label(), "Krita 5.2");
    // This program coming to the front leaves Krita as the front app and the target. Otherwise
    // opening the companion's own window would change what the pen's settings apply to.
    adapters.bringToFront(RunningApp{"vellox", "Stylora", std::nullopt, std::nullopt, 1});
    settle();
    EXPECT_EQ(model->frontBundleID(), "org.kde.krita");
    EXPECT_EQ(model->targetApp()->label(), "Krita 5.2");

    journal.clear();
    // A change of screens must reach the display side as one new pen area and nothing else, which
    // is why the whole journal is compared.
    adapters.changeScreens({});
    settle();
    EXPECT_EQ(journal, std::vector<std::string>{"display: pen area"});
}

}  // namespace
