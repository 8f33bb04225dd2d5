#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/DisplayStopReason.h"
#include "DisplayCore/PixelSize.h"
#include "LinkFraming/LinkMagic.h"

namespace vellox::display {

// A size in points, carried on the wire as two 32-bit floats.
struct PointSize {
    double width = 0;
    double height = 0;
    bool operator==(const PointSize&) const = default;
};

// The Mac's answer to a display request, 36 bytes on the iPad's tablet link.
class DisplayReply {
public:
    enum class State : uint8_t { starting = 1, streaming = 2, permissionNeeded = 3, stopped = 4 };

    static constexpr uint32_t magic = framing::LinkMagics::displayReply;
    static constexpr uint8_t version = 2;
    static constexpr std::size_t byteCount = 36;

    // Nothing when a starting or streaming reply has a display side outside 1...65,536, a refusal
    // or stop carries a display or native size, or a video or native side lies outside
    // 0...65,535. The display size is kept in single precision, as the wire carries it.
    static std::optional<DisplayReply> make(State state, DisplayStopReason reason, uint32_t session,
                                            PointSize display, PixelSize video,
                                            DisplaySource source, PixelSize native);

    std::vector<uint8_t> encode() const;
    static bool matches(std::span<const uint8_t> bytes) {
        return framing::hasLinkMagic(bytes, magic);
    }
    static std::optional<DisplayReply> decode(std::span<const uint8_t> bytes);

    State state() const { return state_; }
    DisplayStopReason reason() const { return reason_; }
    uint32_t session() const { return session_; }
    PointSize display() const { return display_; }
    PixelSize video() const { return video_; }
    const DisplaySource& source() const { return source_; }
    PixelSize native() const { return native_; }

    bool operator==(const DisplayReply&) const = default;

private:
    DisplayReply(State state, DisplayStopReason reason, uint32_t session, PointSize display,
                 PixelSize video, DisplaySource source, PixelSize native)
        : state_(state), reason_(reason), session_(session), display_(display), video_(video),
          source_(source), native_(native) {}

    State state_;
    DisplayStopReason reason_;
    uint32_t session_;
    PointSize display_;
    PixelSize video_;
    DisplaySource source_;
    PixelSize native_;
};

}  // namespace vellox::display
