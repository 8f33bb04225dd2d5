/*
 * Runs one side of the cable handshake as a state machine fed with received bytes, clock values
 * and a signing callback. The peer's challenge comes first and yields the session keys and this
 * side's signed proof. The peer's proof then switches reception to sealed frames, in which the two
 * sides exchange verdicts; the link is established once both have accepted. Progress is held in
 * optional members that fill in that order, and once failure_ is set, receiving and sealing yield
 * nothing more.
 */
#include "VelloxLink/UsbPeerAuth.h"

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkLabels.h"
#include "VelloxLink/LinkText.h"
#include "VelloxLink/LinkWireError.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vellox::link {

namespace crypto = platform::crypto;

namespace {

// Gives the peer's role, needed where the peer is the prover and for the direction bytes in
// deriveKeys().
UsbAuthRole otherRole(UsbAuthRole role) {
    return role == UsbAuthRole::mac ? UsbAuthRole::iPad : UsbAuthRole::mac;
}

// Compares lengths as well, so a shorter run that matches only the beginning is not equal.
bool equalBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// Wording for people; malformed and outOfOrder share one text, and name() keeps them apart. A new
// Failure needs a case in both functions, or it falls through to the general text.
const char* UsbPeerAuth::text(Failure failure) {
    switch (failure) {
    case Failure::malformed:
    case Failure::outOfOrder: return "identity exchange protocol error";
    case Failure::reflected: return "it replayed this computer's own challenge";
    case Failure::keyMismatch: return "its proof used a different key than it claimed";
    case Failure::badSignature: return "its identity proof did not verify";
    case Failure::badTag: return "a frame failed authentication (altered or injected)";
    case Failure::sequence: return "a frame was replayed or out of order";
    case Failure::inputBeforeProof: return "it sent input before proving its identity";
    case Failure::signingFailed: return "this computer could not sign with its link identity";
    case Failure::timeout: return "no identity proof in time";
    // The time is fixed text, so it has to be kept in step with pairingTimeout.
    case Failure::pairingTimedOut: return "not paired within 2 minutes";
    case Failure::revoked: return "this iPad was forgotten";
    }
    return "identity exchange protocol error";
}

const char* UsbPeerAuth::name(Failure failure) {
    switch (failure) {
    case Failure::malformed: return "malformed";
    case Failure::outOfOrder: return "outOfOrder";
    case Failure::reflected: return "reflected";
    case Failure::keyMismatch: return "keyMismatch";
    case Failure::badSignature: return "badSignature";
    case Failure::badTag: return "badTag";
    case Failure::sequence: return "sequence";
    case Failure::inputBeforeProof: return "inputBeforeProof";
    case Failure::signingFailed: return "signingFailed";
    case Failure::timeout: return "timeout";
    case Failure::pairingTimedOut: return "pairingTimedOut";
    case Failure::revoked: return "revoked";
    }
    return "unknown";
}

// The label is cleaned once here, so the challenge and the signed transcript carry the same text.
// agreementKey_ is computed from the member agreement_, not from the moved-from parameter, so
// agreement_ must stay declared before it in the class.
UsbPeerAuth::UsbPeerAuth(UsbAuthRole role, PeerFingerprint fingerprint,
                         std::span<const uint8_t> publicKey, std::string label,
                         std::span<const uint8_t> nonce, uint16_t protocolVersion, uint64_t now,
                         crypto::P256PrivateKey agreement)
    : role_(role), fingerprint_(fingerprint), label_(LinkText::sanitize(label)),
      protocolVersion_(protocolVersion), publicKey_(publicKey.begin(), publicKey.end()),
      nonce_(nonce.begin(), nonce.end()), agreement_(std::move(agreement)),
      agreementKey_(agreement_.publicKey()), openedAt_(now) {
    // encode() does not check sizes, so a wrong length would otherwise go out in a challenge that
    // the peer cannot decode correctly.
    if (nonce_.size() != UsbAuthMessage::nonceBytes) {
        std::fputs("vellox: cable authentication needs a 32-byte nonce\n", stderr);
        std::abort();
    }
}

// Changes no state, so repeated calls describe the same challenge. The identity key itself is not
// included, only its fingerprint; the key follows in the proof.
std::vector<uint8_t> UsbPeerAuth::challengeMessage() const {
    return UsbAuthMessage{
        UsbAuthMessage::Challenge{
            nonce_, fingerprint_, {agreementKey_.begin(), agreementKey_.end()}, label_}}
        .encode();
}

// The list form of failed(), for the handlers that return several events.
std::vector<UsbPeerAuth::Event> UsbPeerAuth::fail(Failure failure) {
    return {failed(failure)};
}

// Records the failure as well as building the event, so creating the event already ends the
// exchange.
UsbPeerAuth::Event UsbPeerAuth::failed(Failure failure) {
    failure_ = failure;
    return Failed{failure};
}

// Like receive(), but sealed data comes back as a view into the given bytes, so they must outlive
// its use.
UsbPeerAuth::Received UsbPeerAuth::receiveView(std::span<const uint8_t> bytes, uint64_t now,
                                               const Signer& sign) {
    if (failure_) return {};
    if (provenPeer_) return receiveSealed(bytes);
    // Before the proof nothing is opened, so there is no data to view.
    auto events = receive(bytes, now, sign);
    if (events.empty()) return {};
    // The handlers before the proof return at most one event, so taking the first loses nothing.
    return {std::nullopt, std::move(events.front())};
}

// The proven peer decides how bytes are read: plain handshake messages before the proof, sealed
// frames from then on. Data is copied here, so the event does not depend on the input buffer.
std::vector<UsbPeerAuth::Event> UsbPeerAuth::receive(std::span<const uint8_t> bytes, uint64_t now,
                                                     const Signer& sign) {
    if (failure_) return {};
    if (provenPeer_) {
        auto received = receiveSealed(bytes);
        if (received.data) return {Data{{received.data->begin(), received.data->end()}}};
        if (received.event) return {std::move(*received.event)};
        return {};
    }
    // A sealed frame that overtakes the proof ends here too: the first one begins with counter
    // bytes 00 00 00 00, not with the magic.
    if (!UsbAuthMessage::looksLike(bytes)) return fail(Failure::inputBeforeProof);

    std::optional<UsbAuthMessage> message;
    try {
        message = UsbAuthMessage::decode(bytes);
    } catch (const LinkWireError&) {
        return fail(Failure::malformed);
    }
    if (auto* challenge = std::get_if<UsbAuthMessage::Challenge>(&message->value)) {
        return receiveChallenge(std::move(*challenge), sign);
    }
    if (auto* proof = std::get_if<UsbAuthMessage::Proof>(&message->value)) {
        return receiveProof(*proof, now);
    }
    return fail(Failure::outOfOrder);  // a verdict before the proof
}

// Handles the one challenge a peer may send: checks it, derives the keys, signs the transcript and
// answers with the proof.
std::vector<UsbPeerAuth::Event> UsbPeerAuth::receiveChallenge(UsbAuthMessage::Challenge challenge,
                                                              const Signer& sign) {
    // A second challenge would replace the nonce, keys and fingerprint that the first one fixed.
    if (peerChallenge_) return fail(Failure::outOfOrder);
    // A tunnel that echoes our own bytes back must not get past this point.
    if (equalBytes(challenge.nonce, nonce_) || challenge.fingerprint == fingerprint_ ||
        equalBytes(challenge.agreementKey, agreementKey_)) {
        return fail(Failure::reflected);
    }
    peerChallenge_ = std::move(challenge);
    // A failed key agreement is reported as signingFailed, the same as a missing signature.
    auto seal = deriveKeys(*peerChallenge_);
    if (!seal) return fail(Failure::signingFailed);

    // This side is the prover here, so the peer's nonce goes in as the verifier's and our own
    // values fill the prover's places.
    auto transcript = UsbAuthTranscript::bytes(
        protocolVersion_, role_, fingerprint_, peerChallenge_->fingerprint, peerChallenge_->nonce,
        nonce_, agreementKey_, peerChallenge_->agreementKey, label_);
    // An empty signer counts as a missing signature instead of being called.
    std::optional<std::vector<uint8_t>> signature = sign ? sign(transcript) : std::nullopt;
    // The same bounds as in decode(), so the peer does not refuse the proof for its length and the
    // length fits its single byte.
    if (!signature || signature->size() < UsbAuthMessage::minSignatureBytes ||
        signature->size() > UsbAuthMessage::maxSignatureBytes) {
        return fail(Failure::signingFailed);
    }
    // Stored only after signing has succeeded; from here on seal() has keys to work with.
    frames_ = std::move(*seal);
    return {
        Send{UsbAuthMessage{UsbAuthMessage::Proof{publicKey_, std::move(*signature)}}.encode()}};
}

std::vector<UsbPeerAuth::Event> UsbPeerAuth::receiveProof(const UsbAuthMessage::Proof& proof,
                                                          uint64_t now) {
    // A proof can only be checked against a challenge that has already arrived and been answered.
    if (!peerChallenge_ || !frames_) return fail(Failure::outOfOrder);
    // The challenge claimed only a fingerprint. Hashing the key delivered now ties it to that
    // claim before its signature is given any weight.
    auto digest = fingerprint(proof.publicKey);
    if (!digest || *digest != peerChallenge_->fingerprint.bytes()) {
        return fail(Failure::keyMismatch);
    }
    // The mirror image of the transcript in receiveChallenge(): the peer is the prover, and our
    // nonce is the verifier's. Exchanging any pair here would make genuine signatures fail.
    auto transcript = UsbAuthTranscript::bytes(
        protocolVersion_, otherRole(role_), peerChallenge_->fingerprint, fingerprint_, nonce_,
        peerChallenge_->nonce, peerChallenge_->agreementKey, agreementKey_, peerChallenge_->label);
    if (!verifySignature(proof.signature, proof.publicKey, transcript)) {
        return fail(Failure::badSignature);
    }
    // Setting provenPeer_ switches receive() to sealed frames, and provenAt_ starts the pairing
    // time limit in tick().
    provenPeer_ = peerChallenge_->fingerprint;
    provenLabel_ = peerChallenge_->label;
    provenAt_ = now;
    return {Proven{*provenPeer_, *provenLabel_}};
}

// Returns either data or one event, never both. Data is returned whatever the verdicts are, so a
// caller that must wait for trust has to ask hasAccepted() or isEstablished().
UsbPeerAuth::Received UsbPeerAuth::receiveSealed(std::span<const uint8_t> frame) {
    if (!frames_) return {std::nullopt, failed(Failure::outOfOrder)};
    std::span<const uint8_t> payload;
    try {
        payload = frames_->openView(frame);
    } catch (const UsbFrameSeal::OpenFailure& failure) {
        return {std::nullopt, failed(failure.kind() == UsbFrameSeal::OpenFailure::Kind::sequence
                                         ? Failure::sequence
                                         : Failure::badTag)};
    }
    if (!UsbAuthMessage::looksLike(payload)) return {payload, std::nullopt};

    std::optional<UsbAuthMessage> message;
    try {
        message = UsbAuthMessage::decode(payload);
    } catch (const LinkWireError&) {
        // Inside the seal, an undecodable message and a late challenge or proof both end as
        // outOfOrder.
        return {std::nullopt, failed(Failure::outOfOrder)};
    }
    auto* verdict = std::get_if<UsbAuthMessage::Verdict>(&message->value);
    if (!verdict) return {std::nullopt, failed(Failure::outOfOrder)};
    // Verdicts only go forward: none to a verdict, or pairingRequired to accepted.
    bool takes = !peerVerdict_ || (*peerVerdict_ == UsbAuthVerdict::pairingRequired &&
                                   verdict->verdict == UsbAuthVerdict::accepted);
    // Repeats are refused as well: a second accepted ends the exchange just as a step back to
    // pairingRequired does.
    if (!takes) return {std::nullopt, failed(Failure::outOfOrder)};
    peerVerdict_ = verdict->verdict;
    return {std::nullopt, PeerVerdict{verdict->verdict}};
}

// Both devices must compute the same bytes, so nonces and fingerprints are ordered by device, iPad
// first, and not by own and peer.
std::optional<UsbFrameSeal> UsbPeerAuth::deriveKeys(const UsbAuthMessage::Challenge& peer) const {
    auto shared = agreement_.agree(peer.agreementKey);
    if (!shared) return std::nullopt;

    const bool isMac = role_ == UsbAuthRole::mac;
    std::span<const uint8_t> iPadNonce = isMac ? std::span<const uint8_t>(peer.nonce) : nonce_;
    std::span<const uint8_t> macNonce = isMac ? std::span<const uint8_t>(nonce_) : peer.nonce;
    const PeerFingerprint& iPadFingerprint = isMac ? peer.fingerprint : fingerprint_;
    const PeerFingerprint& macFingerprint = isMac ? fingerprint_ : peer.fingerprint;

    std::vector<uint8_t> salt;
    appendBytes(salt, iPadNonce);
    appendBytes(salt, macNonce);

    auto info = [&](std::string_view label) {
        std::vector<uint8_t> out;
        appendBytes(out, labels::bytes(label));
        appendBytes(out, iPadFingerprint.bytes());
        appendBytes(out, macFingerprint.bytes());
        return out;
    };
    // The last two info bytes name the direction, sender then receiver. On the Mac the send info
    // ends in 2, 1 and the receive info in 1, 2; on the iPad it is the reverse, so each send key
    // equals the other side's receive key.
    const auto own = static_cast<uint8_t>(role_);
    const auto other = static_cast<uint8_t>(otherRole(role_));
    auto sendInfo = info(labels::cableSessionKeys);
    auto receiveInfo = sendInfo;
    sendInfo.insert(sendInfo.end(), {own, other});
    receiveInfo.insert(receiveInfo.end(), {other, own});

    UsbFrameSeal seal;
    seal.sendKey = crypto::hkdfKey(*shared, salt, sendInfo);
    seal.receiveKey = crypto::hkdfKey(*shared, salt, receiveInfo);
    // No direction bytes are added here, so both sides derive the same video key.
    seal.videoKey = crypto::hkdfKey(*shared, salt, info(labels::cableVideoKey));
    return seal;
}

// Gives a frame the caller must send in sealing order, because the peer expects exactly the next
// counter. Nothing comes back before the proof, after a failure or for a step that is not allowed.
std::optional<std::vector<uint8_t>> UsbPeerAuth::sendVerdict(UsbAuthVerdict verdict) {
    if (failure_ || !provenPeer_) return std::nullopt;
    // The same rule receiveSealed() applies to the peer, so a verdict it would refuse is not sent.
    bool allowed = !localVerdict_ || (*localVerdict_ == UsbAuthVerdict::pairingRequired &&
                                      verdict == UsbAuthVerdict::accepted);
    if (!allowed) return std::nullopt;
    auto frame = seal(UsbAuthMessage{UsbAuthMessage::Verdict{verdict}}.encode());
    // Recorded only if sealing worked, so an exhausted counter does not leave a verdict the peer
    // never got.
    if (frame) localVerdict_ = verdict;
    return frame;
}

// Acts only on a change against the verdict already sent: accepted and no longer trusted ends the
// link as revoked, pairingRequired and now trusted yields the accepted frame to send. Before the
// first verdict it does nothing.
std::optional<UsbPeerAuth::Event> UsbPeerAuth::trustChanged(bool trusted) {
    if (failure_ || !provenPeer_ || !localVerdict_) return std::nullopt;
    if (*localVerdict_ == UsbAuthVerdict::accepted && !trusted) {
        failure_ = Failure::revoked;
        return Failed{Failure::revoked};
    }
    if (*localVerdict_ == UsbAuthVerdict::pairingRequired && trusted) {
        if (auto frame = sendVerdict(UsbAuthVerdict::accepted)) return Send{std::move(*frame)};
    }
    return std::nullopt;
}

// Reports a timeout once, on the call that finds it; later calls return nothing, as they do for
// failures already reported by receive().
std::optional<UsbPeerAuth::Failure> UsbPeerAuth::tick(uint64_t now) {
    if (failure_) return std::nullopt;
    if (!provenPeer_) {
        // The first comparison guards the unsigned subtraction: with openedAt_ 100 and now 90 the
        // difference would wrap to a huge value and time out at once.
        if (now > openedAt_ && now - openedAt_ >= proofTimeout) failure_ = Failure::timeout;
        return failure_;
    }
    // An empty optional never equals accepted, so a verdict not yet given counts as not accepted.
    bool bothAccepted =
        localVerdict_ == UsbAuthVerdict::accepted && peerVerdict_ == UsbAuthVerdict::accepted;
    // The limit runs from the proof, not from a pairingRequired verdict, and stops applying once
    // both sides have accepted.
    if (!bothAccepted && now > provenAt_ && now - provenAt_ >= pairingTimeout) {
        failure_ = Failure::pairingTimedOut;
    }
    return failure_;
}

// Each frame returned uses up one counter value, so dropping one makes the peer refuse the next as
// out of sequence.
std::optional<std::vector<uint8_t>> UsbPeerAuth::seal(std::span<const uint8_t> payload) {
    if (failure_ || !frames_) return std::nullopt;
    return frames_->seal(payload);
}

// Needs both verdicts, while hasAccepted() looks only at the one this side sent.
bool UsbPeerAuth::isEstablished() const {
    return !failure_ && provenPeer_ && localVerdict_ == UsbAuthVerdict::accepted &&
           peerVerdict_ == UsbAuthVerdict::accepted;
}

bool UsbPeerAuth::hasAccepted() const {
    return !failure_ && provenPeer_ && localVerdict_ == UsbAuthVerdict::accepted;
}

// Withheld until both sides have accepted, although the key already exists from the challenge on.
std::optional<crypto::SymmetricKey> UsbPeerAuth::videoKey() const {
    if (!isEstablished() || !frames_) return std::nullopt;
    return frames_->videoKey;
}

// Hashes the whole 65-byte key, including its leading 0x04; another length gives nothing, which
// receiveProof() treats as a key mismatch.
std::optional<std::array<uint8_t, 32>>
UsbPeerAuth::fingerprint(std::span<const uint8_t> ofPublicKey) {
    if (ofPublicKey.size() != UsbAuthMessage::keyBytes) return std::nullopt;
    return crypto::sha256(ofPublicKey);
}

// The signature comes first here but the key comes first in the crypto call. All three are byte
// spans, so swapped arguments would still compile.
bool UsbPeerAuth::verifySignature(std::span<const uint8_t> signature,
                                  std::span<const uint8_t> publicKey,
                                  std::span<const uint8_t> transcript) {
    return crypto::verifyP256Signature(publicKey, signature, transcript);
}

}  // namespace vellox::link
