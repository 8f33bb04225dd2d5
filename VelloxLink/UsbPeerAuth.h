#pragma once

#include "Platform/Crypto.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxLink/UsbAuthMessage.h"
#include "VelloxLink/UsbFrameSeal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vellox::link {

// The authentication of one cable link, the same machine on both ends. Each side sends a
// challenge (nonce, fingerprint, fresh agreement key, label); on the peer's challenge it agrees
// the keys and sends a proof signed with its link identity; on the peer's proof the peer is
// proven. Verdicts then travel sealed, and once both are accepted the link is established. After
// its own proof a side only sends sealed frames, and after the peer's proof it only takes them.
//
// The identity key signs through a callback, so this type never holds it. No I/O, no clock, no
// timer: every call that needs the time takes now (monotonic nanoseconds). A new tunnel gets a new
// machine, so keys and counters never outlive one tunnel. Lives on the receiver queue.
class UsbPeerAuth {
public:
    static constexpr uint64_t proofTimeout = 5'000'000'000;
    static constexpr uint64_t pairingTimeout = 120'000'000'000;
    static constexpr uint16_t macProtocolVersion = 2;

    enum class Failure : uint8_t {
        malformed,         // a message before the proof did not decode
        outOfOrder,        // a message arrived in a state where it is not allowed
        reflected,         // the peer's challenge repeats this side's nonce, fingerprint or key
        keyMismatch,       // the proof's key is not the key of the challenge's fingerprint
        badSignature,      // the proof's signature does not verify
        badTag,            // a sealed frame was too short or failed its tag
        sequence,          // a sealed frame carried the wrong counter
        inputBeforeProof,  // bytes that are not an authentication message before the proof
        signingFailed,     // this side could not agree the keys or sign its proof
        timeout,           // the peer was not proven within 5 s
        pairingTimedOut,   // the verdicts were not both accepted within 120 s of the proof
        revoked,           // the peer was trusted and accepted, then removed from the trust book
    };
    // The reason shown to the user when the link closes for this failure.
    static const char* text(Failure failure);
    // The case name, for logs.
    static const char* name(Failure failure);

    struct Send {
        std::vector<uint8_t> bytes;  // send on the link as one frame
        bool operator==(const Send&) const = default;
    };
    struct Proven {
        PeerFingerprint fingerprint;
        std::string label;
        bool operator==(const Proven&) const = default;
    };
    struct PeerVerdict {
        UsbAuthVerdict verdict;
        bool operator==(const PeerVerdict&) const = default;
    };
    struct Data {
        std::vector<uint8_t> bytes;  // an opened payload; the owner decides whether it may flow
        bool operator==(const Data&) const = default;
    };
    struct Failed {
        Failure failure;  // close the link
        bool operator==(const Failed&) const = default;
    };
    using Event = std::variant<Send, Proven, PeerVerdict, Data, Failed>;

    // Signs a transcript with the link identity: a DER ECDSA P-256 SHA-256 signature, or nothing.
    using Signer =
        std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t> transcript)>;

    // The nonce must be exactly 32 bytes; anything else is a programming error and stops the
    // process. The label is cleaned to 64 bytes.
    UsbPeerAuth(UsbAuthRole role, PeerFingerprint fingerprint, std::span<const uint8_t> publicKey,
                std::string label, std::span<const uint8_t> nonce, uint16_t protocolVersion,
                uint64_t now, platform::crypto::P256PrivateKey agreement);

    // The own challenge; the owner sends it once, right after construction.
    std::vector<uint8_t> challengeMessage() const;

    // One frame payload from the link; at most one event.
    std::vector<Event> receive(std::span<const uint8_t> bytes, uint64_t now, const Signer& sign);
    // The same without copying an opened payload: data is a view into bytes (and there is no
    // event); any other outcome is the event receive would give, or nothing.
    struct Received {
        std::optional<std::span<const uint8_t>> data;
        std::optional<Event> event;
    };
    Received receiveView(std::span<const uint8_t> bytes, uint64_t now, const Signer& sign);
    // The sealed verdict frame: only once the peer is proven, and only a first verdict or a step
    // from pairingRequired to accepted.
    std::optional<std::vector<uint8_t>> sendVerdict(UsbAuthVerdict verdict);
    // The trust book changed: sends accepted to a peer waiting with pairingRequired, or fails
    // with revoked when an accepted peer is no longer trusted.
    std::optional<Event> trustChanged(bool trusted);
    // A time-out that has just happened. A clock that runs backwards never times out.
    std::optional<Failure> tick(uint64_t now);
    // Seals an outgoing payload once the keys exist (verdicts are sealed before the link is
    // established); nothing after a failure or once the counter is exhausted.
    std::optional<std::vector<uint8_t>> seal(std::span<const uint8_t> payload);

    bool isEstablished() const;
    bool hasAccepted() const;
    bool isProven() const { return provenPeer_.has_value(); }
    // The Display-mode video key, visible only once the link is established.
    std::optional<platform::crypto::SymmetricKey> videoKey() const;

    UsbAuthRole role() const { return role_; }
    const PeerFingerprint& fingerprint() const { return fingerprint_; }
    const std::string& label() const { return label_; }
    uint16_t protocolVersion() const { return protocolVersion_; }
    const std::vector<uint8_t>& publicKey() const { return publicKey_; }
    const std::vector<uint8_t>& nonce() const { return nonce_; }
    const platform::crypto::P256PublicKey& agreementKey() const { return agreementKey_; }
    uint64_t openedAt() const { return openedAt_; }
    const std::optional<PeerFingerprint>& provenPeer() const { return provenPeer_; }
    const std::optional<std::string>& provenLabel() const { return provenLabel_; }
    uint64_t provenAt() const { return provenAt_; }
    std::optional<UsbAuthVerdict> localVerdict() const { return localVerdict_; }
    std::optional<UsbAuthVerdict> peerVerdict() const { return peerVerdict_; }
    std::optional<Failure> failure() const { return failure_; }
    uint32_t sent() const { return frames_ ? frames_->sent : 0; }
    uint32_t received() const { return frames_ ? frames_->received : 0; }

    // The SHA-256 digest of a 65-byte public key; nothing for any other length.
    static std::optional<std::array<uint8_t, 32>> fingerprint(std::span<const uint8_t> ofPublicKey);
    // True only when the key is a P-256 X9.63 point, the signature is DER, and it verifies over
    // the transcript with SHA-256.
    static bool verifySignature(std::span<const uint8_t> signature,
                                std::span<const uint8_t> publicKey,
                                std::span<const uint8_t> transcript);

private:
    std::vector<Event> fail(Failure failure);
    Event failed(Failure failure);
    std::vector<Event> receiveChallenge(UsbAuthMessage::Challenge challenge, const Signer& sign);
    std::vector<Event> receiveProof(const UsbAuthMessage::Proof& proof, uint64_t now);
    Received receiveSealed(std::span<const uint8_t> frame);
    std::optional<UsbFrameSeal> deriveKeys(const UsbAuthMessage::Challenge& peer) const;

    UsbAuthRole role_;
    PeerFingerprint fingerprint_;
    std::string label_;
    uint16_t protocolVersion_;
    std::vector<uint8_t> publicKey_;
    std::vector<uint8_t> nonce_;
    platform::crypto::P256PrivateKey agreement_;
    platform::crypto::P256PublicKey agreementKey_;
    uint64_t openedAt_;

    std::optional<UsbAuthMessage::Challenge> peerChallenge_;
    std::optional<UsbFrameSeal> frames_;
    std::optional<PeerFingerprint> provenPeer_;
    std::optional<std::string> provenLabel_;
    uint64_t provenAt_ = 0;
    std::optional<UsbAuthVerdict> localVerdict_;
    std::optional<UsbAuthVerdict> peerVerdict_;
    std::optional<Failure> failure_;
};

}  // namespace vellox::link
