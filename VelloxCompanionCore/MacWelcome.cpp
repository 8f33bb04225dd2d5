/*
 * Decides what the welcome window shows from plain values passed in, keeping no state of its own.
 * firstPage relies on afterConnect once an iPad is connected, so opening the window and finishing
 * the connect page lead to the same next page.
 */
#include "VelloxCompanionCore/MacWelcome.h"

#include "VelloxCompanionCore/PairingShortCode.h"
#include "VelloxCompanionCore/PeerLabel.h"

namespace vellox::companion::MacWelcome {

std::optional<Page> pageFromRaw(int raw) {
    // The range check works because the pages are numbered from 0 without gaps; it must come
    // before the cast, which would accept other numbers.
    if (raw < 0 || raw >= static_cast<int>(allPages.size())) return std::nullopt;
    return static_cast<Page>(raw);
}

ConnectPhase connectPhase(const std::optional<std::string>& offerLabel,
                          const std::optional<std::string>& offerFingerprintHex,
                          const std::optional<std::string>& macFingerprintHex,
                          const std::optional<std::string>& wifiLabel,
                          const std::optional<std::string>& wifiCode, bool controllerConnected,
                          const std::optional<std::string>& controllerLabel) {
    if (offerFingerprintHex && macFingerprintHex) {
        // When the two fingerprints yield no code, the offer is passed over and the Wi-Fi question
        // or the connection is shown instead.
        if (auto code = PairingShortCode::cableCode(*macFingerprintHex, *offerFingerprintHex)) {
            return Allow{PeerLabel::shown(offerLabel.value_or("iPad")), std::move(*code)};
        }
    }
    if (wifiLabel && wifiCode) return AllowWiFi{PeerLabel::shown(*wifiLabel), *wifiCode};
    if (controllerConnected) {
        return Connected{controllerLabel ? PeerLabel::shown(*controllerLabel) : "iPad"};
    }
    return Waiting{};
}

std::string progressLabel(Page page) {
    // Pages count from 0, so connect reads "Step 1 of 3".
    return "Step " + std::to_string(static_cast<int>(page) + 1) + " of " +
           std::to_string(allPages.size());
}

double progress(Page page, const ConnectPhase& phase) {
    switch (page) {
    case Page::ready: return 1.0;
    case Page::accessibility: return 0.6;
    // A connection moves the bar from 0.25 to 0.35, still short of the next page's 0.6.
    case Page::connect: return std::holds_alternative<Connected>(phase) ? 0.35 : 0.25;
    }
    return 0.25;
}

Page firstPage(bool connected, bool accessibilityAllowed) {
    return connected ? afterConnect(accessibilityAllowed) : Page::connect;
}

Page afterConnect(bool accessibilityAllowed) {
    return accessibilityAllowed ? Page::ready : Page::accessibility;
}

std::string allowTitle(std::string_view iPad) {
    return "Allow " + std::string(iPad) + "?";
}

std::string connectedTitle(std::string_view iPad) {
    return std::string(iPad) + " is connected";
}

std::string connectedStatus(std::string_view iPad) {
    return std::string(iPad) + " \u00B7 Connected";
}

}  // namespace vellox::companion::MacWelcome
