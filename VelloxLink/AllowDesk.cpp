/*
 * Decides which connection may put an allow request before the user. claim opens the single
 * prompt, setCode makes it visible to pending, and answer, withdraw, expire or closing the desk
 * removes it. The token ties later calls to the connection that made the claim. Callers must call
 * expire themselves, as no timer runs here.
 */
#include "VelloxLink/AllowDesk.h"

#include "VelloxLink/LinkText.h"
#include "VelloxLink/PairingOffer.h"

#include <algorithm>

namespace vellox::link {

std::optional<uint64_t> AllowDesk::setListening(bool listening) {
    listening_ = listening;
    if (listening || !prompt_) return std::nullopt;
    const uint64_t token = prompt_->token;
    prompt_.reset();
    return token;
}

std::optional<AllowResult> AllowDesk::claim(uint64_t token, const PeerFingerprint& fingerprint,
                                            std::string_view label, bool available, uint64_t now) {
    if (!available) return AllowResult::notListening();
    if (std::find(declined_.begin(), declined_.end(), fingerprint) != declined_.end()) {
        return AllowResult::declined();
    }
    // A repeated claim with the same token passes here; it uses another place in the window and
    // replaces the prompt, without its code.
    if (prompt_ && prompt_->token != token) return AllowResult::busy();
    if (now < cooldownUntil_)
        return AllowResult::coolingDown(wholeSecondsCapped(cooldownUntil_ - now));

    // Claims stamped later than now (a clock that stepped back) stay in the window.
    std::erase_if(claims_, [&](uint64_t t) { return t <= now && now - t >= claimWindow; });
    if (claims_.size() >= claimLimit) {
        // The wait lasts until the oldest claim is 10 minutes old: if that was made 4 minutes ago,
        // 6 remain.
        return AllowResult::coolingDown(wholeSecondsCapped(claims_.front() + claimWindow - now));
    }
    claims_.push_back(now);
    prompt_ =
        Prompt{token, fingerprint, LinkText::sanitize(label), std::nullopt, now, now + codeWindow};
    return std::nullopt;
}

bool AllowDesk::setCode(uint64_t token, AllowCode code, uint64_t now) {
    if (!prompt_ || prompt_->token != token || prompt_->code) return false;
    prompt_->code = code;
    // The deadline is replaced, not extended: a code set 3 s after the claim gives 63 s in all.
    prompt_->expiresAt = now + answerWindow;
    return true;
}

std::optional<AllowDesk::Prompt> AllowDesk::pending(uint64_t now) const {
    // An overdue prompt is hidden but still keeps other tokens busy until expire removes it.
    if (prompt_ && prompt_->code && now < prompt_->expiresAt) return prompt_;
    return std::nullopt;
}

std::optional<AllowDesk::Prompt> AllowDesk::answer(const PeerFingerprint& fingerprint, bool allow,
                                                   uint64_t now) {
    auto shown = pending(now);
    if (!shown || shown->fingerprint != fingerprint) return std::nullopt;
    prompt_.reset();
    if (!allow) {
        decline(fingerprint);
        cooldownUntil_ = now + cooldown;
    }
    return shown;
}

void AllowDesk::decline(const PeerFingerprint& fingerprint) {
    // Removing an earlier entry first avoids duplicates and makes a repeated decline the newest.
    std::erase(declined_, fingerprint);
    declined_.push_back(fingerprint);
    if (declined_.size() > declinedCapacity) {
        declined_.erase(declined_.begin(),
                        declined_.begin() +
                            static_cast<std::ptrdiff_t>(declined_.size() - declinedCapacity));
    }
}

void AllowDesk::withdraw(uint64_t token, uint64_t now) {
    if (!prompt_ || prompt_->token != token) return;
    const bool hadCode = prompt_->code.has_value();
    prompt_.reset();
    if (!hadCode) cooldownUntil_ = now + cooldown;
}

std::optional<uint64_t> AllowDesk::expire(uint64_t now) {
    // At exactly expiresAt pending already hides the prompt and expire takes it, so the two do not
    // overlap.
    if (!prompt_ || now < prompt_->expiresAt) return std::nullopt;
    const uint64_t token = prompt_->token;
    prompt_.reset();
    cooldownUntil_ = now + cooldown;
    return token;
}

}  // namespace vellox::link
