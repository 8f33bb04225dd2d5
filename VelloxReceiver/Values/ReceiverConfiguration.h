#pragma once

#include "TabletProtocol/KeyChord.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace vellox::receiver {

// Where this computer's link identity and its trust book are kept in the secret store.
struct MacLinkKeychain {
    // The service of the one item that holds the trust book.
    static constexpr const char* trustService = "com.merrowfeld.vellox.link.trust";

    std::string identityLabel;  // the label of the identity key and its certificate
    std::string trustAccount;   // the account of the trust book's item

    // The app's identity and trust list.
    static const MacLinkKeychain companion;
    // A second, separate identity and trust list.
    static const MacLinkKeychain mac;

    bool operator==(const MacLinkKeychain&) const = default;
};

// What the app hands the receiver at construction and on every settings change.
struct ReceiverConfiguration {
    std::string serviceName;  // advertised on Wi-Fi; also the Mac's label on the cable
    bool wifi = true;
    bool usb = true;
    bool usbAnyProduct = false;  // accept a cable device of any product ID
    std::string usbProgName;     // the program name told to usbmuxd
    std::unordered_set<std::string> allowedApps;
    std::unordered_set<std::string> allowedShortcuts;
    std::unordered_set<protocol::KeyChord> allowedChords;
    MacLinkKeychain keychain = MacLinkKeychain::companion;
    bool pairOnStart = false;
    bool opensPairingWhenEmpty = true;
    bool wifiPlayout = true;  // even out Wi-Fi pen delivery; off delivers every sample at once
    // How the user starts again after a damaged identity or trust list, as the user does it
    // where this receiver runs: the app's button, or a command.
    std::string startAgain = "Choose Forget all iPads";
    // How the user pairs an iPad offered on the cable, where this receiver runs, said after "Pair
    // this iPad to use it: " ("{iPad}" stands for its name in quotes): the app's settings page,
    // or the command's typed code.
    std::string pairOnCable = "Settings \u203A iPad shows {iPad} with Pair.";
    // The program this receiver runs in, as the user knows it: an iPad declined with Not now is
    // not asked about again until it restarts.
    std::string programName = "Stylora";

    // No shortcuts, the default chords, pairing opened when nobody is trusted, Wi-Fi playout on.
    ReceiverConfiguration(std::string serviceName, bool wifi, bool usb, bool usbAnyProduct,
                          std::string usbProgName, std::unordered_set<std::string> allowedApps,
                          MacLinkKeychain keychain, bool pairOnStart);

    ReceiverConfiguration withAllowedChords(std::unordered_set<protocol::KeyChord> chords) const;

    // Whether a pairing window opens as soon as the trust list is first available.
    bool opensPairingAtStart(int64_t trustedCount) const;

    // The apps offered when the app has no saved list: the pen input core's default launch set.
    static const std::unordered_set<std::string>& defaultAllowedApps();

    bool operator==(const ReceiverConfiguration&) const = default;
};

}  // namespace vellox::receiver
