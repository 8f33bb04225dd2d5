/*
 * Drops every frame unread: decode returns an empty picture, and the maker's decoders keep only
 * the stream's format.
 */
#include "TestSupport/NoPictureDecoder.h"

namespace vellox::ipadsim {

display::SharedPixelBuffer NoPictureDecoder::decode(std::span<const uint8_t>) {
    return {};
}

display::DecoderMaker NoPictureDecoder::maker() {
    return [](const display::StreamFormat& format, bool) {
        return std::make_unique<NoPictureDecoder>(format);
    };
}

}  // namespace vellox::ipadsim
