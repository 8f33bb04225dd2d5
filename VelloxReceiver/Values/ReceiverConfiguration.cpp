/*
 * Builds the receiver's settings, names the two keychain places an identity can live in, and
 * decides from the settings and the number of trusted iPads whether pairing opens at start.
 */
#include "VelloxReceiver/Values/ReceiverConfiguration.h"

#include "PenInputCore/SpikeCommand.h"

#include <utility>

namespace vellox::receiver {

// These hold strings built at run time, so a global object in another source file must not read
// them during its own initialization.
const MacLinkKeychain MacLinkKeychain::companion{"com.merrowfeld.vellox.link.companion-identity",
                                                 "companion"};
const MacLinkKeychain MacLinkKeychain::mac{"com.merrowfeld.vellox.link.mac-identity", "mac"};

ReceiverConfiguration::ReceiverConfiguration(std::string serviceName, bool wifi, bool usb,
                                             bool usbAnyProduct, std::string usbProgName,
                                             std::unordered_set<std::string> allowedApps,
                                             MacLinkKeychain keychain, bool pairOnStart)
    : serviceName(std::move(serviceName)), wifi(wifi), usb(usb), usbAnyProduct(usbAnyProduct),
      usbProgName(std::move(usbProgName)), allowedApps(std::move(allowedApps)),
      allowedChords(protocol::KeyChord::defaultAllowed()), keychain(std::move(keychain)),
      pairOnStart(pairOnStart) {}

// Works on a copy, so the configuration it is called on stays unchanged.
ReceiverConfiguration
ReceiverConfiguration::withAllowedChords(std::unordered_set<protocol::KeyChord> chords) const {
    ReceiverConfiguration copy = *this;
    copy.allowedChords = std::move(chords);
    return copy;
}

// pairOnStart wins even when iPads are trusted; opensPairingWhenEmpty matters only at a count of
// zero.
bool ReceiverConfiguration::opensPairingAtStart(int64_t trustedCount) const {
    if (pairOnStart) return true;
    return trustedCount == 0 && opensPairingWhenEmpty;
}

const std::unordered_set<std::string>& ReceiverConfiguration::defaultAllowedApps() {
    return probe::defaultAllowedApps();
}

}  // namespace vellox::receiver
