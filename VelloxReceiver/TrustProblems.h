#pragma once

#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    // The iPads the list named when this computer's link identity was made anew: they know only
    // the one before. Each goes once it links with the new one or is no longer trusted.
    std::vector<link::TrustRecord> mustPairAgain;

    // What about the data folder made a change of the list fail: its state (folderState's words:
    // "gone", or what a folder there again lacks), or, while it was there, the errno of a write it
    // refused (a read-only disk, no right to write, a full disk).
    struct FolderCause {
        std::optional<std::string> state;
        int32_t refused = 0;
        bool operator==(const FolderCause&) const = default;
    };

    // The owner's yes that could not be kept, in the live status until that iPad goes or a new
    // question comes. A cable's iPad goes when its device is detached; a Wi-Fi request is closed
    // by the very refusal that says the failure, so a Wi-Fi failure (no device) goes when Wi-Fi
    // stops. `folder`: what about the data folder failed it (folderCause), when that was why.
    void pairingFailed(ReceiverStatus& live, std::string text, std::optional<int64_t> cableDevice,
                       std::optional<FolderCause> folder = std::nullopt);
    // A Forget that left this iPad trusted, in the live status until that iPad is no longer
    // trusted (a Forget chosen again clears it first). It takes the place of a Forget all's
    // failure: one list says one thing it could not do.
    void forgetFailed(ReceiverStatus& live, std::string fingerprintHex, std::string text,
                      std::optional<FolderCause> folder = std::nullopt);
    // A Forget all iPads that left the list as it was, in the live status until Forget all is
    // chosen again (which clears it first) or no iPad is trusted and no trust problem stands. It
    // takes the place of a Forget's failure.
    void forgetAllFailed(ReceiverStatus& live, std::string text,
                         std::optional<FolderCause> folder = std::nullopt);

    // The data folder's state, as the failure of a change of the list names it: "gone", or what
    // a folder there again lacks ("this computer's link identity"); nothing for any other cause.
    static std::optional<std::string> folderState(const std::exception& error);
    // What about the data folder failed a change of the list: its state, or a write it refused;
    // nothing for any other cause (a damaged list, which its trust problem says).
    static std::optional<FolderCause> folderCause(const std::exception& error);
    // The data folder as it is now known to be (folderState's words; nothing: there with what is
    // in use): each failure it caused in another state goes, as it says what is no longer so, and
    // so does each write it refused while it is away.
    void folderFound(ReceiverStatus& live, const std::optional<std::string>& state);
    // The data folder takes writes again: each failure of a write it refused goes.
    void folderTakesWrites(ReceiverStatus& live);
    // Whether a failure of a write the folder refused stands: the folder is then asked whether it
    // takes writes again.
    bool awaitsWrites() const;
    // What the data folder is known to lack now, in folderState's words: nothing while it holds
    // what is in use (or nothing was found wrong with it).
    std::optional<std::string> folderAway() const;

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
    // What about the data folder failed each shown failure, when that was its cause.
    std::optional<FolderCause> pairingFolder_;
    std::optional<FolderCause> forgetFolder_;
    std::optional<FolderCause> forgetAllFolder_;
};

}  // namespace vellox::receiver
