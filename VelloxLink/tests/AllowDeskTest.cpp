/*
 * These tests drive AllowDesk through claim, setCode and answer, and through the other ways a
 * request ends: expiry, withdrawal and closing the desk. Each call is handed its time, so limits
 * are checked to the nanosecond without waiting. The fixture starts with a listening desk, and its
 * helpers shorten the usual claim and a whole allowed request. Refusals are compared as
 * AllowResult values, while an empty result from claim means that the request was taken.
 */
#include "VelloxLink/AllowDesk.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

using namespace vellox::link;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;
// Starting well above zero keeps a real cool-down end distinct from the 0 that cooldownUntil gives
// when there is none.
constexpr uint64_t t0 = 10'000 * s;

PeerFingerprint fp(uint8_t byte) {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(byte);
    return PeerFingerprint(bytes);
}

const PeerFingerprint A = fp(0xA), B = fp(0xB);
constexpr AllowCode code{0x1234ABCD};

class AllowDeskTest : public ::testing::Test {
protected:
    AllowDeskTest() { desk.setListening(true); }

    std::optional<AllowResult> claim(uint64_t token, const PeerFingerprint& who, uint64_t now,
                                     bool available = true) {
        return desk.claim(token, who, "iPad", available, now);
    }

    // One whole request that the user allows: no cool-down follows.
    void allowed(uint64_t token, const PeerFingerprint& who, uint64_t now) {
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(claim(token, who, now), std::nullopt);
        ASSERT_TRUE(desk.setCode(token, code, now));
        ASSERT_TRUE(desk.answer(who, true, now));
    }

    AllowDesk desk;
};

}  // namespace

TEST_F(AllowDeskTest, PromptLifeFromClaimToCode) {
    ASSERT_EQ(desk.claim(1, A, "Anna's\niPad", true, t0), std::nullopt);
    // The line break is dropped from the label, and a prompt without a code lives for 5 s from its
    // claim.
    AllowDesk::Prompt expected{1, A, "Anna'siPad", std::nullopt, t0, t0 + 5 * s};
    EXPECT_EQ(desk.prompt(), expected);
    EXPECT_EQ(desk.pending(t0), std::nullopt);  // nothing to show before the code

    EXPECT_FALSE(desk.setCode(2, code, t0 + 1 * s));  // another connection's code
    EXPECT_TRUE(desk.setCode(1, code, t0 + 1 * s));
    // The code starts a new life of 60 s from its own arrival: 1 s + 60 s = 61 s. The refused
    // second code below must not extend it.
    EXPECT_EQ(desk.prompt()->expiresAt, t0 + 61 * s);
    EXPECT_FALSE(desk.setCode(1, AllowCode(7), t0 + 2 * s));  // only once
    EXPECT_EQ(desk.prompt()->expiresAt, t0 + 61 * s);
    EXPECT_EQ(desk.prompt()->code, code);

    // The expiry time itself is already too late; the last live moment is one nanosecond before
    // it.
    EXPECT_TRUE(desk.pending(t0 + 61 * s - 1));
    EXPECT_EQ(desk.pending(t0 + 61 * s), std::nullopt);
}

TEST_F(AllowDeskTest, ExpiryStartsTheCooldown) {
    for (bool withCode : {false, true}) {
        // Each pass needs its own desk, because the last claim of a pass leaves a prompt that
        // would make the next pass's claim busy.
        AllowDesk fresh;
        fresh.setListening(true);
        ASSERT_EQ(fresh.claim(3, A, "iPad", true, t0), std::nullopt);
        uint64_t expiresAt = t0 + 5 * s;
        if (withCode) {
            fresh.setCode(3, code, t0 + 2 * s);
            expiresAt = t0 + 62 * s;
        }
        EXPECT_EQ(fresh.expire(expiresAt - 1), std::nullopt);
        EXPECT_EQ(fresh.expire(expiresAt), 3u);
        EXPECT_EQ(fresh.prompt(), std::nullopt);
        EXPECT_EQ(fresh.cooldownUntil(), expiresAt + 10 * s);
        // Expiring again reports no token and must not push the cool-down further, or the claim at
        // its 10 s end would be refused.
        EXPECT_EQ(fresh.expire(expiresAt + 1 * s), std::nullopt);
        // 800 ms remain, and the answer rounds them up to 1 s.
        EXPECT_EQ(fresh.claim(4, B, "iPad", true, expiresAt + 9'200 * ms),
                  AllowResult::coolingDown(1));
        EXPECT_EQ(fresh.claim(4, B, "iPad", true, expiresAt + 10 * s), std::nullopt);
    }
}

TEST_F(AllowDeskTest, FiveClaimsInTenMinutes) {
    // The claims fall at 0, 20, 40, 60 and 80 s. Each is allowed, so no cool-down interferes and
    // only the ten-minute window can refuse the sixth.
    for (uint64_t i = 0; i < 5; ++i)
        allowed(i + 1, A, t0 + i * 20 * s);
    EXPECT_EQ(claim(9, B, t0 + 100 * s), AllowResult::coolingDown(255));  // 500 s, capped
    EXPECT_EQ(claim(9, B, t0 + 550 * s), AllowResult::coolingDown(50));
    EXPECT_EQ(claim(9, B, t0 + 600 * s - 1), AllowResult::coolingDown(1));
    EXPECT_EQ(claim(9, B, t0 + 600 * s), std::nullopt);  // the first claim left the window
    // Four old claims and the new one: the three refused attempts were not counted.
    EXPECT_EQ(desk.claims().size(), 5u);
}

TEST_F(AllowDeskTest, DeclinedIPadsAreRefusedUntilSixteenOthersFollow) {
    ASSERT_EQ(claim(1, A, t0), std::nullopt);
    desk.setCode(1, code, t0);
    EXPECT_EQ(desk.answer(A, false, t0 + 1 * s)->token, 1u);
    EXPECT_EQ(desk.cooldownUntil(), t0 + 11 * s);
    // A hears that it was declined even while the cool-down runs, whereas B, claiming at the same
    // moment, gets the 9 s left of it (11 - 2).
    EXPECT_EQ(claim(2, A, t0 + 2 * s), AllowResult::declined());  // before the cool-down's end
    EXPECT_EQ(claim(2, A, t0 + 60 * s), AllowResult::declined());
    EXPECT_EQ(claim(2, B, t0 + 2 * s), AllowResult::coolingDown(9));

    // Declining A again moves it to the end instead of adding it twice.
    desk.decline(A);
    EXPECT_EQ(desk.declined(), std::vector<PeerFingerprint>{A});
    // Fifteen others and A fill the list of 16, so A is still refused. The next decline pushes A
    // out as the oldest, and its claim then passes, the cool-down having ended at 11 s.
    for (uint8_t i = 0; i < 15; ++i)
        desk.decline(fp(0x40 + i));
    EXPECT_EQ(claim(2, A, t0 + 60 * s), AllowResult::declined());
    desk.decline(fp(0x60));
    EXPECT_EQ(desk.declined().size(), 16u);
    EXPECT_EQ(claim(2, A, t0 + 60 * s), std::nullopt);
}

TEST_F(AllowDeskTest, OneRequestHoldsTheDesk) {
    ASSERT_EQ(claim(1, A, t0), std::nullopt);
    EXPECT_EQ(claim(2, B, t0 + 1 * s), AllowResult::busy());
    // The same connection claiming again replaces its own prompt.
    EXPECT_EQ(desk.claim(1, A, "renamed", true, t0 + 2 * s), std::nullopt);
    EXPECT_EQ(desk.prompt()->label, "renamed");
    EXPECT_EQ(desk.prompt()->claimedAt, t0 + 2 * s);
    // Replacing a prompt is not free: the repeated claim counts towards the window as well.
    EXPECT_EQ(desk.claims().size(), 2u);

    // The checks come in order: availability, declined, busy, cool-down.
    desk.decline(B);
    // B is now both declined and facing a busy desk, yet unavailability is reported first. The
    // undeclined iPad below shows the busy answer once the earlier checks pass.
    EXPECT_EQ(claim(2, B, t0 + 3 * s, false), AllowResult::notListening());
    EXPECT_EQ(claim(2, B, t0 + 3 * s), AllowResult::declined());
    EXPECT_EQ(claim(2, fp(0xC), t0 + 3 * s), AllowResult::busy());
}

TEST_F(AllowDeskTest, ClosingTheDesk) {
    ASSERT_EQ(claim(7, A, t0), std::nullopt);
    // Closing hands back the token of the request it dropped; a second close has none to return.
    EXPECT_EQ(desk.setListening(false), 7u);
    EXPECT_FALSE(desk.listening());
    EXPECT_EQ(desk.prompt(), std::nullopt);
    EXPECT_EQ(desk.cooldownUntil(), 0u);  // no cool-down
    EXPECT_EQ(desk.setListening(false), std::nullopt);
    // A closed desk still takes a request while the gate says it is available (an open offer).
    EXPECT_EQ(claim(8, B, t0 + 1 * s, false), AllowResult::notListening());
    EXPECT_EQ(claim(8, B, t0 + 1 * s, true), std::nullopt);
}

TEST_F(AllowDeskTest, AnswersThatFitNoQuestion) {
    ASSERT_EQ(claim(1, A, t0), std::nullopt);
    EXPECT_EQ(desk.answer(A, true, t0 + 1 * s), std::nullopt);  // no code yet
    desk.setCode(1, code, t0 + 1 * s);
    EXPECT_EQ(desk.answer(B, true, t0 + 2 * s), std::nullopt);  // another iPad
    // A "no" from the wrong iPad must neither end A's prompt nor put B on the declined list.
    EXPECT_EQ(desk.answer(B, false, t0 + 2 * s), std::nullopt);
    EXPECT_TRUE(desk.pending(t0 + 2 * s));
    EXPECT_TRUE(desk.declined().empty());
    // A late answer is refused but leaves the prompt in place, which is why the same desk can then
    // be asked one nanosecond before the expiry and accept.
    EXPECT_EQ(desk.answer(A, true, t0 + 61 * s), std::nullopt);  // expired
    EXPECT_TRUE(desk.prompt());
    auto answered = desk.answer(A, true, t0 + 61 * s - 1);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->code, code);
    EXPECT_EQ(desk.prompt(), std::nullopt);
    EXPECT_EQ(desk.cooldownUntil(), 0u);  // a yes starts no cool-down
}

TEST_F(AllowDeskTest, WithdrawalCoolsDownOnlyBeforeTheCode) {
    ASSERT_EQ(claim(1, A, t0), std::nullopt);
    desk.withdraw(2, t0 + 1 * s);  // not the prompt's connection
    EXPECT_TRUE(desk.prompt());
    desk.withdraw(1, t0 + 1 * s);
    EXPECT_EQ(desk.prompt(), std::nullopt);
    // Withdrawn at 1 s without a code, so the 10 s cool-down runs to 11 s; the claim below is
    // taken exactly at that end.
    EXPECT_EQ(desk.cooldownUntil(), t0 + 11 * s);

    ASSERT_EQ(claim(3, A, t0 + 11 * s), std::nullopt);
    desk.setCode(3, code, t0 + 12 * s);
    desk.withdraw(3, t0 + 13 * s);
    EXPECT_EQ(desk.prompt(), std::nullopt);
    // The old end has already passed, so another iPad can claim at the very moment of this
    // withdrawal.
    EXPECT_EQ(desk.cooldownUntil(), t0 + 11 * s);  // unchanged
    EXPECT_EQ(claim(4, B, t0 + 13 * s), std::nullopt);
}
