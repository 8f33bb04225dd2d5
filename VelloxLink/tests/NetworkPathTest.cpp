/*
 * Checks the rules that choose between a shared network and peer-to-peer Wi-Fi, and the hints
 * shown while nothing is found. A NetworkPath describes the local interfaces; the chooser and the
 * discovery plan read it, while the Mac's policy works from the paths of its sessions. The
 * stateful types remember earlier calls, so the order of the steps in a test matters. Time is
 * passed in as nanoseconds, and nextCheck tells the caller when a later call could give a
 * different answer.
 */
#include "VelloxLink/NetworkPath.h"
#include "VelloxLink/MacPeerToPeerPolicy.h"
#include "VelloxLink/WifiDiscoveryPlan.h"
#include "VelloxLink/WifiPathChooser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vellox::link;
using Kind = NetworkPath::InterfaceKind;
using Status = NetworkPath::Status;
using Interface = NetworkPath::Interface;
using Path = WifiPathChooser::Path;
using Change = NetworkPathTracker::Change;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;

const Interface en0{"en0", Kind::wifi};
const Interface en1{"en1", Kind::wiredEthernet};
// Has the same kind as en0, yet it does not count as a shared network in the tests below. The kind
// alone cannot tell the two apart; the name has to.
const Interface awdl0{"awdl0", Kind::wifi};
const Interface llw0{"llw0", Kind::other};
const Interface pdp{"pdp_ip0", Kind::cellular};

NetworkPath path(std::vector<Interface> interfaces, Status status = Status::satisfied) {
    return NetworkPath(status, std::move(interfaces));
}

}  // namespace

// Sorting and removing duplicates let two paths compare equal whatever order the interfaces were
// listed in.
TEST(NetworkPath, InterfacesAreUniqueSortedAndCapped) {
    EXPECT_EQ(path({en1, en0, en0, awdl0}).interfaces(), (std::vector<Interface>{awdl0, en0, en1}));
    std::vector<Interface> many;
    // Added from 19 down to 0, so the sorting has real work to do.
    for (int i = 19; i >= 0; --i)
        many.push_back({"utun" + std::to_string(i), Kind::other});
    // Goes in last but must survive the cap, which shows that the list is sorted before it is cut:
    // 21 interfaces go in and the first 16 by name stay.
    many.push_back(en0);
    auto capped = path(many);
    ASSERT_EQ(capped.interfaces().size(), 16u);
    EXPECT_EQ(capped.interfaces().front(), en0);
    // Text order: utun0, utun1, utun10 ... utun19, utun2, utun3, utun4.
    EXPECT_EQ(capped.interfaces().back().name, "utun4");
}

TEST(NetworkPath, UsableAndShared) {
    struct Case {
        NetworkPath path;
        bool usable;
        bool shared;
    };
    // Usable needs a satisfied status and an interface other than cellular. Shared needs more than
    // awdl0 as well, so awdl0 alone is usable but not shared.
    const Case cases[] = {
        {path({pdp}), false, false},
        {path({awdl0}), true, false},
        {path({en0}), true, true},
        {path({llw0, en1}), true, true},
        {path({en0}, Status::requiresConnection), false, false},
        {path({}), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.path.isUsable(), c.usable);
        EXPECT_EQ(c.path.hasSharedNetwork(), c.shared);
    }
    // No path reported yet is not the same as offline, so no hint is raised before the first
    // report.
    EXPECT_FALSE(NetworkPath::isOffline(std::nullopt));
    EXPECT_TRUE(NetworkPath::isOffline(path({pdp})));
    EXPECT_FALSE(NetworkPath::isOffline(path({awdl0})));
    // Filters by kind, so awdl0 stays along with en0.
    EXPECT_EQ(path({en1, pdp, en0, awdl0}).wifiOnly(), path({awdl0, en0}));
}

// Changes are judged by usability first: a move from no network to cellular alone is none,
// although the interfaces differ.
TEST(NetworkPathTracker, ReportsLostRestoredAndInterfaceChanges) {
    NetworkPathTracker tracker;
    struct Step {
        NetworkPath path;
        Change change;
    };
    const Step steps[] = {
        {path({en0}), Change::none},  // primes
        {path({en0}, Status::unsatisfied), Change::lost},
        {path({pdp}), Change::none},  // unusable to unusable
        {path({en0}), Change::restored},
        {path({en0}), Change::none},
        {path({{"en2", Kind::wifi}}), Change::interfacesChanged},
    };
    for (const auto& step : steps)
        EXPECT_EQ(tracker.update(step.path), step.change);
    // Counts lost, restored and interfacesChanged. The three steps that report none add nothing.
    EXPECT_EQ(tracker.changes, 3u);
    EXPECT_EQ(tracker.current, path({{"en2", Kind::wifi}}));
}

TEST(WifiPathChooser, PathOfAConnection) {
    // The peer-to-peer interface decides, even with en0 in the same list.
    EXPECT_EQ(WifiPathChooser::pathOf(std::vector<Interface>{en0, llw0}), Path::peerToPeer);
    EXPECT_EQ(WifiPathChooser::pathOf(std::vector<Interface>{en0}), Path::infrastructure);
    // Cellular is neither of the two Wi-Fi paths, and an unknown text below gives nullopt in the
    // same way.
    EXPECT_EQ(WifiPathChooser::pathOf(std::vector<Interface>{pdp}), std::nullopt);
    EXPECT_EQ(WifiPathChooser::path("peerToPeer"), Path::peerToPeer);
    EXPECT_EQ(WifiPathChooser::path(WifiPathChooser::rawValue(Path::infrastructure)),
              Path::infrastructure);
    EXPECT_EQ(WifiPathChooser::path("direct"), std::nullopt);
    EXPECT_EQ(WifiPathChooser::label(Path::infrastructure), "shared Wi-Fi network");
    EXPECT_EQ(WifiPathChooser::label(Path::peerToPeer), "peer-to-peer Wi-Fi");
}

// Peer-to-peer is preferred when a shared network is missing or unknown on the local side, or when
// the listed interfaces are peer-to-peer alone. The first call differs from the last just in its
// final true, which is enough by itself. An empty list gives no reason to prefer it.
TEST(WifiPathChooser, PrefersPeerToPeer) {
    WifiPathChooser chooser;
    const std::vector<Interface> shared = {en0};
    const std::vector<Interface> direct = {awdl0};
    const std::vector<Interface> none;
    EXPECT_TRUE(chooser.prefersPeerToPeer("A", path({en0}), shared, true));
    EXPECT_TRUE(chooser.prefersPeerToPeer("A", std::nullopt, shared, false));
    EXPECT_TRUE(chooser.prefersPeerToPeer("A", path({en0}, Status::unsatisfied), shared, false));
    EXPECT_TRUE(chooser.prefersPeerToPeer("A", path({awdl0}), shared, false));
    EXPECT_TRUE(chooser.prefersPeerToPeer("A", path({en0}), direct, false));
    EXPECT_FALSE(chooser.prefersPeerToPeer("A", path({en0}), none, false));
    EXPECT_FALSE(chooser.prefersPeerToPeer("A", path({en0}), shared, false));
}

// Misses count for one Mac at a time and must follow each other, so a single failure does not give
// up the shared network.
TEST(WifiPathChooser, FallsBackAfterTwoMissesInARow) {
    const auto local = path({en0});
    const std::vector<Interface> shared = {en0};
    WifiPathChooser chooser;
    chooser.record("A", Path::infrastructure, false);
    chooser.record("B", std::nullopt, false);  // restarts A's count
    chooser.record("A", Path::infrastructure, false);
    EXPECT_FALSE(chooser.prefersPeerToPeer("A", local, shared, false));
    chooser.record("A", Path::infrastructure, false);
    // The second miss in a row makes A fall back and sets the count to 0. B is not affected,
    // because the fallback holds for one name.
    EXPECT_TRUE(chooser.prefersPeerToPeer("A", local, shared, false));
    EXPECT_FALSE(chooser.prefersPeerToPeer("B", local, shared, false));
    EXPECT_EQ(chooser.sharedMisses, 0);

    chooser.record("A", Path::peerToPeer, true);  // changes nothing
    EXPECT_EQ(chooser.fellBack, "A");
    // A success over the shared network ends the fallback, but the name stays in missedMac.
    chooser.record("A", Path::infrastructure, true);
    EXPECT_EQ(chooser.fellBack, std::nullopt);
    EXPECT_EQ(chooser.missedMac, "A");

    chooser.record("A", Path::infrastructure, false);
    chooser.record("A", Path::peerToPeer, false);  // the shared network is worth a new count
    EXPECT_EQ(chooser.sharedMisses, 0);
    chooser.reset();
    // Compares with a new chooser, so state that reset left behind would be noticed.
    EXPECT_EQ(chooser, WifiPathChooser{});
}

// The result of update is a change to make: true to start offering, false to stop, and nullopt to
// leave things as they are.
TEST(MacPeerToPeerPolicy, OffersAfterTenQuietSecondsAndSpacesChanges) {
    MacPeerToPeerPolicy policy;
    const std::vector<MacPeerToPeerPolicy::Session> none;
    const std::vector<MacPeerToPeerPolicy::Session> shared = {{Path::infrastructure, false}};
    EXPECT_EQ(policy.update(none, 0), std::nullopt);
    // The first update without sessions starts the quiet time at 0, so the offer is due at 10 s.
    EXPECT_EQ(policy.nextCheck(), 10 * s);
    EXPECT_EQ(policy.update(none, 9 * s), std::nullopt);
    EXPECT_EQ(policy.update(none, 10 * s), true);
    EXPECT_EQ(policy.nextCheck(), std::nullopt);
    EXPECT_EQ(policy.update(shared, 10'500 * ms), std::nullopt);
    // The last change was at 10 s and changes keep 1 s apart, so the stop wanted at 10.5 s waits
    // until 11 s.
    EXPECT_EQ(policy.deferredUntil, 11 * s);
    EXPECT_EQ(policy.nextCheck(), 11 * s);
    EXPECT_EQ(policy.update(shared, 11 * s), false);
    EXPECT_FALSE(policy.offersPeerToPeer);
    EXPECT_EQ(policy.update(shared, 30 * s), std::nullopt);
}

TEST(MacPeerToPeerPolicy, UnknownPathsCountAsNoSessionAndWishesStartAtOnce) {
    MacPeerToPeerPolicy policy;
    const std::vector<std::optional<Path>> unknown = {std::nullopt};
    EXPECT_EQ(policy.update(unknown, 1 * s), std::nullopt);
    // The quiet time began at 1 s, so 10 s later is 11 s: a session whose path is unknown does not
    // hold it back.
    EXPECT_EQ(policy.update(unknown, 11 * s), true);

    MacPeerToPeerPolicy asked;
    const std::vector<MacPeerToPeerPolicy::Session> wants = {{Path::infrastructure, true}};
    // The wish skips the 10 s of quiet.
    EXPECT_EQ(asked.update(wants, 1 * s), true);
    EXPECT_EQ(asked.update(wants, 5 * s), std::nullopt);  // already offering
    const std::vector<std::optional<Path>> direct = {Path::infrastructure, Path::peerToPeer};
    // One session on peer-to-peer keeps the offer up although another uses the shared network. The
    // last change is 5 s old, so spacing is not what holds it.
    EXPECT_EQ(asked.update(direct, 6 * s), std::nullopt);
    EXPECT_TRUE(asked.offersPeerToPeer);
}

TEST(WifiDiscoveryPlan, BrowsesPeerToPeerWhenThereIsReasonTo) {
    const auto shared = path({en0});
    WifiDiscoveryPlan plan;
    EXPECT_FALSE(plan.includesPeerToPeer(shared, std::nullopt, false, 10 * s));
    // The search began with the call at 10 s and gives the shared network 4 s by itself.
    EXPECT_EQ(plan.nextCheck(10 * s), 14 * s);
    EXPECT_FALSE(plan.includesPeerToPeer(shared, std::nullopt, false, 14 * s - 1));
    EXPECT_TRUE(plan.includesPeerToPeer(shared, std::nullopt, false, 14 * s));
    EXPECT_EQ(plan.nextCheck(14 * s), std::nullopt);

    // A known infrastructure path ends the search and clears its start time.
    EXPECT_FALSE(plan.includesPeerToPeer(shared, Path::infrastructure, false, 20 * s));
    EXPECT_EQ(plan.searchingSince, std::nullopt);
    EXPECT_TRUE(plan.includesPeerToPeer(shared, Path::peerToPeer, false, 20 * s));
    EXPECT_TRUE(plan.includesPeerToPeer(shared, Path::infrastructure, true, 20 * s));
    // Without a shared network there is nothing to wait for, so the 4 s do not apply.
    EXPECT_TRUE(plan.includesPeerToPeer(path({awdl0}), std::nullopt, false, 20 * s));
    EXPECT_TRUE(plan.includesPeerToPeer(path({}), std::nullopt, false, 20 * s));
    // No local path known: search the shared network first.
    EXPECT_FALSE(plan.includesPeerToPeer(std::nullopt, std::nullopt, false, 20 * s));
}

TEST(DiscoveryWatch, HintsOfflineAtOnceAndNothingFoundAfterTenSeconds) {
    DiscoveryWatch watch;
    EXPECT_EQ(watch.hint(0, true), DiscoveryWatch::Hint::offline);
    // No update has reported an empty result yet, so even at 100 s there is no wait to measure.
    EXPECT_EQ(watch.hint(100 * s, false), std::nullopt);
    watch.update(0, 5 * s);
    watch.update(0, 8 * s);  // keeps the first empty moment
    // Counted from the first empty result at 5 s, which gives 15 s; counting from the second would
    // give 18.
    EXPECT_EQ(watch.nextCheck(8 * s), 15 * s);
    EXPECT_EQ(watch.hint(15 * s - 1, false), std::nullopt);
    EXPECT_EQ(watch.hint(15 * s, false), DiscoveryWatch::Hint::nothingFound);
    EXPECT_EQ(watch.nextCheck(15 * s), std::nullopt);
    // One result clears the empty moment, so the hint is gone and does not come back by itself at
    // 30 s.
    watch.update(1, 16 * s);
    EXPECT_EQ(watch.hint(30 * s, false), std::nullopt);
}
