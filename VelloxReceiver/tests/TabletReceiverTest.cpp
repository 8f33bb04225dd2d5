// The receiver's lifecycle, input gate, status publishing, trust loading and held-output guard,
// without an iPad (or with one where the guard needs held output).

#include "VelloxReceiver/tests/ReceiverRig.h"

#include "LinkFraming/SpikePacket.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"

#include <cerrno>

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;

namespace {

class Lifecycle : public ReceiverRig {
protected:
    long countLogged(const std::string& text) const {
        const auto lines = logs();
        return std::count(lines.begin(), lines.end(), text);
    }
};

TEST_F(Lifecycle, StartsOnceStopsAlwaysAndPublishesEveryStatusWhileStopped) {
    start();
    on([&] { receiver->start(); });
    const auto lines = diagnostics();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "receiver: started"), 1);
    EXPECT_TRUE(receiver->status().running);
    EXPECT_TRUE(receiver->status().mapping);
    ASSERT_TRUE(receiver->status().macFingerprintHex);
    EXPECT_EQ(*receiver->status().macFingerprintHex, receiver->identity()->fingerprint().hex());
    EXPECT_EQ(receiver->status().usb, ReceiverStatus::Transport::ready());

    // While running an unchanged status is not sent again.
    int before = statusEvents();
    on([&] { receiver->publishStatus(); });
    on([&] { receiver->publishStatus(); });
    EXPECT_EQ(statusEvents(), before);

    on([&] { receiver->stop(); });
    EXPECT_TRUE(diagnosed("receiver: stopped; everything released"));
    EXPECT_FALSE(receiver->status().running);
    EXPECT_EQ(receiver->status().usb, ReceiverStatus::Transport::off());
    EXPECT_FALSE(receiver->usbService());
    before = statusEvents();
    on([&] { receiver->publishStatus(); });
    on([&] { receiver->publishStatus(); });
    EXPECT_EQ(statusEvents(), before + 2);

    // A stop while stopped says nothing but still publishes.
    events.clear();
    on([&] { receiver->stop(); });
    EXPECT_FALSE(diagnosed("receiver: stopped; everything released"));
    EXPECT_EQ(statusEvents(), 1);
}

TEST_F(Lifecycle, OnlyTheCurrentSuspendEpochResumes) {
    start();
    EXPECT_EQ(receiver->suspend(framing::MacAway::Reason::locked), 1u);
    EXPECT_EQ(receiver->suspend(std::nullopt), 2u);
    on([&] { receiver->start(); });
    EXPECT_FALSE(receiver->isRunning()) << "start does nothing while suspended";
    bool resumed = true;
    on([&] { resumed = receiver->resume(1); });
    EXPECT_FALSE(resumed);
    EXPECT_FALSE(receiver->isRunning());
    on([&] { resumed = receiver->resume(2); });
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(receiver->isRunning());
    // Suspending waits for the queue, so it refuses to run on it.
    EXPECT_THROW(on([&] { (void)receiver->suspend(std::nullopt); }), platform::SerialQueueError);
    EXPECT_THROW(on([&] { receiver->stopSynchronously(); }), platform::SerialQueueError);
}

TEST_F(Lifecycle, TheInputGateFollowsTheOwnerAndThePermission) {
    start();
    EXPECT_TRUE(logged("Input resumed."));
    EXPECT_TRUE(receiver->core().inputEnabled());
    events.clear();

    on([&] { receiver->setOwnerEnabled(false); });
    EXPECT_EQ(logs(), std::vector<std::string>{"Input off (paused by the owner)."});
    EXPECT_TRUE(diagnosed("input: off (paused by the owner)"));
    events.clear();
    on([&] { receiver->setOwnerEnabled(false); });
    EXPECT_TRUE(logs().empty());
    on([&] { receiver->setOwnerEnabled(true); });
    EXPECT_TRUE(logged("Input resumed."));

    // A lost permission is noticed within half a second.
    events.clear();
    permission = false;
    advance(500 * ms);
    EXPECT_TRUE(logged("Input off (input access is off)."));
    EXPECT_FALSE(receiver->core().inputEnabled());
    EXPECT_FALSE(receiver->status().inputEnabled);
}

TEST_F(Lifecycle, ADamagedTrustListIsReportedAndForgettingAllMendsIt) {
    const std::vector<uint8_t> garbage{0xFF, 0x01, 0x02};
    ASSERT_TRUE(secrets->add(MacLinkKeychain::trustService, "companion", garbage));
    start();
    const std::string problem =
        "The trusted-iPad list is damaged. Choose Forget all iPads to start again.";
    EXPECT_EQ(receiver->status().trustProblem, problem);
    EXPECT_TRUE(logged("USB: " + problem));  // the rig runs the cable alone
    EXPECT_FALSE(receiver->trust());
    EXPECT_FALSE(receiver->status().trustLoaded);

    auto config = configuration();
    config.opensPairingWhenEmpty = true;
    on([&] { receiver->updateConfiguration(config); });
    on([&] { receiver->forgetAllIPads(); });
    EXPECT_TRUE(receiver->trust());
    EXPECT_FALSE(receiver->status().trustProblem);
    EXPECT_TRUE(logged("Forgot every trusted iPad."));
    // The list is empty now, so a pairing window opens.
    EXPECT_TRUE(logged("Ready to pair for 2 minutes. On the iPad, scan the QR code or type the "
                       "code this computer shows."));
    EXPECT_EQ(receiver->status().pairingSecondsLeft, 120);
    EXPECT_EQ(receiver->status().pairingAttemptsLeft, TabletReceiver::pairingWrongCodeLimit);
}

// A Forget the list cannot save (its folder's disk is full) keeps the iPad, and is said where it
// was asked, with the cause, the folder and what to do, and in the public lines without its name.
TEST_F(Lifecycle, AForgetTheListCannotSaveIsSaidAndTheIPadStaysTrusted) {
    secrets->setFolder("/data/vellox");
    start();
    const auto who = fingerprint(9);
    on([&] { (void)receiver->trust()->pinWired(who, "Old iPad", false); });
    secrets->failNext(platform::MemorySecretStore::Operation::save, ENOSPC);
    on([&] { receiver->forgetIPad(who.hex()); });
    EXPECT_EQ(receiver->status().forgetFailure,
              "Could not forget \"Old iPad\": the trusted-iPad list could not be changed in "
              "/data/vellox (no space left on the device). Free some space on its disk, then "
              "choose Forget again.");
    EXPECT_TRUE(diagnosed("could not forget an iPad: the trusted-iPad list could not be changed "
                          "(no space left on the device)"));
    EXPECT_TRUE(receiver->trust()->isTrusted(who));
    EXPECT_EQ(receiver->status().trustedIPads.size(), 1u);

    on([&] { receiver->forgetIPad(who.hex()); });
    EXPECT_FALSE(receiver->status().forgetFailure);
    EXPECT_TRUE(receiver->status().trustedIPads.empty());
}

// Forget all iPads the list cannot change (a folder it may not write to) leaves every iPad trusted
// and the list as it was, and is said like a Forget: where it was asked, with the folder, the cause
// and the way out the window that asked offers (Remove all iPads on the iPad page, Forget all
// iPads beside a damaged list), and in the public lines without names; until it is done.
TEST_F(Lifecycle, AForgetAllTheListCannotChangeIsSaidUntilItIsDone) {
    const std::vector<uint8_t> garbage{0xFF, 0x01, 0x02};
    const std::string cannot =
        "Could not forget the trusted iPads: the trusted-iPad list could not "
        "be changed in /data/vellox (permission denied). Make it a folder "
        "of yours that you can write to, then ";
    const auto who = fingerprint(9);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged list" : "a paired iPad");
        if (receiver) on([&] { receiver->shutdown(); });
        receiver.reset();
        events.clear();
        secrets = std::make_shared<platform::MemorySecretStore>();
        secrets->setFolder("/data/vellox");
        if (damaged) ASSERT_TRUE(secrets->add(MacLinkKeychain::trustService, "companion", garbage));
        make(configuration());
        start();
        if (!damaged) on([&] { (void)receiver->trust()->pinWired(who, "Old iPad", false); });
        const auto stored =
            secrets->find(MacLinkKeychain::trustService, configuration().keychain.trustAccount);

        secrets->failNext(platform::MemorySecretStore::Operation::remove, EACCES);
        on([&] { receiver->forgetAllIPads(); });
        EXPECT_EQ(receiver->status().forgetAllFailure,
                  cannot + (damaged ? "choose Forget all iPads again."
                                    : "choose Remove all iPads "
                                      "again."));
        EXPECT_EQ(
            secrets->find(MacLinkKeychain::trustService, configuration().keychain.trustAccount),
            stored);
        EXPECT_EQ(receiver->status().trustProblem.has_value(), damaged);
        if (!damaged) EXPECT_TRUE(receiver->trust()->isTrusted(who));
        EXPECT_TRUE(diagnosed("could not forget the trusted iPads: the trusted-iPad list could not "
                              "be changed (permission denied)"));
        for (const std::string& line : diagnostics())
            EXPECT_EQ(line.find("Old iPad"), std::string::npos) << line;

        on([&] { receiver->forgetAllIPads(); });
        EXPECT_FALSE(receiver->status().forgetAllFailure);
        EXPECT_FALSE(receiver->status().trustProblem);
        EXPECT_TRUE(receiver->status().trustedIPads.empty());
    }
}

// A Forget or Forget all the folder refused (a read-only disk, no right to write) is said while the
// folder refuses writes, and goes by itself within two seconds of the folder taking writes again,
// though no watch sees a disk made writable: what it said is no longer so. The iPads stay trusted.
TEST_F(Lifecycle, AFailureOfAWriteTheFolderRefusedGoesOnceItTakesWritesAgain) {
    secrets->setFolder("/data/vellox");
    start();
    const auto who = fingerprint(9);
    on([&] { (void)receiver->trust()->pinWired(who, "Old iPad", false); });
    const struct {
        bool all;
        int32_t status;
    } cases[] = {{true, EROFS}, {false, EACCES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.all ? "Forget all" : "Forget");
        const auto failure = [&] {
            return c.all ? receiver->status().forgetAllFailure : receiver->status().forgetFailure;
        };
        secrets->refuseWrites(c.status);
        on([&] { c.all ? receiver->forgetAllIPads() : receiver->forgetIPad(who.hex()); });
        ASSERT_TRUE(failure());
        advance(5 * TabletReceiver::halfSecond);
        EXPECT_TRUE(failure()) << "the folder still refuses writes";

        secrets->refuseWrites(0);
        advance(4 * TabletReceiver::halfSecond);
        EXPECT_EQ(failure(), std::nullopt);
        EXPECT_TRUE(receiver->trust()->isTrusted(who));
    }
}

// Each cause of a failed save has its own remedy, the one the terminal gives for the same folder:
// a read-only disk is made writable, and a folder gone is put back.
TEST_F(Lifecycle, AFailedSaveNamesTheRemedyOfItsCause) {
    secrets->setFolder("/data/vellox");
    start();
    const auto who = fingerprint(9);
    on([&] { (void)receiver->trust()->pinWired(who, "Old iPad", false); });
    const struct {
        int32_t status;
        const char* said;
    } cases[] = {
        {EROFS, "the trusted-iPad list could not be changed in /data/vellox (the file system is "
                "read-only). Make that disk writable, then choose Forget again."},
        {EACCES, "the trusted-iPad list could not be changed in /data/vellox (permission denied). "
                 "Make it a folder of yours that you can write to, then choose Forget again."},
        {ENOENT, "the trusted-iPad list could not be changed: the data folder /data/vellox is "
                 "gone. Put it back where it was, then choose Forget again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        secrets->failNext(platform::MemorySecretStore::Operation::save, c.status);
        on([&] { receiver->forgetIPad(who.hex()); });
        EXPECT_EQ(receiver->status().forgetFailure,
                  "Could not forget \"Old iPad\": " + std::string(c.said));
        EXPECT_TRUE(receiver->trust()->isTrusted(who));
    }
}

TEST_F(Lifecycle, StartingSaysThisComputersFingerprint) {
    start();
    ASSERT_TRUE(receiver->identity());
    EXPECT_TRUE(logged("This computer's link fingerprint: " +
                       receiver->identity()->fingerprint().shortText()));
}

// The problem is logged under the route it stops: Wi-Fi while Wi-Fi runs, the cable (which then
// refuses every link) without it. A receiver that is not the app names its own way to start again.
TEST_F(Lifecycle, ATrustProblemNamesTheRouteItStopsAndTheWayToStartAgain) {
    const std::vector<uint8_t> garbage{0xFF, 0x01, 0x02};
    ASSERT_TRUE(secrets->add(MacLinkKeychain::trustService, "companion", garbage));
    const std::string problem =
        "The trusted-iPad list is damaged. Run 'tablet-probe trust forget' to start again.";
    for (const bool wifi : {false, true}) {
        SCOPED_TRACE(wifi ? "Wi-Fi and cable" : "cable only");
        auto config = configuration();
        config.wifi = wifi;
        config.startAgain = "Run 'tablet-probe trust forget'";
        if (receiver) on([&] { receiver->shutdown(); });
        receiver.reset();
        events.clear();
        make(config);
        start();
        EXPECT_EQ(receiver->status().trustProblem, problem);
        EXPECT_EQ(logged("Wi-Fi: " + problem), wifi);
        EXPECT_EQ(logged("USB: " + problem), !wifi);
    }
}

// A data folder that cannot be used (a file where a folder should be, no right to write, a full
// disk) is said in words a user acts on, inside the trust problem's own frame: the folder, what is
// wrong with it, and what mends it. Forget all iPads, which would only fail the same way, is not
// named.
TEST_F(Lifecycle, ADataFolderThatCannotBeUsedIsSaidInWords) {
    struct Case {
        platform::MemorySecretStore::Operation failing;
        int32_t status;
        std::string problem;
    };
    const std::string folder = "/home/u/.local/share/vellox";
    const std::string in = "Link identity unavailable (the data folder " + folder;
    const std::string again = ", then quit Stylora and open it again).";
    const Case cases[] = {
        {platform::MemorySecretStore::Operation::find, ENOTDIR,
         in +
             ": a part of the path is not a folder; move away the file that stands where a "
             "folder should be" +
             again},
        // Storing the key it has just made.
        {platform::MemorySecretStore::Operation::save, EACCES,
         in + ": permission denied; make it a folder of yours that you can write to" + again},
        {platform::MemorySecretStore::Operation::save, ENOSPC,
         in + ": no space left on the device; free some space on its disk" + again},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        if (receiver) on([&] { receiver->shutdown(); });
        receiver.reset();
        events.clear();
        secrets = std::make_shared<platform::MemorySecretStore>();
        secrets->setFolder(folder);
        secrets->failNext(c.failing, c.status);
        start();
        EXPECT_FALSE(receiver->identity());
        EXPECT_EQ(receiver->status().trustProblem, c.problem);
        EXPECT_TRUE(logged((configuration().wifi ? "Wi-Fi: " : "USB: ") + c.problem));
    }
}

// With no iPad and a pairing offer open, the half-second housekeeping sleeps: the status still
// shows each whole second left as it starts, and the offer's end when it expires.
// An open pairing code wakes the receiver only when it expires: the status carries its expiry,
// and the window counts the seconds down from it.
TEST_F(Lifecycle, AnOpenPairingOfferIsPublishedWithItsExpiryAndAgainOnlyWhenItExpires) {
    auto config = configuration();
    config.opensPairingWhenEmpty = true;
    make(config);
    const uint64_t openedAt = queue.now();
    const uint64_t second = 1000 * ms;
    start();
    on([&] { receiver->announcePostingPermissionChanges(); });
    queue.runReady();
    ASSERT_EQ(receiver->status().pairingSecondsLeft, 120);
    EXPECT_EQ(receiver->status().pairingExpiresAt, openedAt + 120 * second);
    advance(1500 * ms);
    EXPECT_FALSE(receiver->halfSecondTickArmed());
    const int published = statusEvents();
    queue.advanceTo(openedAt + 120 * second - 1);
    EXPECT_EQ(statusEvents(), published);
    EXPECT_EQ(receiver->status().pairingExpiresAt, openedAt + 120 * second);
    EXPECT_FALSE(receiver->halfSecondTickArmed());
    queue.advanceTo(openedAt + 120 * second);
    EXPECT_EQ(statusEvents(), published + 1);
    EXPECT_FALSE(receiver->status().pairingSecondsLeft);
    EXPECT_FALSE(receiver->status().pairingExpiresAt);
    EXPECT_FALSE(receiver->status().pairingCode);
    advance(5 * second);
    EXPECT_FALSE(receiver->halfSecondTickArmed());
}

// A link identity that is there but cannot be read is never replaced behind the user's back:
// every iPad that trusts this computer would stop recognising it. The receiver says which item is
// damaged and how to start again, and only Forget all iPads makes a new identity.
TEST_F(Lifecycle, ADamagedIdentityIsReportedKeptAndReplacedOnlyByForgettingAll) {
    const std::string label = MacLinkKeychain::companion.identityLabel;
    start();
    ASSERT_TRUE(receiver->identity());
    const auto fingerprint = receiver->identity()->fingerprint();
    on([&] { receiver->shutdown(); });
    const std::vector<uint8_t> notACertificate{0x30, 0x00};
    ASSERT_TRUE(secrets->update(label, "certificate", notACertificate));
    const auto key = secrets->find(label, "private-key");

    receiver.reset();
    events.clear();
    start();
    EXPECT_FALSE(receiver->identity());
    const std::string problem = "This computer's link identity is damaged (" + label +
                                " certificate). Choose Forget all iPads to make a new one; every "
                                "iPad then pairs again.";
    EXPECT_EQ(receiver->status().trustProblem, problem);
    EXPECT_TRUE(logged("USB: " + problem));  // the rig runs the cable alone
    EXPECT_EQ(secrets->find(label, "certificate"), notACertificate);
    EXPECT_EQ(secrets->find(label, "private-key"), key);

    on([&] { receiver->forgetAllIPads(); });
    ASSERT_TRUE(receiver->identity());
    EXPECT_NE(receiver->identity()->fingerprint(), fingerprint);
    EXPECT_FALSE(receiver->status().trustProblem);
    EXPECT_TRUE(logged("Removed the damaged link identity; a new one is made."));
}

TEST_F(Lifecycle, AnEmptyTrustListOpensPairingOnTheFirstStartOnly) {
    auto config = configuration();
    config.opensPairingWhenEmpty = true;
    make(config);
    start();
    const std::string ready =
        "Ready to pair for 2 minutes. On the iPad, scan the QR code or type the code this computer "
        "shows.";
    EXPECT_TRUE(logged(ready));
    on([&] { receiver->closePairing(); });
    on([&] { receiver->stop(); });
    events.clear();
    on([&] { receiver->start(); });
    EXPECT_FALSE(logged(ready));
}

TEST_F(Lifecycle, AButtonTheDesktopStillReadsHeldIsReportedOnceUntilItClears) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    using Kind = framing::SpikePacket::Kind;
    on([&] { ASSERT_TRUE(iPad.pen(Kind::hover, 0.5f, 0.5f)); });
    queue.runReady();
    on([&] { ASSERT_TRUE(iPad.pen(Kind::contact, 0.5f, 0.5f, 0.4f)); });
    queue.runReady();
    // The desktop does not answer while the pen is released (an X server that stands still):
    // that tells nothing, and the button stays watched.
    desktop->held = std::nullopt;
    events.clear();
    advance(1000 * ms);  // the quiet release lifts the pen, and the checks follow
    const std::string stillHeld =
        "Still held after release. Click the physical mouse or touchpad once.";
    EXPECT_EQ(countLogged(stillHeld), 0);
    EXPECT_FALSE(diagnosed("output: nothing held"));
    // Once it answers, it still reads the button as held.
    desktop->held = probe::HeldInput{true, false, {}};
    advance(500 * ms);
    EXPECT_EQ(countLogged(stillHeld), 1);
    EXPECT_TRUE(
        diagnosed("output: after release the desktop still reads a button and 0 modifier(s) as "
                  "held"));
    ASSERT_TRUE(receiver->status().attention);
    advance(1000 * ms);
    EXPECT_EQ(countLogged(stillHeld), 1);

    desktop->held = probe::HeldInput{};
    advance(500 * ms);
    EXPECT_TRUE(diagnosed("output: nothing held"));
    EXPECT_FALSE(receiver->status().attention);
}

// The displays are read off the receiver's queue: a change is taken up once its reading is back,
// the changes that come while one is under way are read once after it, and a layout that moves
// the pen's display lets the pen go.
TEST_F(Lifecycle, ADisplayChangeIsTakenUpOnceReadAndLetsThePenGo) {
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    connect(iPad);
    using Kind = framing::SpikePacket::Kind;
    on([&] { ASSERT_TRUE(iPad.pen(Kind::contact, 0.5f, 0.5f, 0.4f)); });
    queue.runReady();
    ASSERT_EQ(actions().back(), probe::ProbeAction::down);

    const int before = desktop->readings;
    desktop->main = probe::DisplayRect(0, 0, 1280, 800);
    on([&] {
        receiver->displaysChanged();
        receiver->displaysChanged();
        receiver->displaysChanged();
        EXPECT_EQ(receiver->core().pen().display.width(), 1920) << "not read yet";
    });
    EXPECT_EQ(actions().back(), probe::ProbeAction::down);
    queue.runReady();
    EXPECT_EQ(receiver->core().pen().display.width(), 1280);
    EXPECT_EQ(desktop->readings - before, 2);
    EXPECT_EQ(actions().back(), probe::ProbeAction::proximityExit);
    EXPECT_TRUE(logged("display changed: pen lifted and out of proximity."));
}

// The tick that lifts a quiet pen sleeps while no iPad is linked: an iPad that comes after a long
// idle still has its pen lifted once it goes quiet, and so has the next after the first left.
TEST_F(Lifecycle, APenGoneQuietIsLiftedAfterTheReceiverSleptWithNoIPad) {
    start();
    advance(10'000 * ms);
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    trustBothWays(iPad);
    using Kind = framing::SpikePacket::Kind;
    for (int round = 0; round < 2; ++round) {
        connect(iPad);
        ASSERT_TRUE(iPad.isEstablished()) << round;
        on([&] { ASSERT_TRUE(iPad.pen(Kind::contact, 0.5f, 0.5f, 0.4f)); });
        queue.runReady();
        ASSERT_FALSE(actions().empty());
        ASSERT_EQ(actions().back(), probe::ProbeAction::down) << round;
        advance(500 * ms);
        EXPECT_EQ(actions().back(), probe::ProbeAction::proximityExit) << round;
        on([&] { iPad.unplug(); });
        advance(10'000 * ms);
    }
}

TEST_F(Lifecycle, ConnectFailureDiagnosticsAreThinnedOut) {
    usbmuxd.connectReply = usb::FakeUsbmuxd::ConnectReply::refuse;
    start();
    ipadsim::SimulatedIPad iPad(queue, usbmuxd, {});
    iPad.plugIn();
    const auto failures = [&] {
        const auto all = diagnostics();
        return std::count_if(all.begin(), all.end(), [](const std::string& line) {
            return line.starts_with("usb: device 1 Stylora did not answer; retrying");
        });
    };
    const auto attempts = [&] {
        const auto all = logs();
        return std::count_if(all.begin(), all.end(), [](const std::string& line) {
            return line.starts_with("USB: device 1: ") && line.ends_with("; retrying");
        });
    };
    while (attempts() < 61)
        advance(50 * ms);
    EXPECT_EQ(failures(), 3) << "the 1st, 10th and 60th failure";
}

}  // namespace
