#pragma once

#include <cstdint>
#include <string_view>

#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/CoordinateSpaces.h"

namespace vellox::protocol {

// One of the Mac's displays as the framed protocol describes it: its place on the global
// desktop in points, its size in points and pixels, and its name.
class DisplayDescriptor {
public:
    // Throws, in order: countOutOfRange "displayName" (more than 64 bytes), invalidText
    // "displayName" (ill-formed or a control character), valueOutOfRange "displaySize" (a size
    // outside 1...32768), valueOutOfRange "displayOrigin" (outside -1048576...1048576). An empty
    // name is fine.
    DisplayDescriptor(uint32_t displayID, int32_t originX, int32_t originY, int32_t widthPoints,
                      int32_t heightPoints, int32_t pixelWidth, int32_t pixelHeight, bool isMain,
                      bool isBuiltIn, std::string_view name);

    uint32_t displayID() const { return displayID_; }
    int32_t originX() const { return originX_; }
    int32_t originY() const { return originY_; }
    int32_t widthPoints() const { return widthPoints_; }
    int32_t heightPoints() const { return heightPoints_; }
    int32_t pixelWidth() const { return pixelWidth_; }
    int32_t pixelHeight() const { return pixelHeight_; }
    bool isMain() const { return isMain_; }
    bool isBuiltIn() const { return isBuiltIn_; }
    const BoundedText& name() const { return name_; }

    // The whole display.
    PixelRect pixelRect() const { return PixelRect(0, 0, pixelWidth_, pixelHeight_); }
    bool contains(const PixelRect& region) const;

    bool operator==(const DisplayDescriptor&) const = default;

private:
    uint32_t displayID_;
    int32_t originX_;
    int32_t originY_;
    int32_t widthPoints_;
    int32_t heightPoints_;
    int32_t pixelWidth_;
    int32_t pixelHeight_;
    bool isMain_;
    bool isBuiltIn_;
    BoundedText name_;
};

}  // namespace vellox::protocol
