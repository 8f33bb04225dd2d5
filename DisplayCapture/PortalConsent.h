#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "DisplayCapture/PortalScreenCast.h"
#include "Platform/DefaultsStore.h"

namespace vellox::display {

// What is kept of the user's choices between runs: the restore token of the shared screen or
// window with what it was (its kind, its size in the desktop's points and the size of its
// pictures), so the source list after a restart shows the real size, and the restore token of
// the Extend screen, which is a choice of its own.
struct PortalChoice {
    static constexpr std::string_view tokenKey = "display.portalRestoreToken.v1";
    static constexpr std::string_view sourceKey = "display.portalSource.v1";
    static constexpr std::string_view extendTokenKey = "display.portalExtendToken.v1";

    std::optional<std::string> restoreToken;
    std::optional<PortalStream> chosen;  // its node is not kept
    std::optional<PixelSize> pictureSize;
    std::optional<std::string> extendRestoreToken;

    // Empty tokens, and a source that is not a list of five sensible numbers, read as absent.
    static PortalChoice read(const platform::DefaultsStore& defaults);
    void write(platform::DefaultsStore& defaults) const;

    bool operator==(const PortalChoice&) const = default;
};

// What the user allowed through the desktop's screen-cast portal: on Wayland this is the Screen
// Recording permission. A session the user granted leaves a restore token, kept in the settings
// so that later sessions start without asking again; only a refused dialog forgets it. It also
// remembers what the last session showed (the chosen monitor or window, its size), which is all a
// Wayland client may know of the desktop, and, apart, the token of the Extend screen.
//
// Shared by the main queue (the permission row, the source list) and the streamer's queue (the
// capture); every call may come from any thread. `save` is called with everything to keep after
// each change, on the thread that learned it.
class PortalConsent {
public:
    enum class State : uint8_t { unasked, granted, refused };
    using Save = std::function<void(const PortalChoice&)>;

    // `busAddress` empty: the session bus.
    PortalConsent(PortalChoice kept, Save save, std::string busAddress = {});
    ~PortalConsent();
    PortalConsent(const PortalConsent&) = delete;
    PortalConsent& operator=(const PortalConsent&) = delete;

    // Granted once a session was granted (or a token is kept from an earlier one).
    State state() const;
    std::optional<std::string> restoreToken() const;
    std::optional<PortalStream> chosen() const;
    // The pixel size of the last session's pictures (the chosen size is in the desktop's
    // points, which a scaled desktop makes smaller).
    std::optional<PixelSize> pictureSize() const;
    const std::string& busAddress() const { return busAddress_; }
    // The portal's source types, asked once; nothing when there is no portal.
    std::optional<PortalSourceTypes> availableSourceTypes();

    // A session started: keeps its new token (a token serves once) and its first stream.
    void granted(const PortalGrant& grant);
    // The user or the desktop said no: the kept choice is forgotten.
    void refused();
    // A session's pictures arrived at this size.
    void pictured(PixelSize size);

    // The Extend screen's own choice: kept when granted, forgotten only when its dialog refused.
    std::optional<std::string> extendRestoreToken() const;
    void extendGranted(const std::optional<std::string>& token);
    void extendRefused();

    // Opens the desktop's sharing dialog for a session that only asks (its picture is not
    // used), on a thread of its own; `chooseAgain` drops the kept choice so the dialog shows
    // even when a token would restore it. `done` runs on that thread with the new state. Does
    // nothing while an earlier question is open.
    void ask(bool chooseAgain, std::function<void(State)> done);

private:
    // Saves the kept choice after a change made under the lock.
    void changed(std::unique_lock<std::mutex>& guard);

    mutable std::mutex lock;
    PortalChoice kept;
    State state_ = State::unasked;
    std::optional<std::optional<PortalSourceTypes>> types;
    Save save;
    std::string busAddress_;
    std::thread asking;
    std::atomic<bool> asked{false};
    std::atomic<bool> cancelled{false};
};

}  // namespace vellox::display
