#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellox::display {

// Whether the screen may be captured for the iPad, from the Screen Recording permission and the
// user's wish to share, and the status line that explains it. Lives with the Display streamer.
class ShareGate {
public:
    struct Permission {
        enum class Kind : uint8_t { notGranted, unknown, granted };
        Kind kind = Kind::unknown;
        bool requested = false;  // only for notGranted: the system prompt has been shown
        bool operator==(const Permission&) const = default;
    };
    enum class Effect : uint8_t { none, requestPermission, openSystemSettings };

    bool isSharing() const { return sharing_.has_value(); }
    bool isLive() const {
        return permission_.kind == Permission::Kind::granted && sharing_ && peerConnected_;
    }
    std::string statusText() const;

    // The permission as the system now reports it.
    void permissionChanged(bool granted);
    // The outcome of a permission request.
    void permissionAnswered(bool granted);
    Effect startSharing(std::string label);
    // The user stopped sharing.
    void stopSharing();
    // Sharing ended on its own; the reason shows in the status line.
    void sharingStopped(std::string reason);
    void setPeerConnected(bool connected) { peerConnected_ = connected; }

    const Permission& permission() const { return permission_; }
    const std::optional<std::string>& sharing() const { return sharing_; }
    bool peerConnected() const { return peerConnected_; }
    const std::optional<std::string>& lastStopReason() const { return lastStopReason_; }

private:
    Permission permission_;
    std::optional<std::string> sharing_;
    bool peerConnected_ = false;
    std::optional<std::string> lastStopReason_;
};

}  // namespace vellox::display
