/*
 * Puts trust records and pen states into the app's words, and reads the peer's protocol version
 * out of a cable failure's text to tell which side is older.
 */
#include "VelloxReceiver/Values/ReceiverStatus.h"

namespace vellox::receiver {

std::string_view TrustedDevice::pairedByText(link::TrustOrigin origin) {
    switch (origin) {
    case link::TrustOrigin::wired: return "USB cable";
    case link::TrustOrigin::firstUse: return "first use (older build)";
    case link::TrustOrigin::code: return "code";
    case link::TrustOrigin::qr: return "QR code";
    case link::TrustOrigin::allow: return "Allow on Wi-Fi";
    }
    return "code";
}

TrustedDevice TrustedDevice::of(const link::TrustRecord& record) {
    // While a record needs confirming, that text replaces how it was paired; wired still follows
    // the origin.
    return {record.label, record.fingerprint.shortText(), record.fingerprint.hex(),
            record.origin == link::TrustOrigin::wired,
            std::string(record.needsConfirmation ? notConfirmedText : pairedByText(record.origin))};
}

std::string_view ReceiverStatus::rawValue(Pen pen) {
    switch (pen) {
    case Pen::away: return "away";
    case Pen::hovering: return "hovering";
    case Pen::touching: return "touching";
    }
    return "away";
}

std::optional<ReceiverStatus::VersionGap>
ReceiverStatus::versionGapFromCloseReason(std::string_view reason, uint16_t ourVersion) {
    constexpr std::string_view marker = "versionMismatch(peer: ";
    const std::size_t at = reason.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    // Six characters are enough to tell five digits from more: "65535)" gives 5, while "123456"
    // gives 6 and is turned away, so value cannot overflow.
    const std::string_view rest = reason.substr(at + marker.size(), 6);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 5) return std::nullopt;
    uint32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i)
        value = value * 10 + uint32_t(rest[i] - '0');
    if (value > 65535) return std::nullopt;
    // With ourVersion 3, a peer's 2 gives iPadOlder and 4 gives macOlder; equal versions are no
    // gap.
    if (value == ourVersion) return std::nullopt;
    return value < ourVersion ? VersionGap::iPadOlder : VersionGap::macOlder;
}

}  // namespace vellox::receiver
