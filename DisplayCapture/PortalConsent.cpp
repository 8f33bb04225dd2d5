#include "DisplayCapture/PortalConsent.h"

#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

PortalConsent::PortalConsent(std::optional<std::string> restoreToken, Save save_,
                             std::string busAddress)
    : token(std::move(restoreToken)), save(std::move(save_)), busAddress_(std::move(busAddress)) {
    if (token && token->empty()) token.reset();
    if (token) state_ = State::granted;
}

PortalConsent::~PortalConsent() {
    cancelled = true;
    if (asking.joinable()) asking.join();
}

PortalConsent::State PortalConsent::state() const {
    std::lock_guard guard(lock);
    return state_;
}

std::optional<std::string> PortalConsent::restoreToken() const {
    std::lock_guard guard(lock);
    return token;
}

std::optional<PortalStream> PortalConsent::chosen() const {
    std::lock_guard guard(lock);
    return chosen_;
}

std::optional<PixelSize> PortalConsent::pictureSize() const {
    std::lock_guard guard(lock);
    return pictureSize_;
}

void PortalConsent::pictured(PixelSize size) {
    std::lock_guard guard(lock);
    pictureSize_ = size;
}

std::optional<PortalSourceTypes> PortalConsent::availableSourceTypes() {
    {
        std::lock_guard guard(lock);
        if (types) return *types;
    }
    std::optional<PortalSourceTypes> read;
    try {
        read = PortalScreenCast::connect(busAddress_)->availableSourceTypes();
    } catch (const CaptureError&) {
    }
    std::lock_guard guard(lock);
    types = read;
    return read;
}

void PortalConsent::granted(const PortalGrant& grant) {
    std::optional<std::string> kept;
    {
        std::lock_guard guard(lock);
        state_ = State::granted;
        if (!grant.streams.empty()) chosen_ = grant.streams.front();
        if (grant.restoreToken && !grant.restoreToken->empty()) token = grant.restoreToken;
        kept = token;
    }
    if (save && kept) save(kept);
}

void PortalConsent::refused() {
    {
        std::lock_guard guard(lock);
        state_ = State::refused;
        token.reset();
        chosen_.reset();
        pictureSize_.reset();
    }
    if (save) save(std::nullopt);
}

void PortalConsent::ask(bool chooseAgain, std::function<void(State)> done) {
    if (asked.exchange(true)) return;
    if (asking.joinable()) asking.join();
    asking = std::thread([this, chooseAgain, done = std::move(done)] {
        PortalRequest request;
        if (!chooseAgain) request.restoreToken = restoreToken();
        try {
            auto portal = PortalScreenCast::connect(busAddress_);
            granted(portal->start(request, cancelled));
            portal->close();
        } catch (const CaptureError& error) {
            if (error.kind() == CaptureError::Kind::notPermitted) refused();
        }
        asked = false;
        if (done && !cancelled) done(state());
    });
}

}  // namespace vellox::display
