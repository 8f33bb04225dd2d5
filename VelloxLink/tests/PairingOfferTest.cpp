/*
 * These tests cover the two ends of a pairing attempt: the offer, which holds a code and an
 * invitation for one Mac, and the ticket made from either of them. Both last 120 seconds and both
 * stop being usable after too many failures. Time is passed in as nanoseconds, so the tests step
 * to the exact edge of a limit without waiting.
 */
#include "VelloxLink/PairingOffer.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace vellox::link;
using namespace vellox::link::testing;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;
// The start is well above zero, so a deadline measured from zero instead of from the start would
// show.
constexpr uint64_t t0 = 5'000 * s;

const PeerFingerprint mac = filled(0xA0), otherMac = filled(0xA1);
const std::vector<uint8_t> qrSecret(32, 0x42);

PairingOffer offer() {
    return PairingOffer(mac, "Studio", 0x0123456, qrSecret, t0);
}

}  // namespace

TEST(PairingOffer, HoldsACodeAndAnInvitationForTheMac) {
    const PairingOffer o = offer();
    EXPECT_EQ(o.code, PairingCode(0x0123456, mac));
    EXPECT_TRUE(o.code.matches(mac));
    EXPECT_EQ(o.invitation, PairingInvitation(mac, qrSecret, "Studio"));
    EXPECT_EQ(o.expiresAt, t0 + 120 * s);
    EXPECT_EQ(o.failures, 0);
    EXPECT_EQ(o.lockedUntil, 0u);
    // Each method has its own secret: the code's four bytes or the QR's 32. A key for one method
    // therefore says nothing about the other.
    EXPECT_EQ(o.key(PairingMethod::code), PairingKey(PairingMethod::code, o.code.secretBytes()));
    EXPECT_EQ(o.key(PairingMethod::qr), PairingKey(PairingMethod::qr, qrSecret));

    try {
        PairingOffer(mac, "Studio", 1, std::vector<uint8_t>(16, 0), t0);
        FAIL();
    } catch (const LinkWireError& error) {
        EXPECT_EQ(error, LinkWireError::wrongLength(32, 16));
    }
}

TEST(PairingOffer, AvailabilityOverItsLife) {
    PairingOffer o = offer();
    EXPECT_EQ(o.availability(t0), PairingAvailability::open());
    EXPECT_EQ(o.availability(t0 + 120 * s - ms), PairingAvailability::open());
    // The end is exclusive: one nanosecond before it the offer is alive, and at the very instant
    // it has expired.
    EXPECT_FALSE(o.isExpired(t0 + 120 * s - 1));
    EXPECT_TRUE(o.isExpired(t0 + 120 * s));
    EXPECT_EQ(o.availability(t0 + 120 * s), PairingAvailability::noOffer());

    o.failures = 1;
    // The lock ends at t0 + 11 s. The state carries the time left, so 250 ms into the last second
    // it is 750 ms, and at the end the offer is open again.
    o.lockedUntil = t0 + 10 * s + 1 * s;
    EXPECT_EQ(o.availability(t0 + 10 * s), PairingAvailability::lockedOut(1 * s));
    EXPECT_EQ(o.availability(t0 + 10 * s + 250 * ms), PairingAvailability::lockedOut(750 * ms));
    EXPECT_EQ(o.availability(t0 + 11 * s), PairingAvailability::open());

    // The lock set above is still running at this time, so this shows that five failures are
    // looked at before the lock.
    o.failures = 5;  // spent, lock or not
    EXPECT_EQ(o.availability(t0 + 10 * s), PairingAvailability::noOffer());
}

TEST(PairingOffer, AttemptsLeftNeverGoesNegative) {
    PairingOffer o = offer();
    // The count is 5 minus the failures and stops at zero from the fifth on.
    const int expected[] = {5, 4, 3, 2, 1, 0, 0, 0};
    for (int failures = 0; failures < 8; ++failures) {
        o.failures = failures;
        EXPECT_EQ(o.attemptsLeft(), expected[failures]);
    }
}

TEST(PairingTicket, MatchesOnlyItsMac) {
    // With an invitation the name comes from the invitation, and the one passed beside it is not
    // used.
    PairingTicket qr(PairingInvitation(mac, qrSecret, "Studio"), "ignored", t0);
    EXPECT_TRUE(qr.isQR());
    EXPECT_EQ(qr.macName, "Studio");
    EXPECT_EQ(qr.method(), PairingMethod::qr);
    EXPECT_TRUE(qr.matches(mac));
    EXPECT_FALSE(qr.matches(otherMac));
    EXPECT_EQ(qr.key(), PairingKey(PairingMethod::qr, qrSecret));

    PairingCode code(0x0123456, mac);
    // The control character is dropped and the space after it stays.
    PairingTicket typed(code, "Studio\x07 Mac", t0);
    EXPECT_FALSE(typed.isQR());
    EXPECT_EQ(typed.macName, "Studio Mac");
    EXPECT_TRUE(typed.matches(mac));
    EXPECT_FALSE(typed.matches(otherMac));
    EXPECT_EQ(typed.key(), PairingKey(PairingMethod::code, code.secretBytes()));
    // Keys on both sides agree.
    EXPECT_EQ(typed.key(), offer().key(PairingMethod::code));
    EXPECT_EQ(qr.key(), offer().key(PairingMethod::qr));
}

TEST(PairingTicket, UsableUntilExpiryOrThreeMismatches) {
    PairingTicket ticket(PairingCode(7, mac), "Mac", t0);
    EXPECT_EQ(ticket.expiresAt, t0 + 120 * s);
    EXPECT_TRUE(ticket.isUsable(t0 + 120 * s - 1));
    EXPECT_FALSE(ticket.isUsable(t0 + 120 * s));
    ticket.mismatches = 2;
    EXPECT_TRUE(ticket.isUsable(t0));
    // Two mismatches are still allowed; the third ends the ticket although its time has not run
    // out.
    ticket.mismatches = 3;
    EXPECT_FALSE(ticket.isUsable(t0));
}

TEST(PairingOffer, WholeSecondsRoundUpAndCap) {
    struct Case {
        uint64_t nanos;
        uint8_t seconds;
    };
    // Any started second counts, so a wait of 1 ns is given as 1 and not as 0. The last row guards
    // the arithmetic: rounding up by adding s - 1 first would wrap around at UINT64_MAX and give 0
    // instead of 255.
    const Case cases[] = {{0, 0},         {1, 1},         {s, 1},
                          {s + 1, 2},     {8 * s, 8},     {254 * s + 1, 255},
                          {255 * s, 255}, {500 * s, 255}, {UINT64_MAX, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(wholeSecondsCapped(c.nanos), c.seconds) << c.nanos;
}
