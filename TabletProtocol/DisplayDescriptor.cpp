/*
 * Checks a display's measurements when it is built and tests whether a pixel region fits on it.
 */
#include "TabletProtocol/DisplayDescriptor.h"

#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

DisplayDescriptor::DisplayDescriptor(uint32_t displayID, int32_t originX, int32_t originY,
                                     int32_t widthPoints, int32_t heightPoints, int32_t pixelWidth,
                                     int32_t pixelHeight, bool isMain, bool isBuiltIn,
                                     std::string_view name)
    : displayID_(displayID), originX_(originX), originY_(originY), widthPoints_(widthPoints),
      heightPoints_(heightPoints), pixelWidth_(pixelWidth), pixelHeight_(pixelHeight),
      isMain_(isMain), isBuiltIn_(isBuiltIn), name_(name, TextRule::displayName()) {
    // The name was already checked in the initialiser list, so a bad name is reported ahead of a
    // bad size.
    for (int32_t size : {widthPoints, heightPoints, pixelWidth, pixelHeight}) {
        if (size < 1 || size > CoordinateLimits::maxPixelExtent)
            throw WireError(WireError::ValueOutOfRange{"displaySize"});
    }
    for (int32_t origin : {originX, originY}) {
        if (origin < -CoordinateLimits::maxOriginMagnitude ||
            origin > CoordinateLimits::maxOriginMagnitude)
            throw WireError(WireError::ValueOutOfRange{"displayOrigin"});
    }
}

bool DisplayDescriptor::contains(const PixelRect& region) const {
    // The sum is widened to 64 bits so that a large x plus width can't overflow. A region may
    // touch the edge: on a display 1920 pixels wide, x 1900 with width 20 fits and x 1901 does
    // not.
    return int64_t{region.x()} + region.width() <= pixelWidth_ &&
           int64_t{region.y()} + region.height() <= pixelHeight_;
}

}  // namespace vellox::protocol
