// Readers of what the user scans or types on the iPad: the QR invitation text and the pairing
// code. The first byte picks the reader, the rest is the text. A text that reads must be the one
// text its value writes (invitation) or read back to the same value (code).
#include "FuzzCheck.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/PairingCode.h"
#include "VelloxLink/PairingInvitation.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vellox::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] % 2 == 0) {
            PairingInvitation invitation = PairingInvitation::parse(text);
            FUZZ_CHECK(invitation.qrText() == text);
            FUZZ_CHECK(!invitation.serviceName.empty());
            FUZZ_CHECK(invitation.secret.size() == PairingInvitation::secretBytes);
            FUZZ_CHECK(PairingInvitation::parse(invitation.qrText()) == invitation);
        } else {
            PairingCode code = PairingCode::parse(text);
            FUZZ_CHECK(code.secret() <= PairingCode::halfMask);
            FUZZ_CHECK(code.check() <= PairingCode::halfMask);
            FUZZ_CHECK(code.text().size() == 11);
            FUZZ_CHECK(PairingCode::parse(code.text()) == code);
        }
    } catch (const LinkWireError&) {
    }
    return 0;
}
