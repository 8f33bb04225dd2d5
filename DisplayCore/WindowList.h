#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DisplayCore/CaptureChange.h"
#include "DisplayCore/DisplayCrop.h"
#include "DisplayCore/DisplaySourceEntry.h"
#include "DisplayCore/SourceFrame.h"

namespace vellox::display {

// A source frame cut down to a crop, as the crop's own rect does.
inline SourceFrame cropped(const SourceFrame& frame, const DisplayCrop& crop) {
    return crop.rect(frame);
}

// One window of the window server's list (front to back), as the caller gathered it.
struct WindowInfo {
    uint32_t id = 0;  // 0 is no window
    int32_t ownerPID = 0;
    std::optional<std::string> ownerName;
    std::optional<std::string> title;
    int64_t layer = 0;  // 0 is the normal application layer
    bool onScreen = false;
    double alpha = 0;
    SourceFrame frame;
};

// Which windows may be offered and how the offered list is ordered.
namespace SourceList {

inline constexpr double minWindowWidth = 200;
inline constexpr double minWindowHeight = 150;
inline constexpr std::size_t maxWindows = 16;
inline constexpr std::size_t maxDisplays = 8;
inline constexpr double minAlpha = 0.01;

struct WindowState {
    enum class Kind : uint8_t { shown, hidden, gone };
    Kind kind = Kind::gone;
    SourceFrame frame;  // only when shown
    bool operator==(const WindowState&) const = default;
};

// The system's own windows (dock, menu bar, notifications) whose owners are never offered.
bool isExcludedOwner(const std::string& cleanedOwner);

std::vector<DisplaySourceEntry> shareableWindows(std::span<const WindowInfo> windows,
                                                 int32_t ownPID, bool withTitles);
WindowState windowState(const WindowInfo& window, int32_t ownPID);
// Main displays first, at most 8 displays, then Extend when offered, then the windows.
std::vector<DisplaySourceEntry> entries(std::span<const DisplaySourceEntry> displays,
                                        std::span<const DisplaySourceEntry> windows,
                                        bool offerExtend);

}  // namespace SourceList

// Watches the one shown window between looks at the window list. A resize is reported only when
// the same new size is seen twice in a row; gone, hidden and resized end the watch.
class WindowWatch {
public:
    struct Event {
        enum class Kind : uint8_t { moved, resized, hidden, gone };
        Kind kind;
        SourceFrame frame;  // only for moved
        bool operator==(const Event&) const = default;
    };
    static constexpr double sizeTolerance = 1;

    explicit WindowWatch(SourceFrame frame) : frame_(frame) {}

    // window is the watched window's current entry, or nothing when it left the list.
    std::optional<Event> observe(const std::optional<WindowInfo>& window);

    const SourceFrame& frame() const { return frame_; }
    bool ended() const { return ended_; }
    const std::optional<SourceFrame>& pendingSize() const { return pendingSize_; }

private:
    SourceFrame frame_;
    bool ended_ = false;
    std::optional<SourceFrame> pendingSize_;
};

namespace WindowStacking {

inline constexpr double coverOverlap = 2;
inline constexpr double matchTolerance = 2;

// Whether no other app's normal window in front covers the point (or, byFrame, the window's frame
// by at least 2 x 2 points). False when the window is missing or not visible.
bool isUncovered(uint32_t windowID, std::optional<ScreenPoint> point, bool byFrame,
                 std::span<const WindowInfo> windows, int32_t ownPID);

// The index of the frame nearest the target (largest side or origin difference at most 2 points;
// the earlier on a tie).
std::optional<std::size_t> closestWindow(std::span<const SourceFrame> frames,
                                         const SourceFrame& target);

}  // namespace WindowStacking

// One window raise at a time, per Display-mode session.
class PendingRaise {
public:
    // False when a raise for this session is already under way; otherwise records it.
    bool begin(uint32_t session) {
        if (session_ == session) return false;
        session_ = session;
        return true;
    }
    void finish(uint32_t session) {
        if (session_ == session) session_.reset();
    }
    std::optional<uint32_t> session() const { return session_; }

private:
    std::optional<uint32_t> session_;
};

}  // namespace vellox::display
