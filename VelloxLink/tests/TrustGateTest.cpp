/*
 * Runs TrustGate through its decisions on which devices are trusted, may stay to pair, or are
 * turned away. On the Mac side a pairing offer or the allow desk opens the gate; on the iPad side
 * a ticket or an allow intent does. A successful proof, confirmation, answer or wired pin then
 * puts a record in the TrustBook, and later calls to decide find it there. Time is passed into
 * each call that depends on it, so expiry and lockout are tested without waiting, and the fixed
 * keys and secrets make proofs repeatable.
 */
#include "VelloxLink/TrustGate.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

using namespace vellox::link;

namespace {

// Times are counted in nanoseconds, so one millisecond is a million units.
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;
constexpr uint64_t t0 = 1'000 * s;

// All 32 bytes are the same, so two fingerprints differ whenever their byte does.
PeerFingerprint fp(uint8_t byte) {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(byte);
    return PeerFingerprint(bytes);
}

const PeerFingerprint mac = fp(0xAC), iPad = fp(0x1A), other = fp(0x2B);
const std::vector<uint8_t> qrSecret(32, 0x42);
constexpr uint32_t codeSecret = 0x0BADC0D;

// Offers differ only in their opening time; with the same Mac and secrets, a proof made by the
// helper below fits each of them. The tests show that an offer lives for 120 seconds.
PairingOffer offerAt(uint64_t now) {
    return PairingOffer(mac, "Studio", codeSecret, qrSecret, now);
}

// Both sides must compute over the same transcript. Method and device fingerprint can be varied,
// so a test can make a proof that belongs to another exchange; the other inputs stay fixed.
PairingTranscript transcript(PairingMethod method, const PeerFingerprint& who = iPad) {
    return PairingTranscript(2, method, mac, who, std::vector<uint8_t>(32, 1),
                             std::vector<uint8_t>(32, 2), std::vector<uint8_t>(32, 3));
}

// The proof the iPad computes from what the user typed or scanned.
std::vector<uint8_t> proof(PairingMethod method, const PeerFingerprint& who = iPad) {
    // The two methods use different secrets: the scanned one directly, or the bytes derived from
    // the code and the Mac's fingerprint. Hence a proof for one does not fit the other.
    const PairingKey key = method == PairingMethod::qr
                               ? PairingKey(method, qrSecret)
                               : PairingKey(method, PairingCode(codeSecret, mac).secretBytes());
    return key.proof(transcript(method, who));
}

// The fingerprints start at 0x80, away from iPad and other, so those two are newcomers to a full
// book. Some tests use fp(0x80) as a device it already holds.
TrustBook fullBook() {
    TrustBook book;
    for (uint8_t i = 0; i < TrustBook::capacity; ++i) {
        book.insert(TrustRecord(fp(0x80 + i), TrustOrigin::code, "iPad " + std::to_string(i)));
    }
    return book;
}

TrustDecision rejected(TrustRejection rejection) {
    return TrustDecision::rejected(rejection);
}

// A Mac gate with an offer opened at t0.
class MacGate : public ::testing::Test {
protected:
    MacGate() { gate.openPairingOffer(offerAt(t0)); }

    // 32 zero bytes have the proper length, so it is the content of the proof that fails.
    PairingVerdict wrongProof(uint64_t now) {
        return gate.checkPairingProof(iPad, "iPad", PairingMethod::code,
                                      transcript(PairingMethod::code), std::vector<uint8_t>(32, 0),
                                      now);
    }

    TrustGate gate;
};

}  // namespace

// With no book entry, offer or listening desk there is nothing to match, so neither a label nor a
// correct proof helps.
TEST(TrustGate, EmptyGateRejectsEveryone) {
    TrustGate gate;
    EXPECT_EQ(gate.decide(iPad, std::nullopt, t0), rejected(TrustRejection::unknownPeer()));
    EXPECT_EQ(gate.decide(iPad, "Anna's iPad", t0), rejected(TrustRejection::unknownPeer()));
    EXPECT_FALSE(gate.mayPair(iPad, t0));
    EXPECT_EQ(gate.pairingAvailability(t0), PairingAvailability::noOffer());
    EXPECT_EQ(gate.checkPairingProof(iPad, "iPad", PairingMethod::code,
                                     transcript(PairingMethod::code), proof(PairingMethod::code),
                                     t0),
              PairingVerdict::refused(PairResult::noOffer()));
}

TEST_F(MacGate, TrustedDevicesAndTheirLabels) {
    const TrustRecord anna(iPad, TrustOrigin::wired, "Anna's iPad");
    // The second record has its confirmation flag set, so the book holds it but record() does not
    // return it.
    gate.setBook(TrustBook({anna, TrustRecord(other, TrustOrigin::code, "Old iPad", true)}));
    gate.setAllowListening(true);

    // A trusted key is trusted whatever it calls itself, offer or not.
    EXPECT_EQ(gate.decide(iPad, "Someone else", t0), TrustDecision::trusted(anna));
    EXPECT_EQ(gate.decide(iPad, std::nullopt, t0), TrustDecision::trusted(anna));
    EXPECT_EQ(gate.record(iPad), anna);

    // A new key under a trusted name is refused even while pairing is open; the label is compared
    // cleaned. Without a label the same key may pair.
    const PeerFingerprint newKey = fp(0x3C);
    // The rejection names the fingerprint that holds the name in the book, not the one that just
    // asked.
    const auto changed = rejected(TrustRejection::identityChanged(iPad));
    EXPECT_EQ(gate.decide(newKey, "Anna's iPad", t0), changed);
    EXPECT_EQ(gate.decide(newKey, "Anna's iPad\n", t0), changed);
    EXPECT_EQ(gate.decide(newKey, std::nullopt, t0), TrustDecision::pairing(newKey));

    // A record that needs confirmation is not trusted: its own key under its own name is an
    // identity change naming itself, and without a label it is like any unknown device.
    EXPECT_EQ(gate.record(other), std::nullopt);
    EXPECT_EQ(gate.decide(other, "Old iPad", t0), rejected(TrustRejection::identityChanged(other)));
    EXPECT_EQ(gate.decide(other, std::nullopt, t0), TrustDecision::pairing(other));
    gate.closePairingOffer();
    // The offer and the listening desk each let an unknown device stay, so both must be closed
    // before it is turned away.
    gate.setAllowListening(false);
    EXPECT_EQ(gate.decide(other, std::nullopt, t0), rejected(TrustRejection::unknownPeer()));
}

TEST_F(MacGate, WhatLetsAnUnknownDeviceStay) {
    EXPECT_EQ(gate.decide(iPad, "iPad", t0), TrustDecision::pairing(iPad));
    EXPECT_TRUE(gate.mayPair(iPad, t0));

    // An expired offer, or one with five failures, opens nothing.
    EXPECT_EQ(gate.decide(iPad, "iPad", t0 + 120 * s), rejected(TrustRejection::unknownPeer()));
    EXPECT_FALSE(gate.mayPair(iPad, t0 + 120 * s));
    // The end of the lifetime is exclusive: one nanosecond before 120 seconds the offer still
    // counts, at 120 seconds it does not.
    EXPECT_TRUE(gate.mayPair(iPad, t0 + 120 * s - 1));
    PairingOffer spent = offerAt(t0);
    // Five failures are the limit, so this offer is spent before anyone has tried it.
    spent.failures = 5;
    gate.openPairingOffer(spent);
    EXPECT_EQ(gate.decide(iPad, "iPad", t0), rejected(TrustRejection::unknownPeer()));
    EXPECT_FALSE(gate.mayPair(iPad, t0));

    // A listening allow desk.
    gate.setAllowListening(true);
    // Unlike the allow intent further down, the desk lets a device stay without a label.
    EXPECT_EQ(gate.decide(iPad, std::nullopt, t0), TrustDecision::pairing(iPad));
    EXPECT_TRUE(gate.mayPair(iPad, t0));
    gate.setAllowListening(false);

    // An allow intent (iPad side) lets a Mac stay only when it presents a label.
    gate.openAllowIntent(t0 + 180 * s);
    EXPECT_EQ(gate.decide(mac, "Studio", t0), TrustDecision::pairing(mac));
    EXPECT_EQ(gate.decide(mac, std::nullopt, t0), rejected(TrustRejection::unknownPeer()));
    // mayPair is given no label, so it answers yes even though decide refuses the same Mac when
    // the label is missing.
    EXPECT_TRUE(gate.mayPair(mac, t0));
    EXPECT_EQ(gate.decide(mac, "Studio", t0 + 180 * s), rejected(TrustRejection::unknownPeer()));
    EXPECT_FALSE(gate.mayPair(mac, t0 + 180 * s));
}

// Each wrong proof doubles the lock: 1, 2, 4, then 8 seconds. The attempts come at t, t + 1, t +
// 3, t + 7 and t + 15 seconds, exactly as each lock ends, and the fifth removes the offer. The
// number in wrongCode is how many attempts remain.
TEST_F(MacGate, WrongProofsLockOutThenSpendTheOffer) {
    const uint64_t t = t0 + 10 * s;
    EXPECT_EQ(wrongProof(t), PairingVerdict::refused(PairResult::wrongCode(4)));
    EXPECT_EQ(gate.pairingAvailability(t), PairingAvailability::lockedOut(1 * s));
    // The lock is already over at its end time, so an attempt at exactly that moment is judged
    // again.
    EXPECT_EQ(gate.pairingAvailability(t + 1 * s), PairingAvailability::open());

    // Even a correct proof is not looked at while locked, and nothing is counted.
    EXPECT_EQ(gate.checkPairingProof(iPad, "iPad", PairingMethod::code,
                                     transcript(PairingMethod::code), proof(PairingMethod::code),
                                     t + 500 * ms),
              PairingVerdict::refused(PairResult::lockedOut(1)));
    // Still one failure: the attempt during the lock did not count.
    EXPECT_EQ(gate.offer()->failures, 1);

    EXPECT_EQ(wrongProof(t + 1 * s), PairingVerdict::refused(PairResult::wrongCode(3)));
    EXPECT_EQ(gate.offer()->lockedUntil, t + 3 * s);
    EXPECT_EQ(wrongProof(t + 3 * s), PairingVerdict::refused(PairResult::wrongCode(2)));
    EXPECT_EQ(gate.offer()->lockedUntil, t + 7 * s);
    EXPECT_EQ(wrongProof(t + 7 * s), PairingVerdict::refused(PairResult::wrongCode(1)));
    EXPECT_EQ(gate.offer()->lockedUntil, t + 15 * s);
    // The answer to the device is in whole seconds, rounded up: 7.5 seconds left become 8, as the
    // half second above became 1. The availability on the Mac keeps the exact time.
    EXPECT_EQ(wrongProof(t + 7'500 * ms), PairingVerdict::refused(PairResult::lockedOut(8)));
    EXPECT_EQ(gate.pairingAvailability(t + 7'500 * ms), PairingAvailability::lockedOut(7'500 * ms));

    EXPECT_EQ(wrongProof(t + 15 * s), PairingVerdict::refused(PairResult::wrongCode(0)));
    EXPECT_EQ(gate.offer(), std::nullopt);
    EXPECT_EQ(gate.pairingAvailability(t + 15 * s), PairingAvailability::noOffer());
    // This is 110 seconds after t0, before the offer would have expired, so it is gone because it
    // was spent.
    EXPECT_EQ(wrongProof(t + 100 * s), PairingVerdict::refused(PairResult::noOffer()));
}

// The four attempts come at 0, 1, 3 and 7 seconds, when the previous lock has just ended. Any
// earlier and the gate would answer lockedOut without looking at the proof.
TEST_F(MacGate, ProofsOfTheWrongLengthCountAsWrong) {
    auto right = proof(PairingMethod::code);
    auto shorter = right;
    shorter.pop_back();
    auto longer = right;
    longer.push_back(0);
    EXPECT_EQ(gate.checkPairingProof(iPad, "iPad", PairingMethod::code,
                                     transcript(PairingMethod::code), shorter, t0),
              PairingVerdict::refused(PairResult::wrongCode(4)));
    EXPECT_EQ(gate.checkPairingProof(iPad, "iPad", PairingMethod::code,
                                     transcript(PairingMethod::code), longer, t0 + 1 * s),
              PairingVerdict::refused(PairResult::wrongCode(3)));
    // A code proof does not pass as a QR proof, nor one for another transcript.
    EXPECT_EQ(gate.checkPairingProof(iPad, "iPad", PairingMethod::qr, transcript(PairingMethod::qr),
                                     proof(PairingMethod::code), t0 + 3 * s),
              PairingVerdict::refused(PairResult::wrongCode(2)));
    // The transcript names the other device while the proof was made over the iPad's, so a proof
    // cannot be carried over to another fingerprint.
    EXPECT_EQ(gate.checkPairingProof(other, "iPad", PairingMethod::code,
                                     transcript(PairingMethod::code, other),
                                     proof(PairingMethod::code), t0 + 7 * s),
              PairingVerdict::refused(PairResult::wrongCode(1)));
}

TEST(TrustGate, ACorrectProofTrustsTheIPadAndEndsTheOffer) {
    for (PairingMethod method : {PairingMethod::code, PairingMethod::qr}) {
        TrustGate gate;
        // A copy is kept because the gate drops its own offer on success, and the key is still
        // needed to check the confirmation.
        const PairingOffer offer = offerAt(t0);
        gate.openPairingOffer(offer);
        const auto t = transcript(method);
        const auto verdict =
            gate.checkPairingProof(iPad, "Anna's\niPad", method, t, proof(method), t0 + 1 * s);
        ASSERT_TRUE(verdict.isAccepted());
        // The origin records how the device was paired, and the line break is stripped from the
        // label without a space taking its place.
        const TrustRecord expected(
            iPad, method == PairingMethod::qr ? TrustOrigin::qr : TrustOrigin::code, "Anna'siPad");
        EXPECT_EQ(verdict.record(), expected);
        EXPECT_EQ(gate.record(iPad), expected);
        // The gate's answer carries a confirmation made with the same key over the same
        // transcript. The iPad checks it to know that the Mac holds the secret too.
        EXPECT_TRUE(offer.key(method).verifyConfirmation(verdict.result().confirmation(), t));
        EXPECT_EQ(verdict.result().code(), PairResult::Code::accepted);

        // One offer pairs one iPad.
        EXPECT_EQ(gate.offer(), std::nullopt);
        // This proof is correct for the second device, so the refusal comes from the missing offer
        // alone.
        EXPECT_EQ(gate.checkPairingProof(other, "iPad", method, transcript(method, other),
                                         proof(method, other), t0 + 2 * s),
                  PairingVerdict::refused(PairResult::noOffer()));
    }
}

TEST_F(MacGate, AFullBookKeepsTheOfferOpen) {
    gate.setBook(fullBook());
    // One failure beforehand gives the offer a count and a lock time, so the checks below can show
    // that a full book changes neither.
    ASSERT_EQ(wrongProof(t0), PairingVerdict::refused(PairResult::wrongCode(4)));
    EXPECT_EQ(gate.checkPairingProof(iPad, "iPad", PairingMethod::qr, transcript(PairingMethod::qr),
                                     proof(PairingMethod::qr), t0 + 1 * s),
              PairingVerdict::refused(PairResult::bookFull()));
    ASSERT_TRUE(gate.offer());
    // A correct proof that finds no room costs no attempt and sets no new lock.
    EXPECT_EQ(gate.offer()->failures, 1);
    EXPECT_EQ(gate.offer()->lockedUntil, t0 + 1 * s);
    EXPECT_EQ(gate.book(), fullBook());
}

TEST_F(MacGate, AnAlreadyTrustedIPadKeepsItsRecord) {
    const TrustRecord wired(iPad, TrustOrigin::wired, "Cable iPad");
    gate.setBook(TrustBook({wired}));
    const auto verdict =
        gate.checkPairingProof(iPad, "New name", PairingMethod::code,
                               transcript(PairingMethod::code), proof(PairingMethod::code), t0);
    // The accepted verdict returns the record from the book, with its old origin and label, and
    // not one built from the new name.
    EXPECT_EQ(verdict.record(), wired);
    EXPECT_EQ(gate.book().records(), std::vector<TrustRecord>{wired});
    // The offer is used up even though the book did not change.
    EXPECT_EQ(gate.offer(), std::nullopt);
}

TEST_F(MacGate, ExpiredOrSpentOffersAreDropped) {
    EXPECT_TRUE(gate.liveOffer(t0 + 120 * s - 1));
    // The proof is correct, so only its age speaks against the offer. The check also removes the
    // dead offer, as liveOffer does below.
    EXPECT_EQ(gate.checkPairingProof(iPad, "iPad", PairingMethod::code,
                                     transcript(PairingMethod::code), proof(PairingMethod::code),
                                     t0 + 120 * s),
              PairingVerdict::refused(PairResult::noOffer()));
    EXPECT_EQ(gate.offer(), std::nullopt);

    gate.openPairingOffer(offerAt(t0));
    EXPECT_EQ(gate.liveOffer(t0 + 120 * s), std::nullopt);
    EXPECT_EQ(gate.offer(), std::nullopt);

    PairingOffer spent = offerAt(t0);
    spent.failures = 5;
    gate.openPairingOffer(spent);
    // Availability already reports no offer for a spent one; the call to liveOffer after it clears
    // the offer away.
    EXPECT_EQ(gate.pairingAvailability(t0), PairingAvailability::noOffer());
    EXPECT_EQ(gate.liveOffer(t0), std::nullopt);
    EXPECT_EQ(gate.offer(), std::nullopt);
}

// The iPad's side: a ticket from what the user typed, checked against each Mac it reaches.
TEST(TrustGate, TicketMismatchesAreCountedAndEndTheTicket) {
    TrustGate gate;
    gate.storeTicket(PairingTicket(PairingCode(codeSecret, mac), "Studio", t0));
    EXPECT_EQ(gate.decide(mac, "Studio", t0), TrustDecision::pairing(mac));
    EXPECT_TRUE(gate.mayPair(mac, t0));
    // Asking mayPair about a Mac that does not fit is free: the mismatch count is still 0 further
    // down. It is decide that counts.
    EXPECT_FALSE(gate.mayPair(fp(0x01), t0));

    // A trusted Mac is trusted even when it does not fit the ticket, and costs nothing.
    const TrustRecord known(fp(0x01), TrustOrigin::qr, "Office");
    gate.setBook(TrustBook({known}));
    // The book is consulted before the ticket, so this Mac does not count as a mismatch.
    EXPECT_EQ(gate.decide(fp(0x01), "Office", t0), TrustDecision::trusted(known));
    EXPECT_EQ(gate.ticket()->mismatches, 0);

    EXPECT_EQ(gate.decide(fp(0x02), "A", t0), rejected(TrustRejection::codeMismatch()));
    EXPECT_EQ(gate.decide(fp(0x03), "B", t0), rejected(TrustRejection::codeMismatch()));
    EXPECT_EQ(gate.ticket()->mismatches, 2);
    // Opened before the third mismatch to show which rule comes first: a labelled Mac would
    // satisfy the intent, but while the ticket lives its mismatch decides.
    gate.openAllowIntent(t0 + 180 * s);
    EXPECT_EQ(gate.decide(fp(0x04), "C", t0), rejected(TrustRejection::codeMismatch()));
    // The third mismatch removes the ticket.
    EXPECT_EQ(gate.ticket(), std::nullopt);
    // Once the ticket is gone, the rules for unknown Macs apply.
    EXPECT_EQ(gate.decide(fp(0x05), std::nullopt, t0), rejected(TrustRejection::unknownPeer()));
    // Now the intent decides: the same Mac may stay with a label and is refused without one.
    EXPECT_EQ(gate.decide(fp(0x05), "D", t0), TrustDecision::pairing(fp(0x05)));
    EXPECT_EQ(gate.decide(mac, std::nullopt, t0), rejected(TrustRejection::unknownPeer()));

    // An expired ticket is ignored and left in place.
    gate.storeTicket(PairingTicket(PairingCode(codeSecret, mac), "Studio", t0));
    // The intent is still open at 120 seconds, so the label is left out to keep it from letting
    // this Mac in. The answer is unknownPeer and not codeMismatch, because an expired ticket is
    // not compared.
    EXPECT_EQ(gate.decide(fp(0x06), std::nullopt, t0 + 120 * s),
              rejected(TrustRejection::unknownPeer()));
    EXPECT_EQ(gate.ticket()->mismatches, 0);
    // The Mac is the right one, yet an expired ticket gives no proof.
    EXPECT_EQ(gate.ticketProof(transcript(PairingMethod::code), mac, t0 + 120 * s), std::nullopt);
}

// Plays both sides with one gate each. The Mac's offer becomes text, the iPad parses it into a
// ticket, the ticket yields a proof, the Mac accepts it and answers with a confirmation, and the
// iPad completes the pairing with that.
TEST(TrustGate, PairingEndToEnd) {
    for (PairingMethod method : {PairingMethod::code, PairingMethod::qr}) {
        TrustGate onMac;
        const PairingOffer offer = offerAt(t0);
        onMac.openPairingOffer(offer);
        TrustGate onIPad;
        // The ticket is built from the offer's own text, QR or typed code, so formatting and
        // parsing are part of the path. The QR ticket is given an empty name, yet the finished
        // record is still called Studio.
        if (method == PairingMethod::qr) {
            onIPad.storeTicket(
                PairingTicket(PairingInvitation::parse(offer.invitation.qrText()), "", t0));
        } else {
            onIPad.storeTicket(PairingTicket(PairingCode::parse(offer.code.text()), "Studio", t0));
        }
        ASSERT_EQ(onIPad.decide(mac, "Studio", t0), TrustDecision::pairing(mac));
        ASSERT_EQ(onMac.decide(iPad, "Anna's iPad", t0), TrustDecision::pairing(iPad));

        const auto t = transcript(method);
        EXPECT_EQ(onIPad.ticketProof(t, other, t0), std::nullopt);  // not the ticket's Mac
        auto ticketProof = onIPad.ticketProof(t, mac, t0);
        ASSERT_TRUE(ticketProof);
        auto verdict = onMac.checkPairingProof(iPad, "Anna's iPad", method, t, *ticketProof, t0);
        ASSERT_TRUE(verdict.isAccepted());

        const auto& confirmation = verdict.result().confirmation();
        // The confirmation is good, but the ticket belongs to another Mac, so nothing is completed
        // and the ticket stays.
        EXPECT_EQ(onIPad.completePairing(other, t, confirmation, t0),
                  PairingCompletion::noTicket());
        // One flipped bit in a copy is enough to fail, and the untouched original is used for the
        // real completion.
        auto bad = confirmation;
        bad[0] ^= 1;
        EXPECT_EQ(onIPad.completePairing(mac, t, bad, t0), PairingCompletion::badConfirmation());
        EXPECT_TRUE(onIPad.ticket());  // a bad confirmation keeps the ticket
        const TrustRecord macRecord(
            mac, method == PairingMethod::qr ? TrustOrigin::qr : TrustOrigin::code, "Studio");
        EXPECT_EQ(onIPad.completePairing(mac, t, confirmation, t0),
                  PairingCompletion::paired(macRecord));
        EXPECT_EQ(onIPad.ticket(), std::nullopt);
        // No label is needed any more: the Mac is now found in the book by its key.
        EXPECT_EQ(onIPad.decide(mac, std::nullopt, t0), TrustDecision::trusted(macRecord));
        // The ticket was used up, so the same confirmation cannot complete a second pairing.
        EXPECT_EQ(onIPad.completePairing(mac, t, confirmation, t0), PairingCompletion::noTicket());
    }
}

// The confirmation is valid, so the missing room is the one obstacle. Keeping the ticket means the
// pairing can still be completed once a record has been removed.
TEST(TrustGate, CompletingIntoAFullBookKeepsTheTicket) {
    TrustGate gate(fullBook());
    gate.storeTicket(PairingTicket(PairingCode(codeSecret, mac), "Studio", t0));
    const auto t = transcript(PairingMethod::code);
    // Stands in for the Mac's answer: both sides derive the same key, so the ticket's key can make
    // the confirmation as well.
    const auto confirmation = gate.ticket()->key().confirmation(t);
    EXPECT_EQ(gate.completePairing(mac, t, confirmation, t0), PairingCompletion::bookFull());
    EXPECT_TRUE(gate.ticket());
    EXPECT_EQ(gate.book(), fullBook());
}

// A claim goes through three steps: claimAllow takes the desk and returns nothing, setAllowCode
// makes the question visible, and answerAllow settles it. The number is the token of the request
// and comes back in the decision, so the caller knows which request was answered.
TEST(TrustGate, AllowClaimsAndAnswers) {
    TrustGate gate;
    EXPECT_EQ(gate.claimAllow(1, iPad, "iPad", t0), AllowResult::notListening());
    // An open offer makes the desk available even when it does not listen.
    gate.openPairingOffer(offerAt(t0));
    EXPECT_EQ(gate.claimAllow(1, iPad, "Anna's iPad", t0), std::nullopt);
    // Withdrawing the request and closing the offer leave a desk that does not listen, so the next
    // claim is refused.
    gate.withdrawAllow(1, t0);
    gate.closePairingOffer();
    EXPECT_EQ(gate.claimAllow(1, iPad, "Anna's iPad", t0 + 20 * s), AllowResult::notListening());

    gate.setAllowListening(true);
    ASSERT_EQ(gate.claimAllow(2, iPad, "Anna's iPad", t0 + 20 * s), std::nullopt);
    // The request is taken, but there is no prompt to show until its code is set.
    EXPECT_EQ(gate.pendingAllowPrompt(t0 + 20 * s), std::nullopt);
    // An answer before the code, or for another iPad, fits no question and changes nothing.
    EXPECT_EQ(gate.answerAllow(iPad, true, t0 + 21 * s), AllowDecision::noQuestion());
    ASSERT_TRUE(gate.setAllowCode(2, AllowCode(0xABCD1234), t0 + 21 * s));
    EXPECT_EQ(gate.answerAllow(other, true, t0 + 22 * s), AllowDecision::noQuestion());
    ASSERT_TRUE(gate.pendingAllowPrompt(t0 + 22 * s));

    const TrustRecord allowed(iPad, TrustOrigin::allow, "Anna's iPad");
    // Allowing writes the record to the book with the origin allow and the label from the claim,
    // and ends the prompt.
    EXPECT_EQ(gate.answerAllow(iPad, true, t0 + 22 * s), AllowDecision::allowed(2, allowed));
    EXPECT_EQ(gate.record(iPad), allowed);
    EXPECT_EQ(gate.pendingAllowPrompt(t0 + 22 * s), std::nullopt);

    // A no refuses the request and turns the iPad away from then on.
    ASSERT_EQ(gate.claimAllow(3, other, "Other", t0 + 30 * s), std::nullopt);
    gate.setAllowCode(3, AllowCode(1), t0 + 30 * s);
    EXPECT_EQ(gate.answerAllow(other, false, t0 + 31 * s),
              AllowDecision::refused(3, AllowResult::declined()));
    EXPECT_EQ(gate.record(other), std::nullopt);
    // The refusal outlasts the prompt: 29 seconds after the answer the same device is declined at
    // once, without a new question.
    EXPECT_EQ(gate.claimAllow(4, other, "Other", t0 + 60 * s), AllowResult::declined());

    // Expiry goes through the desk.
    ASSERT_EQ(gate.claimAllow(5, fp(0x55), "Late", t0 + 60 * s), std::nullopt);
    // No code was set for this request, so a claim can expire before it becomes a visible prompt.
    // The token of the expired request is returned.
    EXPECT_EQ(gate.expireAllowPrompt(t0 + 65 * s), 5u);
}

// Names need not be unique: a new key that asks under the name of a trusted device, or of one
// still waiting for confirmation, is asked about like any other, and allowing it keeps both.
TEST(TrustGate, AllowRequestsUnderAnotherDevicesNameAreAskedAbout) {
    // One name belongs to a trusted record and the other to one awaiting confirmation; the
    // newcomer asks under each in turn.
    TrustGate gate(TrustBook({TrustRecord(iPad, TrustOrigin::code, "Anna's iPad"),
                              TrustRecord(other, TrustOrigin::wired, "Studio iPad", true)}));
    gate.setAllowListening(true);
    const PeerFingerprint newcomer = fp(0x77);
    ASSERT_EQ(gate.claimAllow(1, newcomer, "Studio iPad", t0), std::nullopt);
    // Frees the desk, so the same device can ask again under the second name.
    gate.withdrawAllow(1, t0);
    ASSERT_EQ(gate.claimAllow(2, newcomer, "Anna's iPad", t0 + 11 * s), std::nullopt);
    ASSERT_TRUE(gate.setAllowCode(2, AllowCode{1}, t0 + 11 * s));
    const auto decision = gate.answerAllow(newcomer, true, t0 + 12 * s);
    ASSERT_EQ(decision.kind(), AllowDecision::Kind::allowed);
    // Two old records plus the newcomer: records are told apart by fingerprint, so an equal label
    // replaces nothing.
    EXPECT_EQ(gate.book().records().size(), 3u);
    EXPECT_EQ(gate.record(iPad)->label, "Anna's iPad");
    EXPECT_EQ(gate.record(newcomer)->label, "Anna's iPad");
}

TEST(TrustGate, AllowWithAFullBook) {
    TrustGate gate(fullBook());
    gate.setAllowListening(true);
    // Room is checked when the request arrives, so the user is not asked a question whose yes
    // could not be carried out.
    EXPECT_EQ(gate.claimAllow(1, iPad, "iPad", t0), AllowResult::bookFull());
    EXPECT_EQ(gate.allowDesk().prompt(), std::nullopt);
    // A device already in the book still has room.
    EXPECT_EQ(gate.claimAllow(1, fp(0x80), "iPad 0", t0), std::nullopt);
    gate.setAllowCode(1, AllowCode(1), t0);
    EXPECT_EQ(gate.answerAllow(fp(0x80), true, t0),
              AllowDecision::allowed(1, *gate.record(fp(0x80))));
    EXPECT_EQ(gate.record(fp(0x80))->origin, TrustOrigin::code);  // the old record stays

    // The book filled up while the user looked at the prompt.
    TrustGate later;
    later.setAllowListening(true);
    ASSERT_EQ(later.claimAllow(2, iPad, "iPad", t0), std::nullopt);
    later.setAllowCode(2, AllowCode(1), t0);
    later.setBook(fullBook());
    // Room is checked again at the answer, because the book may have changed since the claim. A
    // yes then ends as bookFull, and the book is left alone.
    EXPECT_EQ(later.answerAllow(iPad, true, t0),
              AllowDecision::refused(2, AllowResult::bookFull()));
    EXPECT_EQ(later.book(), fullBook());
}

TEST(TrustGate, AllowConfirmationOnTheIPad) {
    const AllowTranscript t(7, mac, iPad, std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2),
                            std::vector<uint8_t>(32, 3), "Anna's iPad");
    // The value the Mac would send after its user said yes, computed over the same transcript that
    // the iPad checks it against.
    const auto acceptance = t.macAcceptance();
    TrustGate gate;
    // The acceptance is genuine, but without an open intent the iPad did not ask for it, so it is
    // not used.
    EXPECT_EQ(gate.checkAllowConfirmation(mac, "Studio", t, acceptance, t0),
              PairingCompletion::noTicket());
    gate.openAllowIntent(t0 + 180 * s);
    // The deadline is exclusive here too: at exactly 180 seconds the intent has ended.
    EXPECT_EQ(gate.checkAllowConfirmation(mac, "Studio", t, acceptance, t0 + 180 * s),
              PairingCompletion::noTicket());
    EXPECT_EQ(gate.checkAllowConfirmation(mac, "Studio", t, std::vector<uint8_t>(32, 0), t0),
              PairingCompletion::badConfirmation());
    // A wrong confirmation, like a full book below, leaves the intent open for another try.
    EXPECT_TRUE(gate.allowIntent());

    TrustGate full(fullBook());
    full.openAllowIntent(t0 + 180 * s);
    EXPECT_EQ(full.checkAllowConfirmation(mac, "Studio", t, acceptance, t0),
              PairingCompletion::bookFull());
    EXPECT_TRUE(full.allowIntent());

    const TrustRecord macRecord(mac, TrustOrigin::allow, "Studio");
    // The control character is removed from the label, and success closes the intent.
    EXPECT_EQ(gate.checkAllowConfirmation(mac, "Studio\x01", t, acceptance, t0),
              PairingCompletion::paired(macRecord));
    EXPECT_EQ(gate.allowIntent(), std::nullopt);
    EXPECT_EQ(gate.record(mac), macRecord);

    // A Mac already trusted keeps its record.
    const TrustRecord paired(mac, TrustOrigin::qr, "Studio Mac");
    TrustGate known(TrustBook({paired}));
    known.openAllowIntent(t0 + 180 * s);
    // The result reports the stored record, so origin qr and the name Studio Mac win over what
    // this exchange would have written.
    EXPECT_EQ(known.checkAllowConfirmation(mac, "Studio", t, acceptance, t0),
              PairingCompletion::paired(paired));
}

// Pinning needs no code or question. The order of the answers matters: a key already trusted is
// reported before names or room are looked at, as the first and the last case show.
TEST(TrustGate, WiredPins) {
    const TrustRecord anna(iPad, TrustOrigin::code, "Anna's iPad");
    TrustGate gate(TrustBook({anna}));
    EXPECT_EQ(gate.pinWired(iPad, "Anything", true), WiredPin::alreadyTrusted());

    // The name check is asked for only by some callers; the cable path pins without it.
    const PeerFingerprint newKey = fp(0x3C);
    // The name is compared after cleaning, so a leading tab does not make it a new one. The answer
    // gives the fingerprint that holds the name.
    EXPECT_EQ(gate.wiredPinCheck(newKey, "\tAnna's iPad", true), WiredPin::nameTaken(iPad));
    EXPECT_EQ(gate.pinWired(newKey, "Anna's iPad", true), WiredPin::nameTaken(iPad));
    EXPECT_EQ(gate.book().records().size(), 1u);
    EXPECT_EQ(gate.wiredPinCheck(newKey, "Anna's iPad", false), WiredPin::pinned());
    EXPECT_EQ(gate.book().records().size(), 1u);  // the check changes nothing
    EXPECT_EQ(gate.pinWired(newKey, "Anna's iPad", false), WiredPin::pinned());
    EXPECT_EQ(gate.record(newKey), TrustRecord(newKey, TrustOrigin::wired, "Anna's iPad"));

    // A record that needs confirmation is confirmed by pinning its own key, name check or not.
    const PeerFingerprint old = fp(0x4D);
    gate.setBook(TrustBook({TrustRecord(old, TrustOrigin::wired, "Old", true)}));
    // The name check passes because the name belongs to this very key. The new record has no
    // confirmation flag, so record() returns it from now on.
    EXPECT_EQ(gate.pinWired(old, "Old", true), WiredPin::pinned());
    EXPECT_EQ(gate.record(old), TrustRecord(old, TrustOrigin::wired, "Old"));

    TrustGate full(fullBook());
    EXPECT_EQ(full.pinWired(newKey, "New", false), WiredPin::bookFull());
    // The book is full, but this device is already in it and needs no new place.
    EXPECT_EQ(full.pinWired(fp(0x80), "iPad 0", true), WiredPin::alreadyTrusted());
}

TEST(TrustGate, ForgetAndReset) {
    TrustGate gate(TrustBook({TrustRecord(iPad, TrustOrigin::code, "A"),
                              TrustRecord(other, TrustOrigin::wired, "B", true)}));
    EXPECT_TRUE(gate.forget(other));  // also a record that needs confirmation
    // Returns whether a record was removed, so the second call says false.
    EXPECT_FALSE(gate.forget(other));
    EXPECT_EQ(gate.book().records().size(), 1u);

    // Fills each kind of state before the reset: offer, ticket, allow intent and a visible prompt.
    // Otherwise the checks after it would pass on a gate that was empty anyway.
    gate.openPairingOffer(offerAt(t0));
    gate.storeTicket(PairingTicket(PairingCode(1, mac), "Mac", t0));
    gate.openAllowIntent(t0 + 180 * s);
    gate.setAllowListening(true);
    ASSERT_EQ(gate.claimAllow(9, fp(0x77), "iPad", t0), std::nullopt);
    gate.setAllowCode(9, AllowCode(5), t0);

    gate.reset();
    EXPECT_TRUE(gate.book().isEmpty());
    EXPECT_EQ(gate.offer(), std::nullopt);
    EXPECT_EQ(gate.ticket(), std::nullopt);
    EXPECT_EQ(gate.allowIntent(), std::nullopt);
    // The allow desk is not part of the reset: it keeps listening, and the prompt that was waiting
    // can still be answered. A caller that wants it gone has to end it separately.
    EXPECT_TRUE(gate.allowDesk().listening());
    EXPECT_EQ(gate.pendingAllowPrompt(t0)->token, 9u);
}
