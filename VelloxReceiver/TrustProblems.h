#pragma once

#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vellox::receiver {

// What is wrong with this computer's link identity and trusted-iPad list as the receiver found
// them, and what the owner's last pairing, Forget and Forget all could not do: the flags that keep
// each problem said once, and the failures the status shows with what each is about, so that a
// failure goes once its iPad or its question does. No clock and no I/O. Lives on the receiver
// queue.
struct TrustProblems {
    // The stored link identity is there but cannot be read (the one in use, if any, was loaded
    // before it was damaged); forgetting all iPads replaces it.
    bool identityDamaged = false;
    // The stored trusted-iPad list cannot be read while the one in use serves on; the trust
    // problem says so until it can be read again or every iPad is forgotten.
    bool trustListDamaged = false;
    // The data folder was found gone and the log said so; said again after it came back.
    bool saidDataFolderGone = false;
    // What the data folder lacked when it was there again, as last said; empty otherwise.
    std::string folderBackWithout;

    // The owner's yes that could not be kept, in the live status until that iPad goes or a new
    // question comes. A cable's iPad goes when its device is detached; a Wi-Fi request is closed
    // by the very refusal that says the failure, so a Wi-Fi failure (no device) goes when Wi-Fi
    // stops.
    void pairingFailed(ReceiverStatus& live, std::string text, std::optional<int64_t> cableDevice);
    // A Forget that left this iPad trusted, in the live status until that iPad is no longer
    // trusted (a Forget chosen again clears it first).
    void forgetFailed(ReceiverStatus& live, std::string fingerprintHex, std::string text);
    // A Forget all iPads that left the list as it was, in the live status until Forget all is
    // chosen again (which clears it first) or no iPad is trusted and no trust problem stands.
    void forgetAllFailed(ReceiverStatus& live, std::string text);

    // Drops from a rebuilt status each failure whose iPad or question is gone.
    void settle(ReceiverStatus& next, const std::function<bool(int64_t device)>& cableAttached,
                bool wifiRunning);

private:
    struct PairingFailureOn {
        std::optional<int64_t> cableDevice;
    };
    std::optional<PairingFailureOn> pairingFailureOn_;
    // The iPad the last failed Forget left trusted (its fingerprint in hex).
    std::string forgetFailedHex_;
};

}  // namespace vellox::receiver
