/*
 * Turns snapshots of the window list into the sources a user can pick, follows one picked window
 * from snapshot to snapshot, and tells whether other windows cover it. Listing and windowState
 * share the same owner, visibility and size tests, so a listed window counts as shown while its
 * data stays the same. WindowWatch keeps state between calls and must see its observations in
 * order; the other functions depend only on their arguments.
 */
#include "DisplayCore/WindowList.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace vellox::display {

namespace {

constexpr std::array<std::string_view, 6> excludedOwners = {"Window Server",  "Dock",
                                                            "Control Center", "Notification Center",
                                                            "SystemUIServer", "WindowManager"};

// The cleaned owner name when the window belongs to an app that may be shown.
std::optional<std::string> eligibleOwner(const WindowInfo& window, int32_t ownPID) {
    if (window.id == 0 || window.layer != 0 || window.ownerPID == ownPID) return std::nullopt;
    if (!window.ownerName) return std::nullopt;
    // Cleaning comes first because the exclusion list is matched against the cleaned name, and a
    // name may be empty only after cleaning.
    std::string owner = DisplaySourceEntry::cleanName(*window.ownerName);
    if (owner.empty() || SourceList::isExcludedOwner(owner)) return std::nullopt;
    return owner;
}

bool isVisible(const WindowInfo& window) {
    return window.onScreen && window.alpha > SourceList::minAlpha;
}

bool isShareableFrame(const SourceFrame& frame) {
    return frame.isUsable() && frame.width >= SourceList::minWindowWidth &&
           frame.height >= SourceList::minWindowHeight;
}

int64_t wholePoints(double side) {
    // Clamped before the cast, since converting a double beyond the integer's range is undefined.
    // 800.5 becomes 801 and 70000 becomes 65535.
    return static_cast<int64_t>(std::min(std::round(side), 65535.0));
}

}  // namespace

bool SourceList::isExcludedOwner(const std::string& cleanedOwner) {
    return std::find(excludedOwners.begin(), excludedOwners.end(), cleanedOwner) !=
           excludedOwners.end();
}

std::vector<DisplaySourceEntry> SourceList::shareableWindows(std::span<const WindowInfo> windows,
                                                             int32_t ownPID, bool withTitles) {
    std::vector<DisplaySourceEntry> out;
    for (const auto& window : windows) {
        // The cap counts accepted entries, not windows looked at, so skipped windows take no place
        // and earlier ones win.
        if (out.size() >= maxWindows) break;
        auto owner = eligibleOwner(window, ownPID);
        if (!owner || !isVisible(window) || !isShareableFrame(window.frame)) continue;
        std::string name = *owner;
        if (withTitles && window.title) {
            const std::string title = DisplaySourceEntry::cleanName(*window.title);
            // A title equal to the owner is left out: "Notes" titled "Notes" stays "Notes", while
            // the title "Shopping" gives "Notes — Shopping".
            if (!title.empty() && title != *owner) name += " \u2014 " + title;
        }
        auto entry = DisplaySourceEntry::make(DisplaySource::window(window.id), name,
                                              wholePoints(window.frame.width),
                                              wholePoints(window.frame.height), false);
        if (entry) out.push_back(std::move(*entry));
    }
    return out;
}

SourceList::WindowState SourceList::windowState(const WindowInfo& window, int32_t ownPID) {
    // Failing the owner tests means gone, while an eligible window that is off screen, too
    // transparent or too small is only hidden. The window's frame is passed on only when shown.
    if (!eligibleOwner(window, ownPID)) return {WindowState::Kind::gone, {}};
    if (isVisible(window) && isShareableFrame(window.frame))
        return {WindowState::Kind::shown, window.frame};
    return {WindowState::Kind::hidden, {}};
}

std::vector<DisplaySourceEntry> SourceList::entries(std::span<const DisplaySourceEntry> displays,
                                                    std::span<const DisplaySourceEntry> windows,
                                                    bool offerExtend) {
    std::vector<DisplaySourceEntry> out;
    // Two passes put main displays first and keep the given order otherwise, so the cut below
    // drops the others first.
    for (const auto& display : displays)
        if (display.isMain()) out.push_back(display);
    for (const auto& display : displays)
        if (!display.isMain()) out.push_back(display);
    // This only shrinks the list, so the fill value is never inserted. The extend entry and the
    // windows are added later and don't count towards the cap.
    if (out.size() > maxDisplays) out.resize(maxDisplays, DisplaySourceEntry::extend());
    if (offerExtend) out.push_back(DisplaySourceEntry::extend());
    out.insert(out.end(), windows.begin(), windows.end());
    return out;
}

// Gone, hidden and resized are final: each sets ended_, and later calls return nothing. Moved can
// be reported again and again.
std::optional<WindowWatch::Event> WindowWatch::observe(const std::optional<WindowInfo>& window) {
    if (ended_) return std::nullopt;
    if (!window) {
        ended_ = true;
        return Event{Event::Kind::gone, {}};
    }
    const SourceFrame& now = window->frame;
    if (!isVisible(*window) || !now.isUsable()) {
        ended_ = true;
        return Event{Event::Kind::hidden, {}};
    }
    auto sameSize = [](const SourceFrame& a, const SourceFrame& b) {
        return std::abs(a.width - b.width) < sizeTolerance &&
               std::abs(a.height - b.height) < sizeTolerance;
    };
    if (sameSize(now, frame_)) {
        // The size is back within tolerance of the followed frame, so an earlier differing size no
        // longer counts towards a resize.
        pendingSize_.reset();
        if (now.x != frame_.x || now.y != frame_.y) {
            // The followed frame changes only with a move. Small size drift without one keeps
            // being measured against the old frame, so it can't add up unnoticed.
            frame_ = now;
            return Event{Event::Kind::moved, now};
        }
        return std::nullopt;
    }
    // A resize is reported only when two observations in a row agree on the new size. With steps
    // beyond the tolerance, widths 800, 900, 1000, 1000 report it at the second 1000, not during
    // the drag.
    if (pendingSize_ && sameSize(*pendingSize_, now)) {
        ended_ = true;
        return Event{Event::Kind::resized, {}};
    }
    pendingSize_ = now;
    return std::nullopt;
}

bool WindowStacking::isUncovered(uint32_t windowID, std::optional<ScreenPoint> point, bool byFrame,
                                 std::span<const WindowInfo> windows, int32_t ownPID) {
    auto shown = std::find_if(windows.begin(), windows.end(),
                              [windowID](const WindowInfo& w) { return w.id == windowID; });
    if (shown == windows.end()) return false;
    if (!isVisible(*shown) || !shown->frame.isUsable()) return false;
    const SourceFrame& target = shown->frame;
    // Only windows before the shown one are checked, so the list must run from front to back.
    for (auto it = windows.begin(); it != shown; ++it) {
        const WindowInfo& other = *it;
        if (other.layer != 0 || !other.frame.isUsable() || !(other.alpha > SourceList::minAlpha))
            continue;
        // Windows of this process and of the shown window's own process don't count as cover.
        if (other.ownerPID == ownPID || other.ownerPID == shown->ownerPID) continue;
        const SourceFrame& f = other.frame;
        if (byFrame) {
            // The nearer right edge minus the farther left edge: spans 0 to 100 and 90 to 200
            // overlap by 10, and separate spans give a negative number. Both axes must reach
            // coverOverlap, so a long but thin overlap doesn't cover.
            const double overlapX =
                std::min(f.x + f.width, target.x + target.width) - std::max(f.x, target.x);
            const double overlapY =
                std::min(f.y + f.height, target.y + target.height) - std::max(f.y, target.y);
            if (overlapX >= coverOverlap && overlapY >= coverOverlap) return false;
        } else if (point && std::isfinite(point->x) && std::isfinite(point->y) && point->x >= f.x &&
                   point->x < f.x + f.width && point->y >= f.y && point->y < f.y + f.height) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> WindowStacking::closestWindow(std::span<const SourceFrame> frames,
                                                         const SourceFrame& target) {
    std::optional<std::size_t> best;
    double bestDifference = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const SourceFrame& f = frames[i];
        if (!f.isUsable()) continue;
        // The largest of the four differences counts: being off by 1, 0, 3 and 0 gives 3.
        const double difference =
            std::max({std::abs(f.x - target.x), std::abs(f.y - target.y),
                      std::abs(f.width - target.width), std::abs(f.height - target.height)});
        // Written as a negation so that a NaN difference is skipped too.
        if (!(difference <= matchTolerance)) continue;
        // The strict comparison keeps the earlier frame on a tie.
        if (!best || difference < bestDifference) {
            best = i;
            bestDifference = difference;
        }
    }
    return best;
}

}  // namespace vellox::display
