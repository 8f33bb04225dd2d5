/*
 * Exercises wired offers with int links and hand-picked times, so no clock or device is involved.
 * Cases feed offers into a fresh object, move time on by passing a larger value, and compare the
 * outcome and the state left behind. Calls within a case build on each other, since earlier
 * offers, declines and forgotten links decide the later outcomes.
 */
#include "VelloxLink/WiredOffers.h"

#include <gtest/gtest.h>

using namespace vellox::link;
using Offers = WiredOffers<int>;
using Outcome = Offers::Outcome;

namespace {

constexpr uint64_t s = 1'000'000'000;

// The seed fills all 32 bytes, so equal seeds give the same peer and different seeds different
// ones.
PeerFingerprint fp(uint8_t seed) {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(seed);
    return PeerFingerprint(bytes);
}

}  // namespace

TEST(WiredOffers, RepeatOnLinkComesFirst) {
    Offers offers;
    EXPECT_EQ(offers.offer(fp(1), "A", 1, false, 0), Outcome::offered);
    EXPECT_EQ(offers.offer(fp(1), "A", 1, false, s), Outcome::repeatOnLink);
    EXPECT_EQ(offers.offer(fp(1), "A", 1, true, s), Outcome::repeatOnLink);

    // Link 2 is new, so trust decides here, even though the offer for fp(1) is still pending. The
    // link is listed all the same.
    EXPECT_EQ(offers.offer(fp(2), "T", 2, true, s), Outcome::alreadyTrusted);
    EXPECT_EQ(offers.announcedLinks(), (std::vector<int>{1, 2}));
}

TEST(WiredOffers, OneLiveOfferAtATime) {
    Offers offers;
    EXPECT_EQ(offers.offer(fp(1), "A", 1, false, 0), Outcome::offered);
    ASSERT_TRUE(offers.liveOffer(0));
    EXPECT_EQ(offers.liveOffer(0)->announcement.label, "A");
    EXPECT_EQ(offers.liveOffer(0)->expiresAt, 120 * s);
    EXPECT_EQ(offers.offer(fp(2), "B", 2, false, 10 * s), Outcome::busy);
    EXPECT_EQ(offers.offer(fp(1), "A", 3, false, 10 * s), Outcome::busy);  // even the same iPad
    // The expiry itself is already too late: at exactly 120 s the offer is dead, which frees the
    // place for the next one.
    EXPECT_FALSE(offers.liveOffer(120 * s));
    EXPECT_EQ(offers.offer(fp(2), "B", 4, false, 120 * s), Outcome::offered);
    EXPECT_EQ(offers.liveOffer(130 * s)->link, 4);
}

TEST(WiredOffers, ReconnectRenews) {
    Offers offers;
    ASSERT_EQ(offers.offer(fp(1), "A", 1, false, 0), Outcome::offered);
    // Forgetting the link drops the pending offer but not the memory of it, which the renewal
    // below needs.
    offers.forgetLink(1);
    EXPECT_FALSE(offers.pending());
    EXPECT_EQ(offers.offer(fp(1), "A", 2, false, 10 * s), Outcome::renewed);
    EXPECT_EQ(offers.pending()->expiresAt, 120 * s);  // keeps the old expiry
    EXPECT_EQ(offers.pending()->link, 2);

    offers.forgetLink(2);
    // 10 s past the old expiry of 120 s is still soon enough to renew, and the new expiry is 130 +
    // 120 = 250 s.
    EXPECT_EQ(offers.offer(fp(1), "A", 3, false, 130 * s), Outcome::renewed);
    EXPECT_EQ(offers.pending()->expiresAt, 250 * s);  // fresh 2 minutes
    EXPECT_EQ(offers.offeredAt().size(), 1u);         // not counted

    offers.forgetLink(3);
    EXPECT_EQ(offers.offer(fp(1), "A", 4, false, 281 * s), Outcome::offered);  // 31 s late
    EXPECT_EQ(offers.offeredAt().size(), 2u);
}

TEST(WiredOffers, RenewalWindowFromTheFirstOffer) {
    Offers late;
    late.offer(fp(1), "A", 1, false, 0);
    late.forgetLink(1);
    EXPECT_EQ(late.offer(fp(1), "A", 2, false, 150 * s), Outcome::renewed);  // exactly 30 s after
    Offers later;
    later.offer(fp(1), "A", 1, false, 0);
    later.forgetLink(1);
    EXPECT_EQ(later.offer(fp(1), "A", 2, false, 200 * s), Outcome::offered);
}

TEST(WiredOffers, RateLimit) {
    Offers offers;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(offers.offer(fp(i), "x", i, false, i * 100 * s), Outcome::offered);
        // Offers are 100 s apart but live 120 s, so without this the next one would be busy.
        offers.take(i * 100 * s);
    }
    EXPECT_EQ(offers.offer(fp(3), "x", 3, false, 300 * s), Outcome::rateLimited);
    EXPECT_FALSE(offers.pending());
    EXPECT_EQ(offers.offer(fp(4), "x", 4, false, 600 * s), Outcome::offered);
}

TEST(WiredOffers, Declining) {
    Offers offers;
    for (uint8_t i = 0; i < 9; ++i) {
        // The wide spacing of 1000 s keeps the rate limit out of this case.
        ASSERT_EQ(offers.offer(fp(i), "x", i, false, i * 1000 * s), Outcome::offered);
        offers.decline();
    }
    EXPECT_EQ(offers.declined().size(), 8u);
    // Nine were declined and eight are kept, so fp(0), the oldest, fell out and can be offered
    // again below.
    EXPECT_EQ(offers.declined().front(), fp(1));
    EXPECT_EQ(offers.offer(fp(5), "x", 20, false, 20'000 * s), Outcome::declinedBefore);
    EXPECT_EQ(offers.offer(fp(0), "x", 21, false, 20'000 * s), Outcome::offered);

    // An expired but not yet replaced offer can still be declined.
    Offers expired;
    expired.offer(fp(7), "x", 1, false, 0);
    expired.decline();
    expired.decline();  // nothing pending: nothing happens
    Offers stale;
    stale.offer(fp(7), "x", 1, false, 0);
    EXPECT_FALSE(stale.liveOffer(500 * s));
    stale.decline();
    EXPECT_EQ(stale.declined(), std::vector<PeerFingerprint>{fp(7)});
    EXPECT_FALSE(stale.lastOffered());
}

TEST(WiredOffers, TakeClearsEvenWhenExpired) {
    Offers offers;
    offers.offer(fp(1), "A", 1, false, 0);
    auto taken = offers.take(10 * s);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->announcement.fingerprint, fp(1));

    offers.offer(fp(2), "B", 2, false, 200 * s);
    // This offer expired at 320 s, so nothing is returned, yet both the pending offer and the
    // memory used for renewal are cleared.
    EXPECT_FALSE(offers.take(400 * s));
    EXPECT_FALSE(offers.pending());
    EXPECT_FALSE(offers.lastOffered());
}

TEST(WiredOffers, AnnouncedLinksAreBounded) {
    Offers offers;
    for (int link = 0; link < 17; ++link)
        offers.offer(fp(1), "A", link, true, 0);
    EXPECT_EQ(offers.announcedLinks().size(), 16u);
    EXPECT_EQ(offers.announcedLinks().front(), 1);
    // Links 0 to 16 make 17, so link 0 was dropped and no longer counts as a repeat.
    EXPECT_EQ(offers.offer(fp(1), "A", 0, true, 0), Outcome::alreadyTrusted);  // forgotten link
}
