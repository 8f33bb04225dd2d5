/*
 * Checks the eight-byte message in which an iPad states its wishes, and the receiver that keeps
 * them per device. The first tests fix the bytes and the refusals of the format. The later ones
 * send encoded messages through the receiver with a device key, a protocol version, whether that
 * device controls the pen, and a time. Smoothing is one value shared by all devices, while the
 * peer-to-peer wish is kept for each device, and the outcome tells the caller what changed and
 * whether to reply.
 */
#include "VelloxLink/LinkPreferences.h"
#include "VelloxLink/PeerLinkPreferences.h"
#include "VelloxLink/PenSmoothing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vellox::link;

namespace {

constexpr uint64_t ms = 1'000'000;

// Goes through the real encoder, so the receiver tests depend on the byte layout that the format
// tests pin down.
std::vector<uint8_t> message(PenSmoothing smoothing, bool peerToPeer) {
    return LinkPreferences{smoothing, peerToPeer}.encode();
}

using Outcome = PeerLinkPreferencesBase::Outcome;

}  // namespace

TEST(PenSmoothing, RawValuesAndLabels) {
    const std::string labels[] = {"lowest-delay", "automatic", "smoothest"};
    for (std::size_t i = 0; i < allPenSmoothings.size(); ++i) {
        // The number is what goes into the message as its smoothing byte, so reordering the values
        // would change what the other side reads.
        EXPECT_EQ(static_cast<std::size_t>(allPenSmoothings[i]), i);
        EXPECT_EQ(label(allPenSmoothings[i]), labels[i]);
    }
}

TEST(LinkPreferences, Bytes) {
    // The letter comes first on the wire, then "XLV".
    EXPECT_EQ(message(PenSmoothing::smoothest, true),
              (std::vector<uint8_t>{'S', 'X', 'L', 'V', 1, 2, 1, 0}));
    for (auto smoothing : allPenSmoothings) {
        for (bool peerToPeer : {false, true}) {
            LinkPreferences wish{smoothing, peerToPeer};
            EXPECT_EQ(LinkPreferences::decode(wish.encode()), wish);
        }
    }
}

TEST(LinkPreferences, Refusals) {
    const std::vector<uint8_t> good = {'S', 'X', 'L', 'V', 1, 1, 0, 0};
    // The unchanged message has to decode first. Otherwise the refusals below could pass for a
    // reason other than the one byte they alter.
    ASSERT_TRUE(LinkPreferences::decode(good));
    // Works on a copy, so one case cannot spoil the next.
    auto with = [&](std::size_t at, uint8_t value) {
        auto bytes = good;
        bytes[at] = value;
        return bytes;
    };
    auto longer = good;
    longer.push_back(0);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"7 bytes", {good.begin(), good.end() - 1}},
        {"9 bytes", longer},
        {"other magic", with(0, 'G')},
        {"version 2", with(4, 2)},
        {"smoothing 3", with(5, 3)},
        {"peer-to-peer 2", with(6, 2)},
        {"reserved byte", with(7, 1)},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(LinkPreferences::decode(bytes)) << name;
    // Recognising a message looks at the leading letters and not at the version: version 9 is
    // still recognised, although decoding refuses versions it does not know.
    EXPECT_TRUE(PeerLinkPreferencesBase::isMessage(with(4, 9)));
    EXPECT_FALSE(PeerLinkPreferencesBase::isMessage(std::vector<uint8_t>{'S', 'X', 'L'}));
}

TEST(PeerLinkPreferences, RefusedBelowVersionSixAndWhenMalformed) {
    PeerLinkPreferences<int> preferences;
    auto wish = message(PenSmoothing::smoothest, true);
    EXPECT_EQ(preferences.receive(wish, 1, 5, true, 0), std::nullopt);
    EXPECT_EQ(preferences.receive(wish, 1, std::nullopt, true, 0), std::nullopt);
    EXPECT_EQ(
        preferences.receive(std::vector<uint8_t>{'S', 'X', 'L', 'V', 1, 2, 1, 1}, 1, 6, true, 0),
        std::nullopt);
    EXPECT_FALSE(preferences.wantsPeerToPeer(1));
    EXPECT_EQ(preferences.smoothing(), PenSmoothing::automatic);
    // The refused messages left nothing behind. This one still counts as the first from device 1:
    // it changes the smoothing, changes the wish and earns a reply.
    EXPECT_EQ(preferences.receive(wish, 1, 6, true, 0),
              (Outcome{PenSmoothing::smoothest, true, true}));
}

TEST(PeerLinkPreferences, RepliesToTheControllerAtMostEveryQuarterSecond) {
    PeerLinkPreferences<int> preferences;
    auto wish = message(PenSmoothing::smoothest, false);
    const uint64_t t = 10'000 * ms;
    EXPECT_EQ(preferences.receive(wish, 1, 7, true, t),
              (Outcome{PenSmoothing::smoothest, false, true}));
    // The smoothing is empty in the outcome because the wish repeats the value already in effect.
    EXPECT_EQ(preferences.receive(wish, 1, 7, true, t + 100 * ms),
              (Outcome{std::nullopt, false, false}));
    EXPECT_EQ(preferences.receive(wish, 1, 7, true, t + 250 * ms - 1).value().reply, false);
    // The quarter second counts from the last reply sent at t, not from the last message. The two
    // calls in between got no reply and did not push the time back.
    EXPECT_EQ(preferences.receive(wish, 1, 7, true, t + 250 * ms).value().reply, true);
    // A clock that went back grants a reply rather than none for a long time.
    EXPECT_EQ(preferences.receive(wish, 1, 7, true, t).value().reply, true);
    // An iPad that does not control the pen never gets one.
    for (uint64_t at : {t, t + 1'000 * ms, t + 5'000 * ms}) {
        EXPECT_FALSE(preferences.receive(wish, 2, 7, false, at).value().reply);
    }
}

TEST(PeerLinkPreferences, WishChangedFollowsPeerToPeerOnly) {
    PeerLinkPreferences<int> preferences;
    struct Step {
        PenSmoothing smoothing;
        bool peerToPeer;
        bool wishChanged;
    };
    const Step steps[] = {
        {PenSmoothing::automatic, true, true},  // a first wish counts when it asks
        {PenSmoothing::smoothest, true, false},
        {PenSmoothing::smoothest, false, true},
        {PenSmoothing::lowestDelay, false, false},
    };
    // Without control of the pen there is no reply to consider, so the time can stay at 0. A
    // device not heard from before counts as not asking for peer-to-peer, which is why a first
    // wish that does ask is a change.
    for (const auto& step : steps) {
        auto outcome =
            preferences.receive(message(step.smoothing, step.peerToPeer), 1, 6, false, 0);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->wishChanged, step.wishChanged);
        EXPECT_EQ(preferences.wantsPeerToPeer(1), step.peerToPeer);
    }
}

TEST(PeerLinkPreferences, NewestWishWinsAndForgettingTheLastGoesBackToAutomatic) {
    PeerLinkPreferences<std::string> preferences;
    preferences.receive(message(PenSmoothing::smoothest, false), "A", 6, true, 0);
    auto outcome = preferences.receive(message(PenSmoothing::lowestDelay, true), "B", 6, false, 0);
    EXPECT_EQ(outcome, (Outcome{PenSmoothing::lowestDelay, true, false}));
    EXPECT_EQ(preferences.smoothing(), PenSmoothing::lowestDelay);

    // Nothing is returned because the smoothing did not move. It also does not fall back to the
    // smoothest setting that A asked for: the newest wish stays until the last device is
    // forgotten.
    EXPECT_EQ(preferences.forget("B"), std::nullopt);  // A's wish remains
    EXPECT_EQ(preferences.smoothing(), PenSmoothing::lowestDelay);
    EXPECT_FALSE(preferences.wantsPeerToPeer("B"));
    EXPECT_EQ(preferences.forget("A"), PenSmoothing::automatic);
    // Forgetting a device that is already gone reports no change.
    EXPECT_EQ(preferences.forget("A"), std::nullopt);

    // A forgotten iPad starts over: its next message is a first wish with a reply due.
    preferences.receive(message(PenSmoothing::automatic, false), "A", 6, true, 100 * ms);
    preferences.forget("A");
    // The last reply to A was 1 ms ago, too recent for another one had its time been kept. The
    // smoothing is empty since automatic is already in effect.
    EXPECT_EQ(preferences.receive(message(PenSmoothing::automatic, true), "A", 6, true, 101 * ms),
              (Outcome{std::nullopt, true, true}));
}
