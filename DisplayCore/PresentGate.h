#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace vellox::display {

// Keeps at most one decoded picture on its way to the screen and one waiting; a newer picture
// replaces the waiting one, so the screen shows the newest picture instead of falling behind.
template <typename Picture> class PresentGate {
public:
    struct Render {
        Picture picture;
        bool operator==(const Render&) const = default;
    };
    struct Held {
        bool operator==(const Held&) const = default;
    };
    using Action = std::variant<Render, Held>;

    // hold: the owner wants nothing drawn for now (resume draws the waiting picture later).
    Action offer(Picture picture, bool hold) {
        if (inFlight_ || hold) {
            if (waiting_) ++skipped_;
            waiting_ = std::move(picture);
            return Held{};
        }
        if (waiting_) {
            ++skipped_;
            waiting_.reset();
        }
        inFlight_ = true;
        return Render{std::move(picture)};
    }

    // The picture in flight reached the screen: the waiting one, if any, is drawn next.
    std::optional<Picture> presented() {
        if (waiting_) return takeWaiting();
        inFlight_ = false;
        return std::nullopt;
    }

    // The reason to hold has gone: draw the waiting picture if nothing is in flight.
    std::optional<Picture> resume() {
        if (inFlight_ || !waiting_) return std::nullopt;
        inFlight_ = true;
        return takeWaiting();
    }

    bool inFlight() const { return inFlight_; }
    const std::optional<Picture>& waiting() const { return waiting_; }
    int64_t skipped() const { return skipped_; }

private:
    std::optional<Picture> takeWaiting() {
        std::optional<Picture> picture = std::move(waiting_);
        waiting_.reset();
        return picture;
    }

    bool inFlight_ = false;
    std::optional<Picture> waiting_;
    int64_t skipped_ = 0;
};

}  // namespace vellox::display
