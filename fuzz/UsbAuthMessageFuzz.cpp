// Cable-authentication message reader, and the authentication machine fed with outside bytes.
// Decoded messages must encode to the same bytes and decode to the same message; the machine must
// never produce more than one event per input nor act after a failure.
#include "Platform/Crypto.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/UsbAuthMessage.h"
#include "VelloxLink/UsbPeerAuth.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

using namespace vellox::link;
namespace crypto = vellox::platform::crypto;

namespace {

// Made once: key generation is too slow to repeat for every input.
const UsbPeerAuth& freshMac() {
    static const crypto::P256PrivateKey identity = crypto::P256PrivateKey::generate();
    static const UsbPeerAuth auth(
        UsbAuthRole::mac, PeerFingerprint::ofPublicKey(identity.publicKey()), identity.publicKey(),
        "Fuzz Mac", std::vector<uint8_t>(32, 7), 2, 0, crypto::P256PrivateKey::generate());
    return auth;
}

std::optional<std::vector<uint8_t>> sign(std::span<const uint8_t> transcript) {
    static const crypto::P256PrivateKey identity = crypto::P256PrivateKey::generate();
    return identity.sign(transcript);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    try {
        auto message = UsbAuthMessage::decode(input);
        auto bytes = message.encode();
        if (!std::equal(bytes.begin(), bytes.end(), input.begin(), input.end())) std::abort();
        if (!(UsbAuthMessage::decode(bytes) == message)) std::abort();
    } catch (const LinkWireError&) {
    }

    // The input as up to three payloads on one cable, split at 0xFF 0xFF pairs.
    UsbPeerAuth auth = freshMac();
    std::size_t start = 0;
    for (int part = 0; part < 3 && start <= input.size(); ++part) {
        std::size_t end = start;
        while (end + 1 < input.size() && !(input[end] == 0xFF && input[end + 1] == 0xFF))
            ++end;
        if (end + 1 >= input.size()) end = input.size();
        bool wasFailed = auth.failure().has_value();
        auto events = auth.receive(input.subspan(start, end - start), 1, sign);
        if (events.size() > 1 || (wasFailed && !events.empty())) std::abort();
        start = end + 2;
    }
    if (auth.videoKey() && !auth.isEstablished()) std::abort();
    return 0;
}
