// Forget all iPads after a damaged identity or trusted-iPad list, on the program's own secret
// store (owner-only files under XDG_DATA_HOME, opened by the receiver when it first needs them,
// watched as the program watches it): each damaged item is named and kept, Forget all iPads starts
// again, a restart finds nothing wrong, and an iPad on the cable pairs as on a first day.

#include "PenInputCore/RecordingEventSink.h"
#include "Platform/ManualQueue.h"
#include "PlatformLinux/FileSecretStore.h"
#include "PlatformLinux/InotifyFolderWatcher.h"
#include "ReceiverLinux/LinuxReceiverServices.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace vellox;
using receiver::MacLinkKeychain;
constexpr uint64_t ms = 1'000'000;

enum class Damaged { privateKey, certificate, trustList };

struct Item {
    Damaged damaged;
    const char* name;
    std::string service;
    std::string account;
    // The receiver's words for it start so.
    const char* problem;
};

std::vector<Item> items() {
    const MacLinkKeychain& keychain = MacLinkKeychain::companion;
    return {
        {Damaged::privateKey, "privateKey", keychain.identityLabel, "private-key",
         "This computer's link identity is damaged ("},
        {Damaged::certificate, "certificate", keychain.identityLabel, "certificate",
         "This computer's link identity is damaged ("},
        {Damaged::trustList, "trustList", MacLinkKeychain::trustService, keychain.trustAccount,
         "The trusted-iPad list is damaged. Choose Forget all iPads to start again."},
    };
}

void PrintTo(const Item& item, std::ostream* out) {
    *out << item.name;
}

std::vector<char> read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Four bytes changed in the middle of the file, as a bad sector or a stray write would.
void damage(const std::filesystem::path& file) {
    std::vector<char> bytes = read(file);
    ASSERT_GT(bytes.size(), 8u) << file;
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

class ForgetAllStartsAgain : public ::testing::TestWithParam<Item> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vellox-start-again-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home = pattern;
        if (const char* was = std::getenv("XDG_DATA_HOME")) dataHomeWas = was;
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        // The program's own way to its store, as it builds it.
        receiver::LinuxReceiverChoices choices;
        choices.sink = sink;
        choices.desktop = std::make_shared<receiver::MemoryReceiverDesktop>();
        choices.permissionCheck = [] { return true; };
        choices.sessionCheck = [] { return platform::LoginSessionState{false, true}; };
        choices.usbmuxdSocketPath = usbmuxd.socketPath();
        openSecrets = receiver::linuxReceiverServices(std::move(choices)).services.openSecrets;
        iPad = std::make_unique<ipadsim::SimulatedIPad>(queue, usbmuxd,
                                                        ipadsim::SimulatedIPad::Options{});
    }

    void TearDown() override {
        stopReceiver();
        iPad.reset();
        if (dataHomeWas)
            ::setenv("XDG_DATA_HOME", dataHomeWas->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(home);
    }

    // A new start of the program: a new receiver on the same folder.
    void startReceiver() {
        stopReceiver();
        receiver::ReceiverConfiguration config(
            "Studio Mac", false, true, false, "vellox-test",
            receiver::ReceiverConfiguration::defaultAllowedApps(), MacLinkKeychain::companion,
            false);
        config.opensPairingWhenEmpty = false;
        receiver::ReceiverServices services;
        services.sink = sink;
        services.desktop = std::make_shared<receiver::MemoryReceiverDesktop>();
        services.openSecrets = openSecrets;
        services.usbmuxdSocketPath = usbmuxd.socketPath();
        services.folderWatcher = platform::InotifyFolderWatcher::factory();
        logs.clear();
        receiver = std::make_unique<receiver::TabletReceiver>(
            queue, config, std::move(services), [] { return true; },
            [] {
                return platform::LoginSessionState{false, true};
            },
            [this](const receiver::ReceiverEvent& event) {
                if (const auto* log = std::get_if<receiver::ReceiverEvent::Log>(&event.value))
                    logs.push_back(log->text);
            });
        on([&] { receiver->start(); });
        queue.runReady();
    }

    void stopReceiver() {
        if (!receiver) return;
        on([&] { receiver->shutdown(); });
        queue.runReady();
        receiver.reset();
    }

    void on(const std::function<void()>& task) { queue.runSync(task); }
    bool advanceUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 40 && !done(); ++i)
            queue.advance(50 * ms);
        return done();
    }
    const receiver::ReceiverStatus& status() const { return receiver->status(); }

    // Plugged in, offered, paired on both sides, drawing: what a user does on a first day.
    void pairOnTheCable() {
        on([&] { iPad->plugIn(); });
        ASSERT_TRUE(advanceUntil([&] { return status().cableOffer.has_value(); }));
        EXPECT_EQ(status().cableOffer->fingerprintHex, iPad->fingerprint().hex());
        on([&] { receiver->pairCableOffer(iPad->fingerprint().hex()); });
        queue.runReady();
        // The iPad's user chooses Pair for this computer too, unless the iPad knows it already.
        on([&] { (void)iPad->pair(); });
        ASSERT_TRUE(advanceUntil([&] { return iPad->isEstablished(); }));
        bool drawn = false;
        on([&] { drawn = iPad->stroke(0.2f, 0.2f, 0.4f, 0.4f, 3); });
        queue.runReady();
        EXPECT_TRUE(drawn);
        const auto posted = sink->postedActions();
        EXPECT_NE(std::find(posted.begin(), posted.end(), probe::ProbeAction::down), posted.end());
        EXPECT_EQ(status().trustedIPads.size(), 1u);
        on([&] { iPad->unplug(); });
        queue.runReady();
    }

    std::filesystem::path item(const Item& i) const {
        return platform::FileSecretStore(home / "data" / "vellox").location(i.service, i.account);
    }

    // The folder's watch saw what was done and its quiet delay passed.
    void settle() {
        queue.runReady();
        queue.advance(150 * ms);
    }
    std::size_t logged(const std::string& line) const {
        return static_cast<std::size_t>(std::count(logs.begin(), logs.end(), line));
    }

    std::filesystem::path home;
    std::optional<std::string> dataHomeWas;
    std::vector<std::string> logs;
    std::function<std::shared_ptr<platform::SecretStore>()> openSecrets;
    platform::ManualQueue queue{"vellox.receiver"};
    usb::FakeUsbmuxd usbmuxd{queue};
    std::shared_ptr<probe::RecordingEventSink> sink = std::make_shared<probe::RecordingEventSink>();
    std::unique_ptr<ipadsim::SimulatedIPad> iPad;
    std::unique_ptr<receiver::TabletReceiver> receiver;
};

TEST_P(ForgetAllStartsAgain, AfterADamagedItem) {
    const Item& damaged = GetParam();
    startReceiver();
    ASSERT_TRUE(receiver->identity());
    const link::PeerFingerprint first = receiver->identity()->fingerprint();
    pairOnTheCable();

    stopReceiver();
    damage(item(damaged));
    const std::vector<char> kept = read(item(damaged));
    startReceiver();
    ASSERT_TRUE(status().trustProblem);
    EXPECT_TRUE(status().trustProblem->starts_with(damaged.problem)) << *status().trustProblem;
    const bool identityDamaged = damaged.damaged != Damaged::trustList;
    EXPECT_EQ(static_cast<bool>(receiver->identity()), !identityDamaged);
    EXPECT_EQ(read(item(damaged)), kept) << "a damaged item is kept until the user starts again";

    on([&] { receiver->forgetAllIPads(); });
    EXPECT_FALSE(status().trustProblem) << *status().trustProblem;
    ASSERT_TRUE(receiver->identity());
    const link::PeerFingerprint now = receiver->identity()->fingerprint();
    // Only a damaged identity is replaced.
    EXPECT_EQ(now != first, identityDamaged);
    EXPECT_TRUE(status().trustedIPads.empty());

    startReceiver();
    EXPECT_FALSE(status().trustProblem) << *status().trustProblem;
    ASSERT_TRUE(receiver->identity());
    EXPECT_EQ(receiver->identity()->fingerprint(), now);
    EXPECT_TRUE(status().trustedIPads.empty());
    pairOnTheCable();
}

// The same item damaged while an iPad is linked: the identity in use goes on serving the link, but
// the next start could not load it, so it is said at once as it would be then. Starting again,
// by Forget all iPads or by another program removing the list and a damaged identity (as
// tablet-probe's trust forget does for its own), is for good: an iPad paired afterwards is still
// trusted after a restart.
TEST_P(ForgetAllStartsAgain, AfterAnItemDamagedWhileLinked) {
    const Item& damaged = GetParam();
    const bool identityDamaged = damaged.damaged != Damaged::trustList;
    const std::function<void()> startAgain[] = {
        [&] { on([&] { receiver->forgetAllIPads(); }); },
        [&] {
            auto store = std::make_shared<platform::FileSecretStore>(home / "data" / "vellox");
            quic::KeychainTrustBookStore::deleteItem(*store, MacLinkKeychain::trustService,
                                                     MacLinkKeychain::companion.trustAccount);
            // A readable identity is kept, as that command keeps it.
            if (identityDamaged)
                quic::LinkIdentityStore::forget(MacLinkKeychain::companion.identityLabel,
                                                quic::KeychainScope{store, {}});
        },
    };
    for (const auto& again : startAgain) {
        SCOPED_TRACE(&again == &startAgain[0] ? "Forget all iPads" : "another program");
        stopReceiver();
        std::filesystem::remove_all(home / "data");
        iPad.reset();
        iPad = std::make_unique<ipadsim::SimulatedIPad>(queue, usbmuxd,
                                                        ipadsim::SimulatedIPad::Options{});
        startReceiver();
        ASSERT_TRUE(receiver->identity());
        const link::PeerFingerprint first = receiver->identity()->fingerprint();
        pairOnTheCable();
        on([&] { iPad->plugIn(); });
        ASSERT_TRUE(advanceUntil([&] { return iPad->isEstablished(); }));

        damage(item(damaged));
        settle();
        EXPECT_TRUE(iPad->isEstablished());
        ASSERT_TRUE(receiver->identity());
        EXPECT_EQ(receiver->identity()->fingerprint(), first);
        if (identityDamaged) {
            ASSERT_TRUE(status().trustProblem);
            EXPECT_TRUE(status().trustProblem->starts_with(damaged.problem))
                << *status().trustProblem;
            // Said once, however often the folder changes after.
            std::ofstream(home / "data" / "vellox" / "beside") << "x";
            settle();
            EXPECT_EQ(logged("USB: " + *status().trustProblem), 1u);
        }
        on([&] { iPad->unplug(); });
        queue.runReady();

        again();
        settle();
        EXPECT_FALSE(status().trustProblem) << *status().trustProblem;
        ASSERT_TRUE(receiver->identity());
        const link::PeerFingerprint now = receiver->identity()->fingerprint();
        EXPECT_EQ(now != first, identityDamaged);
        EXPECT_TRUE(status().trustedIPads.empty());
        pairOnTheCable();

        startReceiver();
        EXPECT_FALSE(status().trustProblem) << *status().trustProblem;
        ASSERT_TRUE(receiver->identity());
        EXPECT_EQ(receiver->identity()->fingerprint(), now);
        on([&] { iPad->plugIn(); });
        EXPECT_TRUE(advanceUntil([&] { return iPad->isEstablished(); }))
            << "the iPad paired after starting again is still trusted";
        EXPECT_FALSE(status().cableOffer);
        on([&] { iPad->unplug(); });
        queue.runReady();
    }
}

INSTANTIATE_TEST_SUITE_P(Damaged, ForgetAllStartsAgain, ::testing::ValuesIn(items()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
