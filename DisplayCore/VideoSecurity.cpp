/*
 * Derives the hello proofs and the two directional seal keys of a cable stream, decides which
 * message kinds may arrive, and seals and opens messages with AES-GCM. The keys made by cable go
 * into VideoCipher::make, which assigns them to sending and receiving by side. Each cipher then
 * counts its messages in both directions, and the counter forms the nonce, so messages must be
 * opened in exactly the order they were sealed.
 */
#include "DisplayCore/VideoSecurity.h"

#include <stdexcept>

#include "TabletProtocol/WireWriter.h"

namespace vellox::display {

namespace crypto = platform::crypto;

namespace {

crypto::ByteView ascii(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

constexpr std::size_t tagBytes = crypto::aesGcmTagBytes;

}  // namespace

VideoSecurity VideoSecurity::cable(const crypto::SymmetricKey& key, uint32_t session,
                                   const VideoProofs& proofs) {
    // The salt is 4 session bytes, lowest first, then the Mac's 16 proof bytes at offset 4 and the
    // iPad's at 20. Session 0x01020304 starts it with 04 03 02 01. Both ends must build it
    // identically or their keys differ.
    std::array<uint8_t, 36> salt{};
    for (int i = 0; i < 4; ++i)
        salt[i] = static_cast<uint8_t>(session >> (8 * i));
    std::copy(proofs.mac.bytes.begin(), proofs.mac.bytes.end(), salt.begin() + 4);
    std::copy(proofs.iPad.bytes.begin(), proofs.iPad.bytes.end(), salt.begin() + 20);

    // The hello key lives only in this scope.
    const crypto::SymmetricKey helloKey =
        crypto::hkdfKey(key.bytes, salt, ascii(VideoLabels::helloKey));
    VideoSecurity security;
    security.hello = {helloProof(VideoPeer::mac, helloKey), helloProof(VideoPeer::iPad, helloKey)};
    security.keys = SealKeys{crypto::hkdfKey(key.bytes, salt, ascii(VideoLabels::macToIPad)),
                             crypto::hkdfKey(key.bytes, salt, ascii(VideoLabels::iPadToMac))};
    return security;
}

VideoProof VideoSecurity::helloProof(VideoPeer role, const crypto::SymmetricKey& helloKey) {
    std::vector<uint8_t> text(VideoLabels::helloPrefix.begin(), VideoLabels::helloPrefix.end());
    // The role's word makes the two proofs differ, so one side's proof can't be sent back as the
    // other's.
    const std::string_view word =
        role == VideoPeer::mac ? VideoLabels::macRole : VideoLabels::iPadRole;
    text.insert(text.end(), word.begin(), word.end());
    return VideoProof{crypto::hmacSha256Prefix16(helloKey.bytes, text)};
}

bool VideoSecurity::acceptsHello(const VideoHello& hello, VideoPeer local) const {
    const VideoPeer peer = local == VideoPeer::mac ? VideoPeer::iPad : VideoPeer::mac;
    const VideoProof& expected = peer == VideoPeer::mac ? this->hello.mac : this->hello.iPad;
    // Compared in its own statement, so a wrong role or version below doesn't skip the comparison.
    const bool proofMatches = hello.proof == expected;
    return hello.role == peer && hello.acceptsVersion2() && proofMatches;
}

bool VideoSecurity::admitsIncoming(VideoMessageKind kind, bool peerHelloAccepted) const {
    if (kind == VideoMessageKind::hello) return true;
    if (!isSealed()) return kind != VideoMessageKind::sealed;
    return kind == VideoMessageKind::sealed && peerHelloAccepted;
}

std::optional<VideoCipher> VideoCipher::make(const VideoSecurity& security, bool asMac) {
    if (!security.keys) return std::nullopt;
    // The constructor takes the send key first. The sides get the pair swapped, so what one seals
    // the other can open.
    return asMac ? VideoCipher(security.keys->macToIPad, security.keys->iPadToMac)
                 : VideoCipher(security.keys->iPadToMac, security.keys->macToIPad);
}

std::array<uint8_t, 12> VideoCipher::nonce(uint64_t counter) {
    std::array<uint8_t, 12> nonce{};
    // Counter 258 (0x0102) puts 1 in byte 10 and 2 in byte 11.
    for (int i = 0; i < 8; ++i)
        nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * (7 - i)));
    return nonce;
}

std::vector<uint8_t> VideoCipher::seal(std::span<const uint8_t> message) {
    // A counter that would wrap would reuse a nonce; no connection lives that long.
    if (sent_ == UINT64_MAX) throw std::logic_error("video cipher counter exhausted");
    // The number is used up before encrypting, so a throw further down can't lead to the same
    // nonce being used twice.
    const uint64_t counter = sent_++;
    // The library appends the tag to the ciphertext, which is the wire order after the counter.
    const std::vector<uint8_t> sealed = crypto::aesGcmSeal(sendKey_, nonce(counter), message);

    // The 8 is the counter. With a 16-byte tag, a 100-byte message gives a payload of 124.
    const std::size_t payloadBytes = 8 + sealed.size();
    protocol::WireWriter out(VideoChannel::headerBytes + payloadBytes);
    out.reserve(VideoChannel::headerBytes + payloadBytes);
    out.writeBytes(VideoChannel::magic, "magic");
    out.writeU8(VideoChannel::version, "version");
    out.writeU8(static_cast<uint8_t>(VideoMessageKind::sealed), "kind");
    out.writeU32(static_cast<uint32_t>(payloadBytes), "length");
    out.writeU64(counter, "counter");
    out.writeBytes(sealed, "ciphertext");
    return std::move(out).takeBytes();
}

VideoCipher::Opened VideoCipher::open(uint64_t counter, std::span<const uint8_t> ciphertext,
                                      std::span<const uint8_t> tag) {
    // After counter 5 was opened, a second 5 fails here with expected 6 and got 5, before any
    // decryption.
    if (counter != received_) return Failure{CounterMismatch{received_, counter}};
    if (tag.size() != tagBytes) return Failure{Malformed{}};
    std::vector<uint8_t> sealed;
    sealed.reserve(ciphertext.size() + tagBytes);
    sealed.insert(sealed.end(), ciphertext.begin(), ciphertext.end());
    sealed.insert(sealed.end(), tag.begin(), tag.end());
    auto plaintext = crypto::aesGcmOpen(receiveKey_, nonce(counter), sealed);
    if (!plaintext) return Failure{Authentication{}};
    // Reached only once the tag has verified, so a forged message leaves the counter where the
    // genuine one still fits.
    received_ = counter + 1;
    return std::move(*plaintext);
}

}  // namespace vellox::display
