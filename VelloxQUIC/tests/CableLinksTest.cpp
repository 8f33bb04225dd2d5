/*
 * Runs both ends of a USB cable in memory and passes the frames by hand, so a test decides what
 * arrives, in which order and at what time. Each end opens a link, answers the other's challenge
 * with a proof, and answers a valid proof with a sealed verdict. A link is admitted once an end
 * accepts its peer and has also received the peer's accepted verdict. Time is a plain number given
 * to each call, so time-outs need no waiting. The last two tests check the offer logic and the
 * classing of closes without a cable.
 */
#include "VelloxQUIC/CableLinks.h"
#include "VelloxQUIC/LinkRandom.h"
#include "VelloxQUIC/MemoryTrustBookStore.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace vellox::link;
using namespace vellox::quic;
namespace crypto = vellox::platform::crypto;

namespace {

// One second in the clock units the tests pass around, so `t0 + 5 * s` is five seconds after the
// start.
constexpr uint64_t s = 1'000'000'000;
constexpr uint64_t t0 = 1'000 * s;
constexpr int cable = 7;
const std::string cableKey = "usb:7";

using Links = CableLinks<int, std::string>;
using Step = Links::Step;
using Close = Links::Close;
using Failure = UsbPeerAuth::Failure;

// One end of the cable: its link identity, its trust book behind an authority, its cable links
// and its controller ownership. Both ends run the same machinery.
struct End {
    // `identity` has a default initializer and is ready before this body runs, although it is
    // declared after the label. The signer keeps its own copy of the key and so does not depend on
    // this object's address.
    End(UsbAuthRole role, std::string label) : role(role), label(std::move(label)) {
        signer = [key = identity](std::span<const uint8_t> transcript) {
            return key.sign(transcript);
        };
    }

    PeerFingerprint fingerprint() const {
        return PeerFingerprint::ofPublicKey(identity.publicKey());
    }
    // Pins through the authority with the name check off, so the record also goes through the
    // store, as a real pin would.
    void trust(const End& peer) { authority->pinWired(peer.fingerprint(), peer.label, false); }
    // Returns the challenge to carry to the other end. Each call draws new random bytes and a new
    // key, so two runs never share their frames.
    std::vector<uint8_t> open(uint64_t now) {
        return links.open(cable, UsbPeerAuth(role, fingerprint(), identity.publicKey(), label,
                                             LinkRandom::bytes(32), 2, now,
                                             crypto::P256PrivateKey::generate()));
    }
    // The authority is passed as a raw pointer because it may be null, which one test uses.
    Step receive(std::span<const uint8_t> bytes, uint64_t now) {
        return links.receive(bytes, cable, cableKey, ownership, authority.get(), now, signer);
    }
    // The function must name a link just as cableKey does (7 gives "usb:7"); otherwise a link
    // admitted on a tick would be held under a key that remove() does not release.
    std::vector<std::pair<int, Step>> tick(uint64_t now) {
        return links.tick(now, authority.get(), ownership,
                          [](int link) { return "usb:" + std::to_string(link); });
    }

    UsbAuthRole role;
    std::string label;
    crypto::P256PrivateKey identity = crypto::P256PrivateKey::generate();
    UsbPeerAuth::Signer signer;
    std::shared_ptr<MemoryTrustBookStore> store = std::make_shared<MemoryTrustBookStore>();
    std::unique_ptr<TrustAuthority> authority = std::make_unique<TrustAuthority>(store);
    Links links;
    ControllerOwnership<std::string> ownership;
};

// Takes the single frame a step should have produced. The check is non-fatal, since a function
// that returns a value cannot use ASSERT, and the empty result avoids indexing an empty list.
std::vector<uint8_t> only(const std::vector<std::vector<uint8_t>>& frames) {
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? std::vector<uint8_t>{} : frames[0];
}

class Cable : public ::testing::Test {
protected:
    // Both tunnels open, challenges and proofs exchanged; returns the steps in which each side
    // proved the other.
    std::pair<Step, Step> prove(uint64_t now = t0) {
        // Both links must be open before either challenge is delivered, because bytes for a link
        // that is not open are ignored.
        const auto macChallenge = mac.open(now);
        const auto iPadChallenge = iPad.open(now);
        const auto macProof = only(mac.receive(iPadChallenge, now).send);
        const auto iPadProof = only(iPad.receive(macChallenge, now).send);
        // The proofs arrive here. The verdicts they cause are in the `send` of the returned steps
        // and are not delivered, so each test chooses when, or whether, they arrive.
        Step onIPad = iPad.receive(macProof, now);
        Step onMac = mac.receive(iPadProof, now);
        return {onMac, onIPad};
    }

    // Proves both sides when both trust each other, and delivers the verdicts.
    void establish() {
        // Trust is set before the proofs because the first verdict is chosen when a proof arrives;
        // an untrusted peer would get pairingRequired instead of accepted.
        mac.trust(iPad);
        iPad.trust(mac);
        auto [onMac, onIPad] = prove();
        ASSERT_TRUE(iPad.receive(only(onMac.send), t0).admitted);
        ASSERT_TRUE(mac.receive(only(onIPad.send), t0).admitted);
    }

    End mac{UsbAuthRole::mac, "Studio Mac"};
    End iPad{UsbAuthRole::iPad, "Anna's iPad"};
    // A made-up fingerprint, taken from neither end's key, for a third device that holds the pen.
    const PeerFingerprint someoneElse = PeerFingerprint(std::array<uint8_t, 32>{9});
};

}  // namespace

TEST_F(Cable, ATrustedIPadIsAdmittedTakesThePenAndExchangesSealedPayloads) {
    mac.trust(iPad);
    iPad.trust(mac);
    // Another iPad drives the pen over Wi-Fi, and this iPad has a Wi-Fi link of its own.
    ASSERT_EQ(mac.ownership.claimWifi("wifi:other", someoneElse),
              ControllerOwnershipBase::Claim::granted);
    ASSERT_EQ(mac.ownership.claimWifi("wifi:same", iPad.fingerprint()),
              ControllerOwnershipBase::Claim::busy);

    auto [onMac, onIPad] = prove();
    EXPECT_EQ(onMac.proven, (Links::Peer{iPad.fingerprint(), "Anna's iPad"}));
    EXPECT_EQ(onMac.send.size(), 1u) << "the sealed accepted verdict";
    EXPECT_EQ(onMac.offer, std::nullopt);
    // The Mac has accepted, but the iPad's verdict has not come in yet; admission needs both.
    EXPECT_FALSE(onMac.admitted);
    EXPECT_TRUE(mac.ownership.cables().empty()) << "an unestablished cable holds nothing";

    Step macVerdictOnIPad = iPad.receive(only(onMac.send), t0);
    EXPECT_EQ(macVerdictOnIPad.peerVerdict, UsbAuthVerdict::accepted);
    // The iPad already trusts the Mac, so this one verdict completes its side.
    EXPECT_EQ(macVerdictOnIPad.admitted, (Links::Peer{mac.fingerprint(), "Studio Mac"}));

    Step iPadVerdictOnMac = mac.receive(only(onIPad.send), t0);
    EXPECT_EQ(iPadVerdictOnMac.peerVerdict, UsbAuthVerdict::accepted);
    EXPECT_EQ(iPadVerdictOnMac.admitted, (Links::Peer{iPad.fingerprint(), "Anna's iPad"}));
    // Only the link that held the pen is displaced. "wifi:same" was answered busy, so it had
    // nothing to lose.
    EXPECT_EQ(iPadVerdictOnMac.displaced, std::vector<std::string>{"wifi:other"});
    EXPECT_TRUE(iPadVerdictOnMac.send.empty());
    ASSERT_EQ(mac.ownership.cables().size(), 1u);
    EXPECT_EQ(mac.ownership.cables()[0].second, iPad.fingerprint());
    EXPECT_TRUE(mac.links.isEstablished(cable));
    // Checked first because two missing keys would also compare equal on the next line.
    ASSERT_TRUE(mac.links.videoKey(cable));
    EXPECT_EQ(mac.links.videoKey(cable), iPad.links.videoKey(cable));

    // An empty payload would be refused by the iPad: nothing is sealed and no counter is used.
    EXPECT_EQ(mac.links.seal(std::vector<std::vector<uint8_t>>{{1}, {}}, cable), std::nullopt);
    // Mac to iPad: three payloads, counters following the verdict frame 0.
    const std::vector<std::vector<uint8_t>> payloads = {{'F', 'A', 'P', 1}, {2, 3}, {4}};
    auto frames = mac.links.seal(payloads, cable);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The first byte runs 1, 2, 3. Had the rejected batch above used up a counter, it would
        // start higher and the iPad would find a gap.
        EXPECT_EQ((*frames)[i][0], i + 1);
        EXPECT_EQ(iPad.receive((*frames)[i], t0).deliver, payloads[i]);
    }
    // iPad to Mac: a pen packet.
    const std::vector<uint8_t> pen(36, 0x5A);
    auto penFrame = iPad.links.seal(std::vector<std::vector<uint8_t>>{pen}, cable);
    ASSERT_TRUE(penFrame);
    Step delivered = mac.receive(only(*penFrame), t0);
    EXPECT_EQ(delivered.deliver, pen);
    EXPECT_EQ(delivered.close, std::nullopt);

    // A replayed frame is refused.
    Step replay = mac.receive(only(*penFrame), t0);
    // The same frame carries a counter the Mac has already taken, so it fails on sequence although
    // its contents are genuine.
    ASSERT_TRUE(replay.close);
    EXPECT_EQ(replay.close, Close::auth(Failure::sequence));
    EXPECT_TRUE(replay.close->countsAsRefusal());
    EXPECT_EQ(replay.deliver, std::nullopt);

    // Nothing left to do on a tick.
    EXPECT_TRUE(iPad.tick(t0 + s).empty());

    // The tunnel closes: the cable leaves ownership.
    EXPECT_TRUE(mac.links.remove(cable, cableKey, mac.ownership));
    // The second removal finds no link and reports false, so a tunnel whose end is noticed twice
    // is released once.
    EXPECT_FALSE(mac.links.remove(cable, cableKey, mac.ownership));
    EXPECT_TRUE(mac.ownership.cables().empty());
    EXPECT_EQ(mac.links.count(), 0u);
}

// Covers the offer to an unknown iPad and an acceptance that cannot be saved; the next test covers
// the acceptance that succeeds.
TEST_F(Cable, AnUnknownIPadIsOfferedAndAdmittedOnceTheUserAccepts) {
    iPad.trust(mac);
    // Only the iPad trusts its peer, so the two verdicts differ: the Mac sends pairingRequired and
    // the iPad sends accepted.
    auto [onMac, onIPad] = prove();
    ASSERT_TRUE(onMac.proven);
    EXPECT_EQ(onMac.offer, WiredOffersBase::Outcome::offered);
    auto pending = mac.links.pendingOffer(t0);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->announcement.label, "Anna's iPad");

    Step verdictOnIPad = iPad.receive(only(onMac.send), t0);
    EXPECT_EQ(verdictOnIPad.peerVerdict, UsbAuthVerdict::pairingRequired);
    EXPECT_FALSE(verdictOnIPad.admitted);
    Step iPadVerdict = mac.receive(only(onIPad.send), t0);
    EXPECT_EQ(iPadVerdict.peerVerdict, UsbAuthVerdict::accepted);
    EXPECT_FALSE(iPadVerdict.admitted) << "the Mac has not accepted yet";
    EXPECT_TRUE(mac.tick(t0 + s).empty()) << "still untrusted: nothing to send";

    // A save that fails: the offer is gone and the book unchanged.
    mac.store->setFailSaves(true);
    // The offer is used up even though the pin fails, so the prompt does not come back by itself.
    EXPECT_THROW(mac.links.acceptOffer(iPad.fingerprint(), *mac.authority, t0 + s),
                 TrustStoreError);
    EXPECT_FALSE(mac.authority->isTrusted(iPad.fingerprint()));
    EXPECT_EQ(mac.links.pendingOffer(t0 + s), std::nullopt);
    // Saves still fail at this point, so getting nothing instead of an exception shows that no pin
    // was tried without an offer.
    EXPECT_EQ(mac.links.acceptOffer(iPad.fingerprint(), *mac.authority, t0 + s), std::nullopt);
}

// Accepting only pins the iPad. The link learns of it on the next tick, which finds the peer
// trusted and sends a second verdict after the earlier pairingRequired.
TEST_F(Cable, AcceptingTheOfferSendsAcceptedOnTheNextTick) {
    iPad.trust(mac);
    auto [onMac, onIPad] = prove();
    iPad.receive(only(onMac.send), t0);
    // The iPad's accepted verdict is delivered before the user answers, which is why the Mac can
    // admit the link within the tick itself.
    mac.receive(only(onIPad.send), t0);

    auto accepted = mac.links.acceptOffer(iPad.fingerprint(), *mac.authority, t0 + 10 * s);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->fingerprint, iPad.fingerprint());
    EXPECT_EQ(accepted->label, "Anna's iPad");
    EXPECT_EQ(accepted->pin, WiredPin::pinned());
    EXPECT_EQ(mac.store->stored(), mac.authority->records());

    auto ticked = mac.tick(t0 + 10 * s);
    ASSERT_EQ(ticked.size(), 1u);
    EXPECT_EQ(ticked[0].first, cable);
    const Step& step = ticked[0].second;
    EXPECT_EQ(step.admitted, (Links::Peer{iPad.fingerprint(), "Anna's iPad"}));
    EXPECT_EQ(step.close, std::nullopt);
    // The iPad is admitted only when this second verdict arrives; until then it has seen just
    // pairingRequired.
    Step onIPadSide = iPad.receive(only(step.send), t0 + 10 * s);
    EXPECT_EQ(onIPadSide.peerVerdict, UsbAuthVerdict::accepted);
    EXPECT_TRUE(onIPadSide.admitted);
    EXPECT_TRUE(mac.links.isEstablished(cable) && iPad.links.isEstablished(cable));
    // The verdict goes out once: a further tick on an established link has nothing to send.
    EXPECT_TRUE(mac.tick(t0 + 11 * s).empty());

    const std::vector<uint8_t> pen(36, 1);
    EXPECT_EQ(mac.receive(only(*iPad.links.seal(std::vector<std::vector<uint8_t>>{pen}, cable)),
                          t0 + 11 * s)
                  .deliver,
              pen);
}

TEST_F(Cable, InputBeforeEstablishmentClosesTheLink) {
    iPad.trust(mac);
    auto [onMac, onIPad] = prove();
    iPad.receive(only(onMac.send), t0);
    mac.receive(only(onIPad.send), t0);
    // Both sides are proven, the Mac still says pairingRequired. An iPad that seals a pen packet
    // anyway (its own cable links would not) gets the link closed; the packet is not kept.
    const std::vector<uint8_t> pen(36, 1);
    EXPECT_EQ(iPad.links.seal(std::vector<std::vector<uint8_t>>{pen}, cable), std::nullopt);
    // Sealing through a copy of the link's authentication state gets past the establishment check
    // in seal(), which has just returned nothing. The frame is properly sealed, so the Mac closes
    // because of its timing and not because of a bad tag.
    UsbPeerAuth copy = *iPad.links.auth(cable);
    auto sealed = copy.seal(pen);
    ASSERT_TRUE(sealed);
    Step step = mac.receive(*sealed, t0);
    EXPECT_EQ(step.close, Close::inputBeforeProof());
    EXPECT_TRUE(step.close->countsAsRefusal());
    EXPECT_EQ(step.deliver, std::nullopt);
    EXPECT_STREQ(step.close->text(), UsbPeerAuth::text(Failure::inputBeforeProof));
    EXPECT_TRUE(mac.links.contains(cable)) << "the receiver removes it";

    // Plain bytes before any proof close a fresh link the same way.
    End third{UsbAuthRole::mac, "Third"};
    // The challenge is dropped on purpose: the link has only been opened, and the bytes that
    // follow are neither a challenge nor sealed.
    third.open(t0);
    EXPECT_EQ(third.receive(pen, t0).close, Close::inputBeforeProof());
}

TEST_F(Cable, TimeOutsAndRevocationCloseOnATick) {
    // Unproven for 5 s: the peer's failure.
    mac.open(t0);
    // The limit is inclusive: nothing happens at 4 s, and at exactly 5 s the link fails.
    EXPECT_TRUE(mac.tick(t0 + 4 * s).empty());
    auto ticked = mac.tick(t0 + 5 * s);
    ASSERT_EQ(ticked.size(), 1u);
    EXPECT_EQ(ticked[0].second.close, Close::auth(Failure::timeout));
    EXPECT_TRUE(ticked[0].second.close->countsAsRefusal());
    EXPECT_TRUE(mac.tick(t0 + 6 * s).empty()) << "a failed link never times out again";
    mac.links.remove(cable, cableKey, mac.ownership);

    // Proven but never accepted for 120 s: only closed.
    End macTwo{UsbAuthRole::mac, "Studio Mac"};
    End iPadTwo{UsbAuthRole::iPad, "Anna's iPad"};
    {
        const auto a = macTwo.open(t0);
        const auto b = iPadTwo.open(t0);
        const auto proofA = only(macTwo.receive(b, t0).send);
        const auto proofB = only(iPadTwo.receive(a, t0).send);
        iPadTwo.receive(proofA, t0);
        ASSERT_TRUE(macTwo.receive(proofB, t0).proven);
    }
    // The 5 s limit no longer applies once the peer is proven; here too the close comes at exactly
    // 120 s and not at 119 s.
    EXPECT_TRUE(macTwo.tick(t0 + 119 * s).empty());
    auto late = macTwo.tick(t0 + 120 * s);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].second.close, Close::auth(Failure::pairingTimedOut));
    // The peer did prove itself and only the user's answer was lacking, so this does not count as
    // a refusal.
    EXPECT_FALSE(late[0].second.close->countsAsRefusal());
}

TEST_F(Cable, ForgettingAConnectedIPadRevokesItsCable) {
    establish();
    // Forgetting changes only the book. The open link is closed by the next tick, which looks the
    // peer up again.
    mac.authority->forget(iPad.fingerprint());
    auto ticked = mac.tick(t0 + s);
    ASSERT_EQ(ticked.size(), 1u);
    EXPECT_EQ(ticked[0].second.close, Close::auth(Failure::revoked));
    EXPECT_FALSE(ticked[0].second.close->countsAsRefusal());
    // The link has not been removed yet, but after the revocation it seals nothing more.
    EXPECT_EQ(mac.links.seal(std::vector<std::vector<uint8_t>>{{1}}, cable), std::nullopt);
}

TEST_F(Cable, WithoutAnAuthorityEveryIPadWaitsAndNothingIsOffered) {
    // The Mac's end now passes a null authority: proofs are still checked, but nobody can be
    // trusted and there is nowhere to pin.
    mac.authority.reset();
    iPad.trust(mac);
    auto [onMac, onIPad] = prove();
    ASSERT_TRUE(onMac.proven);
    EXPECT_EQ(onMac.offer, std::nullopt);
    EXPECT_EQ(iPad.receive(only(onMac.send), t0).peerVerdict, UsbAuthVerdict::pairingRequired);
    // Waiting without an authority is no error in itself; the link ends by the same 120 s limit as
    // an unanswered offer.
    EXPECT_TRUE(mac.tick(t0 + 60 * s).empty());
    auto late = mac.tick(t0 + 120 * s);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].second.close, Close::auth(Failure::pairingTimedOut));
}

TEST_F(Cable, UnknownAndUnestablishedLinksAreLeftAlone) {
    // No link has been opened, so the bytes give an empty step and not a close.
    EXPECT_TRUE(mac.receive(std::vector<uint8_t>{1, 2, 3}, t0).isEmpty());
    EXPECT_EQ(mac.links.seal(std::vector<std::vector<uint8_t>>{{1}}, cable), std::nullopt);
    EXPECT_FALSE(mac.links.isEstablished(cable));
    EXPECT_EQ(mac.links.videoKey(cable), std::nullopt);

    mac.open(t0);
    // An open link is listed at once, but it can neither seal nor name a peer before the proof.
    EXPECT_EQ(mac.links.links(), std::vector<int>{cable});
    EXPECT_EQ(mac.links.seal(std::vector<std::vector<uint8_t>>{{1}}, cable), std::nullopt);
    EXPECT_EQ(mac.links.provenPeer(cable), std::nullopt);
}

// With no trust on either side the Mac makes an offer. It must go with the cable, or the user
// could accept an iPad that is no longer plugged in.
TEST_F(Cable, RemovingALinkDropsItsOffer) {
    auto [onMac, onIPad] = prove();
    ASSERT_EQ(onMac.offer, WiredOffersBase::Outcome::offered);
    EXPECT_EQ(mac.links.provenPeer(cable), iPad.fingerprint());
    mac.links.remove(cable, cableKey, mac.ownership);
    EXPECT_EQ(mac.links.pendingOffer(t0), std::nullopt);
    EXPECT_TRUE(mac.links.trust.offers.announcedLinks().empty());
}

// The answer names the fingerprint the user saw, and it counts only if that is still the one on
// offer. The label cannot tell the two iPads apart, since both use the same one.
TEST(CableTrust, AcceptingPinsOnlyTheIPadTheUserWasShown) {
    auto authority = std::make_shared<TrustAuthority>(std::make_shared<MemoryTrustBookStore>());
    CableTrust<int> trust;
    const PeerFingerprint shown(std::array<uint8_t, 32>{1});
    const PeerFingerprint swapped(std::array<uint8_t, 32>{2});
    ASSERT_EQ(trust.offer(shown, "Anna's iPad", 1, *authority, t0),
              WiredOffersBase::Outcome::offered);

    // While the prompt for Anna's iPad is up, its cable goes and another iPad, under the same
    // name, is plugged in and takes the offer.
    trust.forgetLink(1);
    ASSERT_EQ(trust.offer(swapped, "Anna's iPad", 2, *authority, t0 + 5 * s),
              WiredOffersBase::Outcome::offered);

    // The pending offer is for the other iPad, so neither is pinned and the offer stays. An answer
    // that comes too late, as at the end of this test, clears the offer instead.
    EXPECT_EQ(trust.acceptOffer(shown, *authority, t0 + 6 * s), std::nullopt);
    EXPECT_FALSE(authority->isTrusted(swapped));
    EXPECT_FALSE(authority->isTrusted(shown));
    ASSERT_TRUE(trust.liveOffer(t0 + 6 * s)) << "the unanswered offer stays for its own prompt";
    EXPECT_EQ(trust.liveOffer(t0 + 6 * s)->announcement.fingerprint, swapped);

    // Once the user has seen and accepted that iPad, it is pinned.
    auto accepted = trust.acceptOffer(swapped, *authority, t0 + 7 * s);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->fingerprint, swapped);
    EXPECT_EQ(accepted->pin, WiredPin::pinned());
    EXPECT_TRUE(authority->isTrusted(swapped));
    EXPECT_EQ(trust.liveOffer(t0 + 7 * s), std::nullopt);

    // An answer that comes after the shown offer expired pins nothing and clears it.
    ASSERT_EQ(trust.offer(shown, "Anna's iPad", 3, *authority, t0 + 200 * s),
              WiredOffersBase::Outcome::offered);
    // Offered at 200 s and answered at 320 s: after exactly 120 s the offer has already expired.
    EXPECT_EQ(trust.acceptOffer(shown, *authority, t0 + 320 * s), std::nullopt);
    EXPECT_FALSE(authority->isTrusted(shown));
    EXPECT_EQ(trust.offers.pending(), std::nullopt);
}

TEST(CableClose, WhichClosesCountAsRefusals) {
    // The table is written by hand, so a new failure kind is tested only once it has a row here
    // with its expected class.
    const std::pair<Failure, bool> cases[] = {
        {Failure::malformed, true},        {Failure::outOfOrder, true},
        {Failure::reflected, true},        {Failure::keyMismatch, true},
        {Failure::badSignature, true},     {Failure::badTag, true},
        {Failure::sequence, true},         {Failure::inputBeforeProof, true},
        {Failure::timeout, true},          {Failure::signingFailed, false},
        {Failure::pairingTimedOut, false}, {Failure::revoked, false},
    };
    for (const auto& [failure, refusal] : cases) {
        EXPECT_EQ(Close::auth(failure).countsAsRefusal(), refusal) << UsbPeerAuth::name(failure);
        EXPECT_STREQ(Close::auth(failure).text(), UsbPeerAuth::text(failure));
    }
    EXPECT_TRUE(Close::inputBeforeProof().countsAsRefusal());
}
