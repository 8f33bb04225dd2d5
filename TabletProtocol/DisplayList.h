#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TabletProtocol/DisplayDescriptor.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::protocol {

// The Mac's displays, sent by the Mac. u32 revision, u8 count, then per display: u32 id, i32
// originX, originY, widthPoints, heightPoints, pixelWidth, pixelHeight, u8 flags (bit 0 main,
// bit 1 built in), the name with a one-byte length.
class DisplayList {
public:
    static constexpr MessageType messageType = MessageType::displayList;
    static constexpr std::size_t maxDisplays = 16;

    // Throws, in order: valueOutOfRange "revision" for 0, countOutOfRange "displays" above 16,
    // inconsistent "duplicate display id", inconsistent "more than one main display".
    DisplayList(uint32_t revision, std::vector<DisplayDescriptor> displays);

    uint32_t revision() const { return revision_; }
    const std::vector<DisplayDescriptor>& displays() const { return displays_; }

    void encode(WireWriter& writer) const;
    // Reads every display before the list's own rules are checked.
    static DisplayList decode(WireReader& reader);

    bool operator==(const DisplayList&) const = default;

private:
    uint32_t revision_;
    std::vector<DisplayDescriptor> displays_;
};

}  // namespace vellox::protocol
