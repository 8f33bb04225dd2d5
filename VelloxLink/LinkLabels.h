#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Every fixed ASCII label of the link protocol: transcript prefixes, HKDF salts and infos, the TLS
// exporter label. The texts are ours; their lengths are part of the protocol, so each one is
// pinned below. The iPad client carries this same header: both ends must hold identical bytes.
// Changing any text breaks every peer that has not changed with it.
namespace vellox::link::labels {

constexpr bool isPrintableAscii(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// Cable peer authentication.
inline constexpr std::string_view cableTranscript = "vellox-usb-v2";
inline constexpr std::string_view cableSessionKeys = "vellox-usb-frame-keys";
inline constexpr std::string_view cableVideoKey = "vellox-usb-video-v2";
static_assert(cableTranscript.size() == 13);
static_assert(cableSessionKeys.size() == 21);
static_assert(cableVideoKey.size() == 19);

// Pairing by code or QR on the Wi-Fi link.
inline constexpr std::string_view pairingSalt = "vellox-pair-v1";
inline constexpr std::string_view pairingCodeCheckInfo = "code-check";
inline constexpr std::string_view pairingProofKeyInfo = "pair-proof";
inline constexpr std::string_view pairingConfirmKeyInfo = "confirm-key";
inline constexpr std::string_view pairingTranscript = "vellox-pair";
static_assert(pairingSalt.size() == 14);
static_assert(pairingCodeCheckInfo.size() == 10);
static_assert(pairingProofKeyInfo.size() == 10);
static_assert(pairingConfirmKeyInfo.size() == 11);
static_assert(pairingTranscript.size() == 11);

// The allow flow for iPads that are not paired.
inline constexpr std::string_view allowCommitment = "vellox-allow-commit-v1";
inline constexpr std::string_view allowTranscript = "vellox-allow";
inline constexpr std::string_view allowCode = "vellox-allow-code-v1";
inline constexpr std::string_view allowAcceptSalt = "vellox-allow-ok";
inline constexpr std::string_view allowAcceptInfo = "accept-key";
static_assert(allowCommitment.size() == 22);
static_assert(allowTranscript.size() == 12);
static_assert(allowCode.size() == 20);
static_assert(allowAcceptSalt.size() == 15);
static_assert(allowAcceptInfo.size() == 10);

// The short code both screens show when a proven iPad on the cable offers to pair.
inline constexpr std::string_view cableShortCode = "vellox-cable-code-v1";
static_assert(cableShortCode.size() == 20);

// The TLS exporter label that binds pairing and allow proofs to one Wi-Fi connection.
inline constexpr std::string_view pairingExporter = "EXPORTER-vellox-pairing";
static_assert(pairingExporter.size() == 23);

static_assert(isPrintableAscii(cableTranscript) && isPrintableAscii(cableSessionKeys) &&
              isPrintableAscii(cableVideoKey) && isPrintableAscii(pairingSalt) &&
              isPrintableAscii(pairingCodeCheckInfo) && isPrintableAscii(pairingProofKeyInfo) &&
              isPrintableAscii(pairingConfirmKeyInfo) && isPrintableAscii(pairingTranscript) &&
              isPrintableAscii(allowCommitment) && isPrintableAscii(allowTranscript) &&
              isPrintableAscii(allowCode) && isPrintableAscii(allowAcceptSalt) &&
              isPrintableAscii(allowAcceptInfo) && isPrintableAscii(cableShortCode) &&
              isPrintableAscii(pairingExporter));

// A label as the bytes that go into a hash, MAC or KDF.
inline std::span<const uint8_t> bytes(std::string_view label) {
    return {reinterpret_cast<const uint8_t*>(label.data()), label.size()};
}

}  // namespace vellox::link::labels
