// The model's construction, start, shutdown and its hold on the receiver while the computer is
// away, over a real receiver on in-memory services.

#include "VelloxCompanion/tests/ModelRig.h"

using namespace vellox;
using namespace vellox::companion;
using namespace vellox::companion::testing;
using Event = probe::SystemSuspension::Event;

namespace {

// Nothing is installed in advance, so each test decides what a first launch finds.
class ModelStart : public ModelRig {};

TEST_F(ModelStart, AFirstLaunchSuggestsInstalledAppsOnceAndALaterOneScansNothing) {
    install("org.kde.krita", "Krita");
    install("org.example.Other", "Other");
    install("vellox", "Stylora");  // this program never lists itself
    make();
    // Of the three entries only Krita is suggested: the unknown app is left for the user to add,
    // and this program's own ID is left out.
    ASSERT_EQ(model->allowlist().apps.size(), 1u);
    EXPECT_EQ(model->allowlist().apps[0].bundleID, "org.kde.krita");
    EXPECT_TRUE(defaults.object(AppKeyAllowlist::defaultsKey));

    // The reader counts its reads. An unchanged count after the second make() proves that the list
    // came from the defaults.
    const std::size_t reads = folders->reads();
    make();
    EXPECT_EQ(folders->reads(), reads) << "a stored list is loaded, not scanned for";
    EXPECT_EQ(model->allowlist().apps.size(), 1u);

    // A stored empty list stays empty.
    AppKeyAllowlist().save(defaults);
    // Empty but stored is not the same as absent. Only a missing list leads to suggestions, so a
    // user who removed each app does not get Krita back at the next launch.
    make();
    EXPECT_TRUE(model->allowlist().apps.empty());
}

// The display side writes into its journal line whether the receiver still runs. That is how the
// test sees the order: the display ends first, while the receiver can still carry its last words.
TEST_F(ModelStart, StartsTheReceiverAndShutsDownDisplayFirstThenTheReceiverThenTheRest) {
    start();
    ASSERT_TRUE(model->receiver());
    EXPECT_EQ(journal.front(), "display: attach");
    EXPECT_TRUE(model->receiver()->isRunning());
    EXPECT_TRUE(model->status().running) << "the receiver's status reached the model";
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_TRUE(servers[0]->started);
    EXPECT_EQ(model->receiver()->configuration().serviceName, "studio");
    // serviceName() follows the host's name at the time of the call, and an empty name falls back
    // to a fixed text.
    host.clear();  // a machine without a name
    EXPECT_EQ(model->serviceName(), "Linux computer");
    host = "studio";
    EXPECT_EQ(model->frontBundleID(), std::nullopt);
    ASSERT_EQ(adapters.watches.size(), 1u);
    EXPECT_TRUE(adapters.handlers);

    // Three seconds give three entries here, so the zero counted over the same time after shutdown
    // shows that the tick has ended.
    advance(3'000 * ms);
    EXPECT_EQ(count(ModelProperty::diagnosticsLog), 3);

    model->shutdown();
    EXPECT_EQ(journal.back(), "display: shutdown, receiver running");
    // After shutdown() the receiver is stopped but still held by the model, unlike after
    // stopReceiving(), where receiver() is null.
    EXPECT_FALSE(model->receiver()->isRunning());
    EXPECT_TRUE(adapters.watches[0]->stopped);
    EXPECT_FALSE(adapters.handlers);
    notified.clear();
    advance(3'000 * ms);
    EXPECT_EQ(count(ModelProperty::diagnosticsLog), 0) << "no tick after shutdown";
    model->shutdown();  // a second shutdown does nothing
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "display: shutdown, receiver running"), 1);
}

TEST_F(ModelStart, AReceiverThatCannotBeMadeLeavesTheModelRunningWithoutOne) {
    // Without this the receiver cannot be made, while the rest of the model has what it needs.
    desktop->main.reset();
    start();
    EXPECT_FALSE(model->receiver());
    ASSERT_TRUE(model->lastError());
    // rfind() from position 0 matches at the start alone, so this tests for the prefix. The words
    // after it are the cause, and companionStatus() shows them without the prefix.
    EXPECT_EQ(model->lastError()->rfind("Cannot start: ", 0), 0u) << *model->lastError();
    EXPECT_EQ(model->lastErrorCode(), diagnostics::DiagErrorCode::receiverStartFailed);
    // The windows lead with the cause, not with the route switches that read off.
    const CompanionStatus shown = model->companionStatus();
    EXPECT_EQ(shown.headline, "Problem");
    EXPECT_EQ(shown.device, "Stylora couldn't start");
    EXPECT_EQ("Cannot start: " + shown.detail, *model->lastError());
    advance(2'000 * ms);
    EXPECT_EQ(count(ModelProperty::diagnosticsLog), 2);
    model->openPairing();  // receiver actions do nothing
    model->setUseWiFi(false);
    settle();
    // The setting is kept in the preferences although there is no receiver to push it to.
    EXPECT_FALSE(model->preferences().useWiFi);
}

// Another receiver took the data folder: this one stops for good, as one that could not be made,
// and neither an unlock nor a user's action starts it again.
TEST_F(ModelStart, AReceiverToldToStopIsGoneForTheRestOfTheRun) {
    start();
    // The model lets its receiver go below, so the test holds its own reference to be able to ask
    // whether it still runs.
    const std::shared_ptr<receiver::TabletReceiver> stopped = model->receiver();
    ASSERT_TRUE(stopped && stopped->isRunning());
    // The text is split at its colon: the part before it becomes the device line, and the rest
    // becomes the detail with a capital letter, "Another program is receiving with it."
    model->stopReceiving("Stylora stopped receiving: another program is receiving with it.");
    EXPECT_FALSE(model->receiver());
    EXPECT_FALSE(stopped->isRunning());
    EXPECT_FALSE(model->status().running);
    // The error code is the same as for a receiver that could not be made; receiverStopped() is
    // what tells the two apart.
    EXPECT_EQ(model->lastErrorCode(), diagnostics::DiagErrorCode::receiverStartFailed);
    // Headed as a receiver that ran and stopped, not as one that never started.
    EXPECT_TRUE(model->receiverStopped());
    EXPECT_EQ(model->companionStatus().device, "Stylora stopped receiving");
    EXPECT_EQ(model->companionStatus().detail, "Another program is receiving with it.");

    // A lock and its unlock would resume a receiver that is merely held. Here there is none left
    // to resume, and asking for pairing must not make one.
    session->set({true, true});
    adapters.raise(SystemEvent::screenLocked);
    settle();
    session->set({false, true});
    adapters.raise(SystemEvent::screenUnlocked);
    model->openPairing();
    settle();
    EXPECT_FALSE(model->receiver());
    EXPECT_FALSE(stopped->isRunning());
}

TEST_F(ModelStart, WithoutAReceiverModeTheStatusSaysNotRunning) {
    make(CompanionModel::Mode::noReceiver);
    start();
    EXPECT_FALSE(model->receiver());
    EXPECT_FALSE(model->status().running);
    // Observers are still notified once, so a window that waits for the first status gets one
    // without a receiver.
    EXPECT_EQ(count(ModelProperty::status), 1);
    EXPECT_EQ(adapters.watches.size(), 1u);
}

// For a lock or a session switch the tests set the session's state before raising the event, so
// that both agree. The first value is true while the screen is locked, the second while this
// session is the active one. Sleep and wake are told by the event alone.
class ModelSuspension : public ModelRig {};

// The lock is found at launch, with no event raised. The receiver is made all the same but held
// under epoch 1, and the unlock resumes it with that same epoch.
TEST_F(ModelSuspension, ALaunchWhileLockedHoldsTheReceiverUntilTheUnlock) {
    session->set({true, true});
    start();
    EXPECT_TRUE(logged("power", "launched: suspended for screen locked"));
    EXPECT_TRUE(logged("power", "suspend at launch: screen locked; receiver held (epoch 1)"));
    EXPECT_EQ(model->suspendEpoch(), 1u);
    EXPECT_FALSE(model->receiver()->isRunning()) << "the start task leaves a held receiver";

    session->set({false, true});
    adapters.raise(SystemEvent::screenUnlocked);
    settle();
    EXPECT_TRUE(logged("power", "screenUnlocked: suspended for none"));
    EXPECT_TRUE(logged("power", "resume (screenUnlocked): receiver running, epoch 1"));
    EXPECT_TRUE(model->receiver()->isRunning());
}

// The epoch handed out by the suspension is the one the resume must present, so both log lines
// carry 1.
TEST_F(ModelSuspension, SleepSuspendsAndTellsDisplayModeWakeResumesWithThatEpoch) {
    start();
    journal.clear();
    adapters.raise(SystemEvent::willSleep);
    settle();
    EXPECT_TRUE(logged("power", "willSleep: suspended for asleep"));
    EXPECT_TRUE(logged("power", "suspend (asleep): receiver stopped, epoch 1, iPad told asleep"));
    // The display side hears of the sleep once and of nothing else, hence the comparison of the
    // whole journal.
    EXPECT_EQ(journal, std::vector<std::string>{"display: effects 0"});
    EXPECT_FALSE(model->receiver()->isRunning());

    adapters.raise(SystemEvent::didWake);
    settle();
    EXPECT_TRUE(logged("power", "didWake: suspended for none"));
    EXPECT_TRUE(logged("power", "resume (didWake): receiver running, epoch 1"));
    EXPECT_TRUE(model->receiver()->isRunning());
}

// A switch to another user's session is told (the program lets this session's input devices go)
// once the receiver is held, and its end once the receiver runs again; sleep tells nothing.
TEST_F(ModelSuspension, ASessionSwitchIsToldAfterTheReceiverIsHeldAndItsEndAfterTheResume) {
    start();
    // Sleep and wake suspend and resume the receiver as a switch does, so an empty list here shows
    // that it is the reason that decides who is told.
    adapters.raise(SystemEvent::willSleep);
    adapters.raise(SystemEvent::didWake);
    settle();
    EXPECT_TRUE(sessionActivity.empty());

    session->set({false, false});
    adapters.raise(SystemEvent::sessionResigned);
    settle();
    EXPECT_FALSE(model->receiver()->isRunning());
    EXPECT_EQ(sessionActivity, std::vector<bool>{false});
    session->set({false, true});
    adapters.raise(SystemEvent::sessionActivated);
    settle();
    EXPECT_TRUE(model->receiver()->isRunning());
    EXPECT_EQ(sessionActivity, (std::vector<bool>{false, true}));
}

// Reasons add up while the receiver is held. The lock suspends under epoch 1, the sleep joins it
// without a new epoch, and the wake takes away its own reason only, which leaves the lock in force
// until the unlock. The iPad is told the first reason.
TEST_F(ModelSuspension, LockThenSleepSuspendsOnceAndOnlyTheLastReasonResumes) {
    start();
    session->set({true, true});
    adapters.raise(SystemEvent::screenLocked);
    adapters.raise(SystemEvent::willSleep);
    adapters.raise(SystemEvent::didWake);
    settle();
    EXPECT_EQ(model->suspendEpoch(), 1u);
    EXPECT_TRUE(
        logged("power", "suspend (screen locked): receiver stopped, epoch 1, iPad told locked"));
    EXPECT_TRUE(logged("power", "willSleep: suspended for asleep, screen locked"));
    EXPECT_FALSE(model->receiver()->isRunning()) << "waking while locked resumes nothing";
    session->set({false, true});
    adapters.raise(SystemEvent::screenUnlocked);
    settle();
    EXPECT_TRUE(model->receiver()->isRunning());
    EXPECT_EQ(model->display().host().suspended().size(), 0u);
}

TEST_F(ModelSuspension, AStoppedReceiverWithNoReasonLeftIsResumedByThePollAtMostEveryFiveSeconds) {
    start();
    // Something else held the receiver: the model's epoch is not the latest.
    (void)model->receiver()->suspend(std::nullopt);
    settle();
    EXPECT_FALSE(model->status().running);
    const std::size_t before = log->texts("power").size();
    advance(12'000 * ms);
    std::vector<std::string> attempts;
    for (const auto& line : log->texts("power"))
        if (line.rfind("resume (fail-safe)", 0) == 0) attempts.push_back(line);
    // Tries are held apart by five seconds, so the 12 s give two. The first carries the model's
    // epoch 0, which is no longer the receiver's latest, and is refused for it.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0], "resume (fail-safe) refused for epoch 0: now not suspended");
    EXPECT_EQ(log->texts("power").size(), before + 2) << "polls with no change log nothing";
}

}  // namespace
