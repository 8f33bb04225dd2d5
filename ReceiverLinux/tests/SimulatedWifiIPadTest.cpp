// The simulated Wi-Fi iPad that ipad-sim runs, against the whole receiver over loopback QUIC: it
// pairs with what the Mac shows or asks to be allowed, then draws, types and scrolls; its lost
// datagrams and its vanishing act reach the receiver as the real thing would.

#include "ReceiverLinux/tests/WifiReceiverFixture.h"

#include "PenInputCore/SpikeCommand.h"
#include "PlatformLinux/FileSecretStore.h"
#include "TestSupport/SimulatedWifiIPad.h"
#include "VelloxReceiver/LinkOutcomeNames.h"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

using namespace vellox;
using namespace vellox::quic::testing;
using Action = probe::ProbeAction;
using ipadsim::SimulatedWifiIPad;

namespace {

// Adds one simulated iPad to the running receiver. The iPad is made, driven and destroyed on the
// receiver's queue, so calls that change it go through onQueue, while pumpUntil lets both ends
// make progress between them.
class SimulatedWifiIPadTest : public WifiReceiverEndToEnd {
protected:
    std::unique_ptr<SimulatedWifiIPad> iPad;
    // Declared after iPad, so it would be destroyed first. TearDown resets the iPad before that,
    // which keeps onNote from writing to a vector that is gone.
    std::vector<std::string> notes;

    void SetUp() override {
        // The base goes first because the iPad is built from its queue and transport; TearDown
        // undoes the two in the opposite order.
        WifiReceiverEndToEnd::SetUp();
        onQueue([&] {
            iPad = std::make_unique<SimulatedWifiIPad>(queue, transport,
                                                       SimulatedWifiIPad::Options{"Sketch iPad"});
            iPad->onNote = [this](const std::string& line) { notes.push_back(line); };
        });
    }
    void TearDown() override {
        onQueue([&] { iPad.reset(); });
        WifiReceiverEndToEnd::TearDown();
    }

    // Where to dial, with the port read afresh on the queue. It is 0 when the link server has
    // none, so this is of use only while the receiver listens.
    SimulatedWifiIPad::Mac mac() {
        const uint16_t port = onQueue([&] { return receiver->linkServer()->port().value_or(0); });
        return {"127.0.0.1", port, macName};
    }
    bool linked() {
        // Both ends must agree, and the receiver must count exactly one link, so this does not
        // suit a test with a second linked iPad.
        return pumpUntil([&] { return iPad->isEstablished() && receiver->status().links == 1; });
    }
    // Pairs through the offer the Mac shows.
    void pairByCode() {
        onQueue([&] { receiver->openPairing(); });
        // The code is dereferenced untested, so openPairing must have put an offer into the status
        // by now.
        const std::string code = *receiver->status().pairingCode;
        const auto to = mac();
        // A failed ASSERT returns from this helper but not from the test, which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(onQueue([&] { return iPad->pairWithCode(code, to); }));
        ASSERT_TRUE(linked());
    }
    // Gives the variant index of each posted input, in posting order, so a test can count inputs
    // by kind without unpacking them.
    std::vector<std::size_t> kinds() const {
        std::vector<std::size_t> seen;
        for (const auto& input : sink->postedInputs())
            seen.push_back(input.index());
        return seen;
    }
    bool noted(const std::string& text) const {
        return std::any_of(notes.begin(), notes.end(),
                           [&](const auto& line) { return line.find(text) != std::string::npos; });
    }
};

// The three routes by which a new iPad can get in; each becomes its own run of the test below.
enum class Way { code, invitation, allow };

class SimulatedWifiIPadPairing : public SimulatedWifiIPadTest,
                                 public ::testing::WithParamInterface<Way> {};

// The routes differ up to the link and share all checks after it, so an iPad let in by Allow must
// work just as one that paired by code.
TEST_P(SimulatedWifiIPadPairing, GetsInThenDrawsTypesAndScrolls) {
    const Way way = GetParam();
    const SimulatedWifiIPad::Mac to = mac();
    if (way == Way::allow) {
        // Must come before the iPad asks, as the receiver takes new requests only while it listens
        // for them.
        onQueue([&] { receiver->setAllowListening(true); });
        ASSERT_TRUE(onQueue([&] { return iPad->askToBeAllowed(to); }));
        // The question on the receiver and the code on the iPad appear independently, and the
        // checks below need both.
        ASSERT_TRUE(pumpUntil([&] { return receiver->status().wifiAllow && iPad->allowCode(); }));
        const receiver::WifiAllowQuestion question = *receiver->status().wifiAllow;
        EXPECT_EQ(question.label, "Sketch iPad");
        EXPECT_EQ(question.code, iPad->allowCode()->text());
        EXPECT_TRUE(noted("allow code " + question.code));
        // The answer passes back the fingerprint and the code of the question it belongs to, so a
        // yes is tied to what was shown and not to whichever request is waiting.
        onQueue([&] {
            iPad->confirmAllow();
            receiver->answerWifiAllow(question.fingerprintHex, true, question.code);
        });
    } else {
        onQueue([&] { receiver->openPairing(); });
        // One reading of the status supplies both the code and the QR text, so they belong to the
        // same offer.
        const receiver::ReceiverStatus shown = receiver->status();
        ASSERT_TRUE(onQueue([&] {
            // The invitation names the Mac itself; a typed code goes with the name given.
            return way == Way::code
                       ? iPad->pairWithCode(*shown.pairingCode, to)
                       : iPad->pairWithInvitation(*shown.pairingQR,
                                                  SimulatedWifiIPad::Mac{to.host, to.port, ""});
        }));
    }
    ASSERT_TRUE(linked());
    // Trust has to be kept on both sides: the iPad knows the receiver's key and the receiver knows
    // the iPad's.
    EXPECT_TRUE(iPad->trusts(receiver->identity()->fingerprint()));
    EXPECT_TRUE(receiver->trust()->isTrusted(iPad->fingerprint()));
    EXPECT_TRUE(noted("established"));

    ASSERT_TRUE(onQueue([&] { return iPad->stroke(0.2f, 0.3f, 0.7f, 0.6f, 12); }));
    // The pen leaving proximity is the last event of a stroke. Once it is posted the counts below
    // are final and need no further waiting.
    ASSERT_TRUE(pumpUntil([&] { return count(Action::proximityExit) == 1; }))
        << ::testing::PrintToString(sink->postedActions());
    EXPECT_EQ(count(Action::down), 1u);
    EXPECT_EQ(count(Action::up), 1u);
    // A lower bound, because the number of drags may vary a little; a single down and a single up
    // are exact.
    EXPECT_GE(count(Action::drag), 10u);

    // These are positions in the variant that postedInputs returns. Adding or moving an
    // alternative there shifts them, and the counts below would then look for the wrong kind.
    constexpr std::size_t typing = 2;  // the sink's input kinds
    constexpr std::size_t scrolling = 3;
    ASSERT_TRUE(onQueue([&] { return iPad->type(1, "hi"); }));
    // "hi" has two characters, so at least two typing inputs are expected; more are accepted.
    ASSERT_TRUE(pumpUntil([&] {
        const auto seen = kinds();
        return std::count(seen.begin(), seen.end(), typing) >= 2;
    }));
    // Scrolling happens where the pointer is.
    sink->setPointerLocation(probe::ScreenPoint{400, 300});
    ASSERT_TRUE(onQueue([&] { return iPad->scroll(0.3, 4); }));
    ASSERT_TRUE(pumpUntil([&] {
        const auto seen = kinds();
        return std::count(seen.begin(), seen.end(), scrolling) >= 1;
    }));
}

INSTANTIATE_TEST_SUITE_P(Ways, SimulatedWifiIPadPairing,
                         ::testing::Values(Way::code, Way::invitation, Way::allow),
                         [](const auto& info) {
                             // GoogleTest builds the test's name from this text, so each must be
                             // unique and free of spaces and punctuation. The return after the
                             // switch covers a value outside the enumerators.
                             switch (info.param) {
                             case Way::code: return std::string("Code");
                             case Way::invitation: return std::string("QRInvitation");
                             case Way::allow: return std::string("AskToBeAllowed");
                             }
                             return std::string();
                         });

// The refusal comes back as false from the call itself, with nothing to pump for. That linkClient
// is still null proves no connection was begun.
TEST_F(SimulatedWifiIPadTest, ACodeThatIsNotOneIsRefusedBeforeDialling) {
    const auto to = mac();
    EXPECT_FALSE(onQueue([&] { return iPad->pairWithCode("not a code", to); }));
    EXPECT_FALSE(onQueue([&] { return iPad->pairWithInvitation("VELLOX-PAIR:nonsense", to); }));
    EXPECT_FALSE(iPad->linkClient());
}

// Wrong codes typed back to back (pasted) reach the computer one after another, each answered,
// so its lockout shows: none cuts the one before off unanswered, as if nothing listened there.
TEST_F(SimulatedWifiIPadTest, DialsTypedBackToBackAreEachAnswered) {
    const auto to = mac();
    onQueue([&] { receiver->openPairing(); });
    // The second attempt starts without pumping for the first one's answer, which is what makes
    // the two overlap.
    ASSERT_TRUE(onQueue([&] { return iPad->pairWithWrongCode(to); }));
    ASSERT_TRUE(onQueue([&] { return iPad->pairWithWrongCode(to); }));
    const auto closedNotes = [&] {
        std::vector<std::string> closed;
        for (const auto& line : notes)
            if (line.starts_with("closed")) closed.push_back(line);
        return closed;
    };
    ASSERT_TRUE(pumpUntil([&] { return closedNotes().size() == 2; }))
        << ::testing::PrintToString(notes);
    // The list is compared whole, so the order counts too: the first wrong code is told 4 tries
    // are left, and the second, sent right behind it, already meets the 1 s lock.
    EXPECT_EQ(closedNotes(),
              (std::vector<std::string>{"closed: pairing refused: wrong code, 4 tries left",
                                        "closed: pairing refused: too many wrong codes, locked "
                                        "for 1 s"}))
        << ::testing::PrintToString(notes);
}

// Another iPad, under the paired one's name, that asks: while a request waits it is told so; with
// nothing on the computer letting a new iPad in it is turned away in the handshake. Each says why
// in words.
TEST_F(SimulatedWifiIPadTest, AnotherIPadThatAsksIsToldWhyItIsNotLetIn) {
    // Leaves one trusted iPad called "Sketch iPad", so the new ones below share its name but not
    // its key. It also leaves the receiver with pairing opened, which matters further down.
    ASSERT_NO_FATAL_FAILURE(pairByCode());
    const auto to = mac();
    // Must run on the queue, since it both makes an iPad and dials with it; that is why each call
    // to it sits inside onQueue.
    const auto ask = [&] {
        auto other = std::make_unique<SimulatedWifiIPad>(queue, transport,
                                                         SimulatedWifiIPad::Options{"Sketch iPad"});
        EXPECT_TRUE(other->askToBeAllowed(to));
        return other;
    };

    // Held out here so the first asker stays connected, and its request open, while the second one
    // asks.
    std::unique_ptr<SimulatedWifiIPad> waiting;
    std::unique_ptr<SimulatedWifiIPad> other;
    onQueue([&] {
        receiver->setAllowListening(true);
        waiting = ask();
    });
    // The first request must be showing before the second iPad dials, otherwise it would not be
    // settled which of them is the one turned away.
    ASSERT_TRUE(pumpUntil([&] { return receiver->status().wifiAllow.has_value(); }));
    onQueue([&] { other = ask(); });
    ASSERT_TRUE(pumpUntil([&] { return onQueue([&] { return other->isClosed(); }); }));
    EXPECT_EQ(onQueue([&] { return other->closedWords(); }),
              "not allowed: another request is waiting");
    EXPECT_TRUE(receiver->status().wifiAllow) << "the waiting request is still asked";

    // Both ways in are shut, the allow listening and the pairing offer, because either could let
    // an unknown key through the handshake. The iPads go first, and the wait below makes sure the
    // old question is gone before the next dial.
    onQueue([&] {
        other.reset();
        waiting.reset();
        receiver->setAllowListening(false);
        receiver->closePairing();
    });
    ASSERT_TRUE(pumpUntil([&] { return !receiver->status().wifiAllow; }));
    onQueue([&] { other = ask(); });
    ASSERT_TRUE(pumpUntil([&] { return onQueue([&] { return other->isClosed(); }); }));
    // This time the refusal comes before any request can be made, so the iPad has to word it from
    // the failed handshake and names both possible causes.
    EXPECT_EQ(onQueue([&] { return other->closedWords(); }),
              "the computer turned this iPad's key away in the handshake: nothing on the "
              "computer lets a new iPad in now, or another new iPad is pairing there");
    EXPECT_FALSE(receiver->trust()->isTrusted(other->fingerprint()));
    // The one entry is the iPad paired at the start; a shared name must neither add to it nor
    // replace it.
    EXPECT_EQ(receiver->status().trustedIPads.size(), 1u);
    // Destroyed on the queue like the other iPads, rather than on the test's thread when the
    // pointer leaves scope.
    onQueue([&] { other.reset(); });
}

// The right code, or the owner's Allow, that the trusted-iPad list cannot keep (its folder's disk
// is full): the window that asked says so with the cause, the folder and what to do next on that
// route, and nothing is kept. The iPad told no by the code asks to be allowed next, and asks.
TEST_F(SimulatedWifiIPadTest, AYesTheListCannotStoreIsSaidWhereItWasAskedOnWifi) {
    // The store is in memory; the folder is set so that the messages below have a place to name.
    secrets->setFolder("/data/vellox");
    const auto to = mac();
    onQueue([&] { receiver->openPairing(); });
    const std::string code = *receiver->status().pairingCode;
    // Arms a failure for the next save. It is set just before the right code is sent, so the save
    // that fails is the one meant to keep this iPad.
    secrets->failNext(platform::MemorySecretStore::Operation::save, ENOSPC);
    ASSERT_TRUE(onQueue([&] { return iPad->pairWithCode(code, to); }));
    ASSERT_TRUE(pumpUntil([&] { return onQueue([&] { return iPad->isClosed(); }); }));
    EXPECT_EQ(receiver->status().pairingFailure,
              "Could not pair \"Sketch iPad\": the trusted-iPad list could not be stored in "
              "/data/vellox (no space left on the device). Free some space on its disk, then "
              "choose Pair an iPad and type the new code on the iPad.");
    // A failed save must leave no trace: an iPad listed here but not stored would be trusted until
    // the next start and then forgotten.
    EXPECT_TRUE(receiver->status().trustedIPads.empty());

    // The same iPad object dials again after its link was closed, so a refusal does not use it up.
    onQueue([&] {
        receiver->setAllowListening(true);
        EXPECT_TRUE(iPad->askToBeAllowed(to));
    });
    ASSERT_TRUE(pumpUntil([&] { return receiver->status().wifiAllow && iPad->allowCode(); }));
    EXPECT_FALSE(receiver->status().pairingFailure) << "a new question replaces it";
    const receiver::WifiAllowQuestion question = *receiver->status().wifiAllow;
    // The earlier failure was spent on the pairing, so this save needs one of its own. It is armed
    // once the question is up and before the yes that sets off the save.
    secrets->failNext(platform::MemorySecretStore::Operation::save, ENOSPC);
    onQueue([&] {
        iPad->confirmAllow();
        receiver->answerWifiAllow(question.fingerprintHex, true, question.code);
    });
    // Unlike the message for a code, this one adds the short fingerprint to the name, and it ends
    // with asking again instead of typing a new code.
    EXPECT_EQ(receiver->status().pairingFailure,
              "Could not allow \"Sketch iPad\" " + iPad->fingerprint().shortText() +
                  ": the trusted-iPad list could not be stored in /data/vellox (no space left on "
                  "the device). Free some space on its disk, then ask again on the iPad.");
    EXPECT_TRUE(receiver->status().trustedIPads.empty());
}

// The data folder moved away while the code is shown: the right code is refused as a list that
// cannot be stored (the iPad hears storageFailed), nothing is made in the folder's place, and the
// window that showed the code says the folder is gone and what brings it back.
class SimulatedWifiIPadOnDisk : public SimulatedWifiIPadTest {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vellox-wifi-data-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // A folder below root, so the test can rename it within the same file system and
        // remove_all on root still finds it under either name.
        data = root / "vellox";
        // Set before the base SetUp, since the receiver is already running on its store when that
        // returns.
        secretsOnDisk = std::make_shared<platform::FileSecretStore>(data);
        SimulatedWifiIPadTest::SetUp();
    }
    // The receiver is taken down first, so nothing is using the files when they are deleted.
    void TearDown() override {
        SimulatedWifiIPadTest::TearDown();
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    std::filesystem::path data;
};

TEST_F(SimulatedWifiIPadOnDisk, TheRightCodeWhileTheDataFolderIsAwayIsRefusedAndMakesNothing) {
    const auto to = mac();
    onQueue([&] { receiver->openPairing(); });
    const std::string code = *receiver->status().pairingCode;
    // The offer is already open, so what goes missing is just the place to store the result. The
    // rename throws if the folder does not exist yet, so the store must have made it by this
    // point.
    std::filesystem::rename(data, root / "away");
    ASSERT_TRUE(onQueue([&] { return iPad->pairWithCode(code, to); }));
    ASSERT_TRUE(pumpUntil([&] { return onQueue([&] { return iPad->isClosed(); }); }));
    const auto heard = onQueue([&] { return iPad->closeReason(); });
    ASSERT_TRUE(heard);
    // The iPad learns the cause from the close reason; the name is searched for as a part of the
    // text, so other detail around it does not matter.
    EXPECT_NE(receiver::LinkOutcomeNames::closeReason(*heard).find("storageFailed"),
              std::string::npos)
        << receiver::LinkOutcomeNames::closeReason(*heard);
    EXPECT_FALSE(std::filesystem::exists(data)) << "nothing is made in the folder's place";
    // A missing folder is worded differently from a full disk: the owner is told to put it back,
    // and the path comes from data because the temporary name changes with each run.
    EXPECT_EQ(receiver->status().pairingFailure,
              "Could not pair \"Sketch iPad\": the trusted-iPad list could not be stored: the data "
              "folder " +
                  data.string() +
                  " is gone. Put it back where it was, then choose Pair an iPad and type the new "
                  "code on the iPad.");
    EXPECT_TRUE(receiver->status().trustedIPads.empty());
}

TEST_F(SimulatedWifiIPadTest, LostPenDatagramsAreCountedAndTheStrokeStillArrivesWhole) {
    ASSERT_NO_FATAL_FAILURE(pairByCode());
    // Set after pairing and right before the stroke, so the two datagrams dropped are pen
    // datagrams of this stroke.
    onQueue([&] { iPad->loseNext(2); });
    ASSERT_TRUE(onQueue([&] { return iPad->stroke(0.2f, 0.3f, 0.7f, 0.6f, 12); }));
    ASSERT_TRUE(pumpUntil([&] { return count(Action::proximityExit) == 1; }));
    // The loss is counted on the iPad's side. On the receiver's side it must not show as a missing
    // or doubled down or up.
    EXPECT_EQ(iPad->lost(), 2);
    EXPECT_EQ(count(Action::down), 1u);
    EXPECT_EQ(count(Action::up), 1u);
}

TEST_F(SimulatedWifiIPadTest,
       AnIPadThatVanishesMidStrokeHasItsPenLiftedItsModifiersReleasedAndItsLinkDropped) {
    ASSERT_NO_FATAL_FAILURE(pairByCode());
    // Shift held down from the iPad, as an express key does.
    const auto shiftPosted = [&](bool down) {
        // Counts the shift events in one direction. Other kinds of synthetic input give a null
        // pointer from get_if and are passed over.
        const auto all = sink->postedSynthetic();
        return std::count_if(all.begin(), all.end(), [&](const probe::SyntheticInput& input) {
            const auto* modifier = std::get_if<probe::SyntheticInput::Modifier>(&input.value);
            return modifier && modifier->key == probe::ModifierKey::shift && modifier->down == down;
        });
    };
    // true means held: the matching release is never sent by this test, so any release seen later
    // is the receiver's doing.
    const probe::SpikeCommand hold{
        probe::SpikeCommand::HoldModifiers{protocol::KeyModifiers::shift, true}};
    ASSERT_TRUE(onQueue([&] { return iPad->command(hold.encode()); }));
    ASSERT_TRUE(pumpUntil([&] { return shiftPosted(true) == 1; }));
    // Puts the pen down without lifting it. The down must have been posted before the iPad
    // vanishes, or there would be nothing for the receiver to lift.
    ASSERT_TRUE(onQueue([&] { return iPad->penDown(0.4f, 0.4f, 4); }));
    ASSERT_TRUE(pumpUntil([&] { return count(Action::down) == 1; }));
    // The iPad goes without a lift, so the up awaited next has to come from the receiver itself.
    onQueue([&] { iPad->vanish(); });
    ASSERT_TRUE(pumpUntil([&] { return count(Action::up) == 1; }));
    // The pen is lifted first and the link dropped later, so the drop is awaited separately, with
    // a longer limit of 5000 ms.
    ASSERT_TRUE(pumpUntil([&] { return receiver->status().links == 0; },
                          std::chrono::milliseconds(5000), 20 * ms));
    // Checked again after the drop: losing the link must not lift a pen that was already lifted.
    EXPECT_EQ(count(Action::up), 1u);
    EXPECT_TRUE(pumpUntil([&] { return shiftPosted(false) == 1; })) << "shift stayed down";
}

}  // namespace
