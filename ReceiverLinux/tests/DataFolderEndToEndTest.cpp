// The receiver's data folder on disk, as other programs change it while an iPad is linked: the
// file store and the inotify watch for real, in a temporary folder; the iPad on the cable behind
// the usbmuxd double; everything on one manual queue.

#include "PlatformLinux/FileSecretStore.h"
#include "PlatformLinux/InotifyFolderWatcher.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/LinkOutcomeNames.h"
#include "VelloxReceiver/tests/ReceiverRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace vellox;
using namespace vellox::receiver;
using namespace vellox::receiver::testing;
namespace fs = std::filesystem;

class DataFolder : public ReceiverRig {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellox-data-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        data = root / "vellox";
        secretsOnDisk = std::make_shared<platform::FileSecretStore>(data);
        watchersOnDisk = platform::InotifyFolderWatcher::factory();
        start();
    }
    void TearDown() override {
        iPad.reset();
        ReceiverRig::TearDown();
        fs::remove_all(root);
    }

    // The iPad trusted both ways, linked and touching the surface.
    void linkAndDraw() {
        iPad = std::make_unique<ipadsim::SimulatedIPad>(queue, usbmuxd,
                                                        ipadsim::SimulatedIPad::Options{});
        trustBothWays(*iPad);
        connect(*iPad);
        ASSERT_TRUE(iPad->isEstablished());
        on([&] { (void)iPad->pen(framing::SpikePacket::Kind::contact, 0.5f, 0.5f, 0.7f); });
        queue.runReady();
        ASSERT_EQ(actions().back(), probe::ProbeAction::down);
        // This receiver's own save of the list has been looked at.
        settle();
        ASSERT_TRUE(linked());
    }
    // The watch sees what was done and its quiet delay passes.
    void settle() {
        queue.runReady();
        advance(150 * ms);
    }
    fs::path bookFile() const {
        return data / platform::FileSecretStore::itemName(MacLinkKeychain::trustService,
                                                          configuration().keychain.trustAccount);
    }
    static std::string contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void writeInPlace(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    bool linked() const { return receiver->cables().count() == 1; }

    fs::path root;
    fs::path data;
    std::unique_ptr<ipadsim::SimulatedIPad> iPad;
};

// A backup copied over the list (an editor, a restore tool) rewrites the file where it is: the
// iPad it does not name is let go at once, as a forget there would.
TEST_F(DataFolder, AListWrittenOverInPlaceIsFollowed) {
    on([&] { (void)receiver->trust()->pinWired(fingerprint(4), "Old iPad", false); });
    const std::string backup = contents(bookFile());
    linkAndDraw();

    writeInPlace(bookFile(), backup);
    settle();
    EXPECT_FALSE(linked());
    EXPECT_EQ(actions().back(), probe::ProbeAction::proximityExit);
    EXPECT_FALSE(receiver->trust()->isTrusted(iPad->fingerprint()));
    EXPECT_TRUE(receiver->trust()->isTrusted(fingerprint(4)));
}

// A data folder moved away for a second and back (a sync or backup tool) is no forget; a list
// removed from the folder while it is there is. An iPad the folder comes back with is said.
TEST_F(DataFolder, AFolderThatBlinksForgetsNothing) {
    linkAndDraw();
    fs::rename(data, root / "away");
    settle();
    EXPECT_TRUE(linked());
    EXPECT_TRUE(receiver->trust()->isTrusted(iPad->fingerprint()));
    // In the public lines too: a program that keeps only those says it as the probe does.
    for (const auto& said : {logs(), diagnostics()}) {
        EXPECT_EQ(std::count(said.begin(), said.end(),
                             "The data folder " + data.string() +
                                 " is gone; the trusted-iPad list and link identity in use are "
                                 "kept until it is back."),
                  1);
    }
    advance(1000 * ms);
    (void)quic::TrustAuthority(std::make_shared<quic::KeychainTrustBookStore>(
                                   std::make_shared<platform::FileSecretStore>(root / "away"),
                                   MacLinkKeychain::trustService,
                                   configuration().keychain.trustAccount))
        .pinWired(fingerprint(4), "Old iPad", false);
    fs::rename(root / "away", data);
    settle();
    EXPECT_TRUE(linked());
    EXPECT_TRUE(logged("The data folder " + data.string() + " is back."));
    EXPECT_TRUE(diagnosed("The data folder " + data.string() + " is back."));
    EXPECT_TRUE(receiver->trust()->isTrusted(iPad->fingerprint()));
    EXPECT_TRUE(receiver->trust()->isTrusted(fingerprint(4)));
    EXPECT_TRUE(logged(LinkOutcomeNames::peer("Old iPad", fingerprint(4)) +
                       " is trusted again: the data folder " + data.string() +
                       " came back with it."));
    for (const std::string& line : logs()) {
        EXPECT_FALSE(line.find(iPad->fingerprint().shortText()) != std::string::npos &&
                     line.find("trusted again") != std::string::npos)
            << "an iPad trusted all along is not said again: " << line;
    }

    fs::remove(bookFile());
    settle();
    EXPECT_FALSE(linked());
    EXPECT_FALSE(receiver->trust()->isTrusted(iPad->fingerprint()));
}

// While the data folder is away nothing is made in its place: a pairing and a forget fail as a
// save that fails does, and are said where they were asked with what brings the folder back. The
// folder put back holds the identity in use, so the next start keeps it.
TEST_F(DataFolder, APairingOrForgetWhileTheFolderIsAwayIsRefusedAndMakesNothing) {
    on([&] { (void)receiver->trust()->pinWired(fingerprint(4), "Old iPad", false); });
    const auto identity = receiver->identity()->fingerprint();
    fs::rename(data, root / "away");
    settle();

    iPad =
        std::make_unique<ipadsim::SimulatedIPad>(queue, usbmuxd, ipadsim::SimulatedIPad::Options{});
    iPad->trustMac(identity, "Studio Mac");
    connect(*iPad);
    ASSERT_TRUE(receiver->status().cableOffer);
    on([&] { receiver->pairCableOffer(iPad->fingerprint().hex()); });
    settle();
    EXPECT_FALSE(fs::exists(data)) << "nothing is made in the folder's place";
    EXPECT_EQ(receiver->status().pairingFailure,
              "Could not pair \"Test iPad\": the trusted-iPad list could not be stored: the data "
              "folder " +
                  data.string() +
                  " is gone. Put it back where it was, then unplug the iPad and plug it in again.");
    EXPECT_TRUE(diagnosed("usb: could not pair an iPad: the trusted-iPad list could not be stored "
                          "(its data folder is gone)"));
    EXPECT_FALSE(iPad->isEstablished());
    EXPECT_FALSE(receiver->trust()->isTrusted(iPad->fingerprint()));

    on([&] { receiver->forgetIPad(fingerprint(4).hex()); });
    settle();
    EXPECT_FALSE(fs::exists(data));
    EXPECT_EQ(receiver->status().forgetFailure,
              "Could not forget \"Old iPad\": the trusted-iPad list could not be changed: the "
              "data folder " +
                  data.string() + " is gone. Put it back where it was, then choose Forget again.");
    EXPECT_TRUE(receiver->trust()->isTrusted(fingerprint(4)));
    // Said where pairing is offered while it lasts, not only once a pairing failed.
    EXPECT_EQ(receiver->status().dataFolderAway,
              "The data folder " + data.string() +
                  " is gone: no pairing or Forget can be stored until it is put back where it "
                  "was, and unless it is back before Stylora quits, every iPad pairs again after "
                  "Stylora starts next.");

    fs::rename(root / "away", data);
    settle();
    EXPECT_TRUE(logged("The data folder " + data.string() + " is back."));
    EXPECT_TRUE(receiver->trust()->isTrusted(fingerprint(4)));
    // What its absence failed says nothing that is so now.
    EXPECT_EQ(receiver->status().dataFolderAway, std::nullopt);
    EXPECT_EQ(receiver->status().pairingFailure, std::nullopt);
    EXPECT_EQ(receiver->status().forgetFailure, std::nullopt);
    EXPECT_EQ(quic::LinkIdentityStore::find(configuration().keychain.identityLabel,
                                            receiver->identity()->commonName(),
                                            quic::KeychainScope{secretsOnDisk, {}})
                  ->fingerprint(),
              identity)
        << "the next start finds the identity in use";
}

// A folder put back empty under the receiver (moved away, an empty one made at its path) is not
// this computer's until it holds the identity in use, whether the watch has looked at it yet or
// not: a pairing, a Forget and a Forget all there fail in words and write nothing, no iPad is said
// to be removed by another program, and the status says so while it lasts. Put back, the folder
// keeps both iPads and the identity, and what it failed goes.
class FolderPutBackEmpty : public DataFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderPutBackEmpty, TakesNoPairingAndForgetsNobody) {
    on([&] { (void)receiver->trust()->pinWired(fingerprint(4), "Old iPad", false); });
    const auto identity = receiver->identity()->fingerprint();
    iPad =
        std::make_unique<ipadsim::SimulatedIPad>(queue, usbmuxd, ipadsim::SimulatedIPad::Options{});
    iPad->trustMac(identity, "Studio Mac");
    connect(*iPad);
    ASSERT_TRUE(receiver->status().cableOffer);

    fs::rename(data, root / "away");
    fs::create_directory(data);
    if (GetParam()) settle();
    on([&] { receiver->pairCableOffer(iPad->fingerprint().hex()); });
    const std::string without =
        "the data folder " + data.string() +
        " is there again without the trusted-iPad list and this computer's link identity. Put "
        "back the folder that holds them, then ";
    EXPECT_EQ(receiver->status().pairingFailure,
              "Could not pair \"Test iPad\": the trusted-iPad list could not be stored: " +
                  without + "unplug the iPad and plug it in again.");
    EXPECT_TRUE(diagnosed("usb: could not pair an iPad: the trusted-iPad list could not be stored "
                          "(its data folder is there again without the trusted-iPad list and this "
                          "computer's link identity)"));
    settle();
    EXPECT_TRUE(fs::is_empty(data)) << "nothing is written in it";
    EXPECT_FALSE(iPad->isEstablished());
    EXPECT_FALSE(receiver->trust()->isTrusted(iPad->fingerprint()));
    EXPECT_TRUE(receiver->trust()->isTrusted(fingerprint(4)));
    for (const std::string& line : logs())
        EXPECT_EQ(line.find("another program changed"), std::string::npos) << line;
    EXPECT_EQ(receiver->status().dataFolderAway,
              "The data folder " + data.string() +
                  " is there again without the trusted-iPad list and this computer's link "
                  "identity: no pairing or Forget can be stored in it, and unless the folder that "
                  "holds them is put back before Stylora quits, every iPad pairs again after "
                  "Stylora starts next.");

    on([&] { receiver->forgetIPad(fingerprint(4).hex()); });
    EXPECT_EQ(receiver->status().forgetFailure,
              "Could not forget \"Old iPad\": the trusted-iPad list could not be changed: " +
                  without + "choose Forget again.");
    // A Forget all that fails after it takes its place: one list says one thing not done.
    on([&] { receiver->forgetAllIPads(); });
    EXPECT_EQ(receiver->status().forgetAllFailure,
              "Could not forget the trusted iPads: the trusted-iPad list could not be changed: " +
                  without + "choose Remove all iPads again.");
    EXPECT_EQ(receiver->status().forgetFailure, std::nullopt);
    settle();
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_TRUE(receiver->trust()->isTrusted(fingerprint(4)));

    fs::remove(data);
    fs::rename(root / "away", data);
    settle();
    EXPECT_TRUE(logged("The data folder " + data.string() + " is back."));
    EXPECT_TRUE(receiver->trust()->isTrusted(fingerprint(4)));
    EXPECT_EQ(receiver->status().dataFolderAway, std::nullopt);
    EXPECT_EQ(receiver->status().pairingFailure, std::nullopt);
    EXPECT_EQ(receiver->status().forgetAllFailure, std::nullopt);
    EXPECT_EQ(quic::LinkIdentityStore::find(configuration().keychain.identityLabel,
                                            receiver->identity()->commonName(),
                                            quic::KeychainScope{secretsOnDisk, {}})
                  ->fingerprint(),
              identity);
}

INSTANTIATE_TEST_SUITE_P(DataFolder, FolderPutBackEmpty, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Seen" : "NotSeenYet"; });

// A start that finds the list without the identity its iPads paired with makes a new one and
// says which of them must pair again, in the log and in the status, until each links with it.
TEST_F(DataFolder, AStartThatMakesANewIdentitySaysWhichIPadsPairAgain) {
    iPad =
        std::make_unique<ipadsim::SimulatedIPad>(queue, usbmuxd, ipadsim::SimulatedIPad::Options{});
    trustBothWays(*iPad);
    on([&] { (void)receiver->trust()->pinWired(fingerprint(4), "Old iPad", false); });
    on([&] { receiver->shutdown(); });
    receiver.reset();
    events.clear();
    for (const auto* account : {"private-key", "certificate"})
        ASSERT_TRUE(fs::remove(data / platform::FileSecretStore::itemName(
                                          configuration().keychain.identityLabel, account)));

    start();
    ASSERT_TRUE(receiver->identity());
    EXPECT_TRUE(logged("This computer's link identity is new: " +
                       LinkOutcomeNames::peer("Test iPad", iPad->fingerprint()) + " and " +
                       LinkOutcomeNames::peer("Old iPad", fingerprint(4)) +
                       " know only the one before and must pair again."));
    EXPECT_TRUE(diagnosed("This computer's link identity is new: 2 iPads paired with the one "
                          "before must pair again."));
    EXPECT_EQ(receiver->status().mustPairAgain,
              (std::vector<std::string>{"Test iPad", "Old iPad"}));

    iPad->trustMac(receiver->identity()->fingerprint(), "Studio Mac");
    connect(*iPad);
    ASSERT_TRUE(iPad->isEstablished());
    EXPECT_EQ(receiver->status().mustPairAgain, std::vector<std::string>{"Old iPad"});
    on([&] { receiver->forgetIPad(fingerprint(4).hex()); });
    EXPECT_TRUE(receiver->status().mustPairAgain.empty());
}

// A folder there again without what it held is not said to be back: the list and identity in use
// are kept, and what it lacks is said once. Back with both, it is back.
TEST_F(DataFolder, AFolderBackWithoutItsIdentityIsNotSaidToBeBack) {
    linkAndDraw();
    fs::rename(data, root / "away");
    settle();
    const std::string withoutAny =
        "The data folder " + data.string() +
        " is there again without the trusted-iPad list and this computer's link identity; what "
        "is in use is kept, but unless the folder that holds them is put back before Stylora "
        "quits, every iPad pairs again after Stylora starts next.";
    const std::string withoutIdentity =
        "The data folder " + data.string() +
        " is there again without this computer's link identity; what is in use is kept, but "
        "unless the folder that holds it is put back before Stylora quits, every iPad pairs "
        "again after Stylora starts next.";
    const std::string back = "The data folder " + data.string() + " is back.";

    fs::create_directory(data);
    settle();
    EXPECT_TRUE(logged(withoutAny));
    EXPECT_TRUE(diagnosed(withoutAny));
    EXPECT_TRUE(linked()) << "an empty folder is no forget";
    EXPECT_TRUE(receiver->trust()->isTrusted(iPad->fingerprint()));

    fs::copy_file(root / "away" / bookFile().filename(), bookFile());
    settle();
    EXPECT_TRUE(logged(withoutIdentity));
    EXPECT_TRUE(linked());
    EXPECT_FALSE(logged(back));

    fs::remove_all(data);
    settle();
    fs::rename(root / "away", data);
    settle();
    const auto said = logs();
    EXPECT_EQ(std::count(said.begin(), said.end(), back), 1);
    EXPECT_EQ(std::count(said.begin(), said.end(), withoutAny), 1);
    EXPECT_EQ(std::count(said.begin(), said.end(), withoutIdentity), 1);
    EXPECT_TRUE(linked());
}

// Before any iPad was paired the folder holds no list: back with its identity, it is back.
TEST_F(DataFolder, AFolderWithNoListYetIsBackWithItsIdentity) {
    fs::rename(data, root / "away");
    settle();
    fs::rename(root / "away", data);
    settle();
    EXPECT_TRUE(logged("The data folder " + data.string() + " is back."));
    for (const std::string& line : logs())
        EXPECT_EQ(line.find("is there again without"), std::string::npos) << line;
}

// The data folder's parent removed and made again (a backup restored, a sync tool starting over):
// the watch follows the path back down to the folder, so a list restored there (beside the
// identity) without this iPad lets it go at once, and a forget by another program after a later
// restore reaches this receiver.
TEST_F(DataFolder, AListRestoredAfterTheParentWasMadeAgainIsFollowed) {
    on([&] { (void)receiver->trust()->pinWired(fingerprint(4), "Old iPad", false); });
    const std::string withoutThisIPad = contents(bookFile());
    linkAndDraw();
    const std::string withThisIPad = contents(bookFile());

    // The backup holds the identity beside the list: a list alone is not this computer's.
    std::vector<std::pair<fs::path, std::string>> identity;
    for (const auto* account : {"private-key", "certificate"}) {
        const fs::path file = data / platform::FileSecretStore::itemName(
                                         configuration().keychain.identityLabel, account);
        identity.emplace_back(file, contents(file));
    }
    // A file held open in the folder, as the program's lock file is: the folders removed then
    // tell their removal only to the folders above them.
    const int lock = ::open((data / "receiver.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    fs::remove_all(root);
    settle();
    EXPECT_TRUE(iPad->isEstablished()) << "a folder gone for a while is no forget";

    fs::create_directories(data);
    for (const auto& [file, bytes] : identity)
        writeInPlace(file, bytes);
    writeInPlace(bookFile(), withoutThisIPad);
    settle();
    EXPECT_FALSE(iPad->isEstablished());
    EXPECT_EQ(actions().back(), probe::ProbeAction::proximityExit);
    EXPECT_FALSE(receiver->trust()->isTrusted(iPad->fingerprint()));
    EXPECT_TRUE(receiver->trust()->isTrusted(fingerprint(4))) << "the list restored was read";

    // Restored with this iPad: it is let in again, and another program's forget reaches here.
    writeInPlace(bookFile(), withThisIPad);
    settle();
    for (int i = 0; i < 40 && !iPad->isEstablished(); ++i)
        advance(50 * ms);
    ASSERT_TRUE(iPad->isEstablished());
    quic::TrustAuthority(std::make_shared<quic::KeychainTrustBookStore>(
                             std::make_shared<platform::FileSecretStore>(data),
                             MacLinkKeychain::trustService, configuration().keychain.trustAccount))
        .forget(iPad->fingerprint());
    settle();
    EXPECT_FALSE(iPad->isEstablished());
    EXPECT_FALSE(receiver->trust()->isTrusted(iPad->fingerprint()));
    ::close(lock);
}

// The identity damaged on disk while the receiver runs, and the new one Forget all iPads makes,
// reach the app's log too (its diagnostics), in the words of the receiver's own log.
TEST_F(DataFolder, ADamagedIdentityAndItsReplacementAreSaidInTheAppsLogToo) {
    linkAndDraw();
    const fs::path certificate = data / platform::FileSecretStore::itemName(
                                            configuration().keychain.identityLabel, "certificate");
    std::string bytes = contents(certificate);
    ASSERT_GT(bytes.size(), 8u);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    writeInPlace(certificate, bytes);
    settle();
    ASSERT_TRUE(receiver->status().trustProblem);
    // Each line that starts so was given to the app's log in the same words.
    const auto saidInBoth = [&](const std::string& start) {
        const auto said = diagnostics();
        for (const std::string& line : logs()) {
            if (line.starts_with(start))
                return std::find(said.begin(), said.end(), line) != said.end();
        }
        return false;
    };
    EXPECT_TRUE(saidInBoth("USB: This computer's link identity is damaged ("));

    on([&] { receiver->forgetAllIPads(); });
    ASSERT_TRUE(receiver->identity());
    EXPECT_TRUE(saidInBoth("Removed the damaged link identity; a new one is made."));
    EXPECT_TRUE(saidInBoth("This computer's link fingerprint: " +
                           receiver->identity()->fingerprint().shortText()));
}

// Another identity written over this computer's (a restore of an older backup) is the one the
// links use from then on, as after a restart.
TEST_F(DataFolder, AnIdentityWrittenOverInPlaceIsTakenUp) {
    linkAndDraw();
    const auto before = receiver->identity()->fingerprint();
    const fs::path other = root / "other";
    const auto replacement = quic::LinkIdentityStore::loadOrCreate(
        configuration().keychain.identityLabel, "Vellox Mac elsewhere",
        quic::KeychainScope{std::make_shared<platform::FileSecretStore>(other), {}});
    ASSERT_NE(replacement.fingerprint(), before);
    for (const auto& entry : fs::directory_iterator(other)) {
        ASSERT_TRUE(fs::exists(data / entry.path().filename()));
        writeInPlace(data / entry.path().filename(), contents(entry.path()));
    }
    settle();
    EXPECT_EQ(receiver->identity()->fingerprint(), replacement.fingerprint());
    EXPECT_TRUE(logged("Another program replaced this computer's link identity; the links start "
                       "again with its fingerprint " +
                       replacement.fingerprint().shortText() + "."));
    EXPECT_EQ(actions().back(), probe::ProbeAction::proximityExit);
}

}  // namespace
