#pragma once

#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/PeerFingerprint.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::link {

// The Mac's desk for allow requests: at most one prompt at a time, 5 s for the iPad to reveal its
// nonce and then 60 s for the user to answer, a 10 s cool-down after a decline, an expiry or an
// early withdrawal, at most 5 prompts in any 10 minutes, and the last 16 declined iPads refused at
// once. Lives inside the trust gate; every call that needs the time takes now.
class AllowDesk {
public:
    static constexpr uint64_t codeWindow = 5'000'000'000;  // claim to code
    static constexpr uint64_t answerWindow = 60'000'000'000;
    static constexpr uint64_t cooldown = 10'000'000'000;
    static constexpr std::size_t claimLimit = 5;
    static constexpr uint64_t claimWindow = 600'000'000'000;
    static constexpr std::size_t declinedCapacity = 16;
    // The longest a link session waits for the decision after the reveal.
    static constexpr uint64_t decisionDeadline = codeWindow + answerWindow;

    struct Prompt {
        uint64_t token;  // names the requesting connection
        PeerFingerprint fingerprint;
        std::string label;  // the request's name, cleaned; the label of the iPad's record
        std::optional<AllowCode> code;  // set once the reveal opened the commitment
        uint64_t claimedAt;
        uint64_t expiresAt;

        bool operator==(const Prompt&) const = default;
    };

    // Opens or closes the desk. Closing removes a pending prompt and returns its token, so that
    // request can be refused; no cool-down starts.
    std::optional<uint64_t> setListening(bool listening);
    // Nothing when the request now holds the desk with a new prompt; otherwise the refusal:
    // notListening, declined, busy or coolingDown. `available` says whether requests are taken
    // now (listening, or a pairing offer is open).
    std::optional<AllowResult> claim(uint64_t token, const PeerFingerprint& fingerprint,
                                     std::string_view label, bool available, uint64_t now);
    // Sets the code of this token's prompt once; the user then has 60 s. False when there is no
    // such prompt or its code is already set.
    bool setCode(uint64_t token, AllowCode code, uint64_t now);
    // The question the Mac shows: the prompt once its code is set, until it expires.
    std::optional<Prompt> pending(uint64_t now) const;
    // The user's answer for this iPad: removes and returns the shown prompt; a no also declines
    // the iPad and starts the cool-down. Nothing, and no change, when no shown prompt fits.
    std::optional<Prompt> answer(const PeerFingerprint& fingerprint, bool allow, uint64_t now);
    // Remembers a declined iPad (the last 16).
    void decline(const PeerFingerprint& fingerprint);
    // The requesting connection went away or was refused. A withdrawal before the code starts the
    // cool-down.
    void withdraw(uint64_t token, uint64_t now);
    // Removes a prompt whose time ran out, with or without code, starts the cool-down and returns
    // its token, so the request can be closed as expired.
    std::optional<uint64_t> expire(uint64_t now);

    bool listening() const { return listening_; }
    const std::optional<Prompt>& prompt() const { return prompt_; }
    uint64_t cooldownUntil() const { return cooldownUntil_; }
    const std::vector<uint64_t>& claims() const { return claims_; }
    const std::vector<PeerFingerprint>& declined() const { return declined_; }

    bool operator==(const AllowDesk&) const = default;

private:
    bool listening_ = false;
    std::optional<Prompt> prompt_;
    uint64_t cooldownUntil_ = 0;
    std::vector<uint64_t> claims_;           // oldest first
    std::vector<PeerFingerprint> declined_;  // oldest first
};

}  // namespace vellox::link
