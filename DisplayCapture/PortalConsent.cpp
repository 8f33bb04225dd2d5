/*
 * Keeps what the desktop's portal answered, in memory under one mutex and, through a callback,
 * wherever the owner stores it. PortalChoice::read turns stored settings into a choice and write
 * puts one back, both treating the source as void without its token. PortalConsent starts from
 * such a choice; granted, refused, pictured and the two Extend updates alter it under the lock and
 * hand the guard to changed, which copies, unlocks and saves. ask runs a portal session on its own
 * thread and feeds the outcome into granted or refused.
 */
#include "DisplayCapture/PortalConsent.h"

#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

namespace {

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

PortalChoice PortalChoice::read(const platform::DefaultsStore& defaults) {
    PortalChoice choice;
    choice.restoreToken = nonEmpty(defaults.string(tokenKey));
    choice.extendRestoreToken = nonEmpty(defaults.string(extendTokenKey));
    // [source type, width, height, picture width, picture height]
    const auto source = defaults.array(sourceKey);
    // Both tokens are read by now, so an early return from here on loses only the source.
    if (!choice.restoreToken || !source || source->size() != 5) return choice;
    int64_t numbers[5] = {};
    for (std::size_t i = 0; i < 5; ++i) {
        const int64_t* number = (*source)[i].integer();
        // One bad entry drops the whole source: [1, 2560, 1440, 0, 70000] leaves chosen empty
        // though its first three numbers would do.
        if (number == nullptr || *number < 0 || *number > 65535) return choice;
        numbers[i] = *number;
    }
    if (numbers[1] < 1 || numbers[2] < 1) return choice;
    PortalStream chosen;
    chosen.sourceType = static_cast<uint32_t>(numbers[0]);
    chosen.size = {numbers[1], numbers[2]};
    choice.chosen = chosen;
    // Zeros are what write stores for an unknown picture size: [1, 2560, 1440, 0, 0] gives a 2560
    // x 1440 source and no picture size.
    if (numbers[3] > 0 && numbers[4] > 0) choice.pictureSize = PixelSize{numbers[3], numbers[4]};
    return choice;
}

// Each key is either set or removed, so no value from an earlier write outlives the choice it
// belonged to.
void PortalChoice::write(platform::DefaultsStore& defaults) const {
    if (restoreToken)
        defaults.set(tokenKey, *restoreToken);
    else
        defaults.remove(tokenKey);
    if (extendRestoreToken)
        defaults.set(extendTokenKey, *extendRestoreToken);
    else
        defaults.remove(extendTokenKey);
    if (restoreToken && chosen && chosen->size.width > 0 && chosen->size.height > 0) {
        const PixelSize picture = pictureSize.value_or(PixelSize{});
        defaults.set(sourceKey, platform::DefaultsValue::Array{
                                    int64_t{chosen->sourceType}, chosen->size.width,
                                    chosen->size.height, picture.width, picture.height});
    } else {
        defaults.remove(sourceKey);
    }
}

PortalConsent::PortalConsent(PortalChoice kept_, Save save_, std::string busAddress)
    : kept(std::move(kept_)), save(std::move(save_)), busAddress_(std::move(busAddress)) {
    kept.restoreToken = nonEmpty(kept.restoreToken);
    kept.extendRestoreToken = nonEmpty(kept.extendRestoreToken);
    if (!kept.restoreToken) {
        kept.chosen.reset();
        kept.pictureSize.reset();
    }
    // A node id belongs to one session. It is zeroed here and in granted, or the same source would
    // look like a new one in each session.
    if (kept.chosen) kept.chosen->nodeID = 0;
    if (kept.restoreToken) state_ = State::granted;
}

PortalConsent::~PortalConsent() {
    // Set before the join: the portal's start is given this flag, and without it the join could
    // wait for the user to answer the dialog.
    cancelled = true;
    if (asking.joinable()) asking.join();
}

// Takes the guard locked and leaves it unlocked. save runs outside the lock so that it can call
// the getters, which take the same mutex, without a deadlock.
void PortalConsent::changed(std::unique_lock<std::mutex>& guard) {
    const PortalChoice copy = kept;
    guard.unlock();
    if (save) save(copy);
}

PortalConsent::State PortalConsent::state() const {
    std::lock_guard guard(lock);
    return state_;
}

std::optional<std::string> PortalConsent::restoreToken() const {
    std::lock_guard guard(lock);
    return kept.restoreToken;
}

std::optional<PortalStream> PortalConsent::chosen() const {
    std::lock_guard guard(lock);
    return kept.chosen;
}

std::optional<PixelSize> PortalConsent::pictureSize() const {
    std::lock_guard guard(lock);
    return kept.pictureSize;
}

void PortalConsent::pictured(PixelSize size) {
    std::unique_lock guard(lock);
    if (kept.pictureSize == size) return;
    kept.pictureSize = size;
    changed(guard);
}

std::optional<PortalSourceTypes> PortalConsent::availableSourceTypes() {
    {
        std::lock_guard guard(lock);
        // The outer optional tells whether the portal was asked, the inner one what it answered,
        // so a failed connection is remembered as "nothing" and not tried again.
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
    std::unique_lock guard(lock);
    state_ = State::granted;
    if (!grant.streams.empty()) {
        PortalStream first = grant.streams.front();
        first.nodeID = 0;
        // A new choice: its pictures are yet to be seen.
        if (kept.chosen != first) kept.pictureSize.reset();
        kept.chosen = first;
    }
    if (grant.restoreToken && !grant.restoreToken->empty()) kept.restoreToken = grant.restoreToken;
    changed(guard);
}

void PortalConsent::refused() {
    std::unique_lock guard(lock);
    state_ = State::refused;
    kept.restoreToken.reset();
    kept.chosen.reset();
    kept.pictureSize.reset();
    changed(guard);
}

std::optional<std::string> PortalConsent::extendRestoreToken() const {
    std::lock_guard guard(lock);
    return kept.extendRestoreToken;
}

// Neither Extend update touches state_, which speaks for the shared screen or window alone.
void PortalConsent::extendGranted(const std::optional<std::string>& token) {
    std::unique_lock guard(lock);
    if (!token || token->empty() || kept.extendRestoreToken == token) return;
    kept.extendRestoreToken = token;
    changed(guard);
}

void PortalConsent::extendRefused() {
    std::unique_lock guard(lock);
    if (!kept.extendRestoreToken) return;
    kept.extendRestoreToken.reset();
    changed(guard);
}

void PortalConsent::ask(bool chooseAgain, std::function<void(State)> done) {
    if (asked.exchange(true)) return;
    // The earlier thread has finished its question but is still joinable, and assigning over a
    // joinable std::thread ends the program.
    if (asking.joinable()) asking.join();
    asking = std::thread([this, chooseAgain, done = std::move(done)] {
        PortalRequest request;
        // Choosing again only leaves the token out of the request. The kept choice stays until the
        // portal grants or refuses, so a failed connection loses nothing.
        if (!chooseAgain) request.restoreToken = restoreToken();
        try {
            auto portal = PortalScreenCast::connect(busAddress_);
            granted(portal->start(request, cancelled));
            portal->close();
        } catch (const CaptureError& error) {
            // Other errors leave the state as it was, and done then receives that earlier state.
            if (error.kind() == CaptureError::Kind::notPermitted) refused();
        }
        asked = false;
        if (done && !cancelled) done(state());
    });
}

}  // namespace vellox::display
