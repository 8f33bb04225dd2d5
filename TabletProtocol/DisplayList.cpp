/*
 * Validates, writes and reads a set of displays under one revision number. The constructor holds
 * the rules that span the list: a non-zero revision, a size limit, unique ids and at most one main
 * display. encode flattens a display into fixed-width numbers, a flag byte and its name, and
 * decode rebuilds it in the same order. A bad size or origin is thrown by the descriptor during
 * reading, ahead of the list-wide checks.
 */
#include "TabletProtocol/DisplayList.h"

#include "TabletProtocol/WireError.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace vellox::protocol {

namespace {

constexpr uint8_t mainFlag = 0x01;
constexpr uint8_t builtInFlag = 0x02;

}  // namespace

DisplayList::DisplayList(uint32_t revision, std::vector<DisplayDescriptor> displays)
    : revision_(revision), displays_(std::move(displays)) {
    if (revision == 0) throw WireError(WireError::ValueOutOfRange{"revision"});
    if (displays_.size() > maxDisplays) {
        throw WireError(WireError::CountOutOfRange{"displays",
                                                   static_cast<int64_t>(displays_.size()),
                                                   {0, static_cast<int64_t>(maxDisplays)}});
    }
    std::unordered_set<uint32_t> ids;
    for (const DisplayDescriptor& display : displays_) {
        // insert reports false in second when the id is already in the set, so the later of two
        // equal ids throws.
        if (!ids.insert(display.displayID()).second)
            throw WireError(WireError::Inconsistent{"duplicate display id"});
    }
    const auto mains = std::count_if(displays_.begin(), displays_.end(),
                                     [](const DisplayDescriptor& d) { return d.isMain(); });
    // A list with no main display at all is accepted.
    if (mains > 1) throw WireError(WireError::Inconsistent{"more than one main display"});
}

void DisplayList::encode(WireWriter& writer) const {
    writer.writeU32(revision_, "u32");
    // The constructor's limit of 16 keeps this cast from losing anything.
    writer.writeU8(static_cast<uint8_t>(displays_.size()), "u8");
    for (const DisplayDescriptor& d : displays_) {
        writer.writeU32(d.displayID(), "u32");
        // Signed values travel as their two's complement bits and decode casts them back: an
        // originX of -1920 goes out as 0xFFFFF880.
        for (int32_t value : {d.originX(), d.originY(), d.widthPoints(), d.heightPoints(),
                              d.pixelWidth(), d.pixelHeight()})
            writer.writeU32(static_cast<uint32_t>(value), "i32");
        const uint8_t flags =
            static_cast<uint8_t>((d.isMain() ? mainFlag : 0) | (d.isBuiltIn() ? builtInFlag : 0));
        writer.writeU8(flags, "u8");
        writer.writeText(d.name());
    }
}

DisplayList DisplayList::decode(WireReader& reader) {
    const uint32_t revision = reader.readU32("revision");
    const uint8_t count = reader.readU8("displayCount");
    // Tested before reserve and the loop, so an oversized count costs no allocation for displays.
    if (count > maxDisplays)
        throw WireError(
            WireError::CountOutOfRange{"displays", count, {0, static_cast<int64_t>(maxDisplays)}});

    std::vector<DisplayDescriptor> displays;
    displays.reserve(count);
    for (uint8_t i = 0; i < count; ++i) {
        const uint32_t id = reader.readU32("displayID");
        const auto originX = static_cast<int32_t>(reader.readU32("originX"));
        const auto originY = static_cast<int32_t>(reader.readU32("originY"));
        const auto widthPoints = static_cast<int32_t>(reader.readU32("widthPoints"));
        const auto heightPoints = static_cast<int32_t>(reader.readU32("heightPoints"));
        const auto pixelWidth = static_cast<int32_t>(reader.readU32("pixelWidth"));
        const auto pixelHeight = static_cast<int32_t>(reader.readU32("pixelHeight"));
        const uint8_t flags = reader.readU8("displayFlags");
        // Both flags together make 3, so 4 and above carry an unknown bit and are refused rather
        // than ignored.
        if (flags > (mainFlag | builtInFlag))
            throw WireError(WireError::UnknownEnumValue{"displayFlags", flags});
        const BoundedText name = reader.readText(TextRule::displayName());
        // The descriptor checks the sizes, then the origin.
        displays.emplace_back(id, originX, originY, widthPoints, heightPoints, pixelWidth,
                              pixelHeight, (flags & mainFlag) != 0, (flags & builtInFlag) != 0,
                              name.string());
    }
    return DisplayList(revision, std::move(displays));
}

}  // namespace vellox::protocol
