// Offers arbitrary bytes as the pointer metadata of a PipeWire buffer, which the desktop's
// screen-cast producer fills. Whatever offsets, sizes and strides it names, reading stays inside
// the bytes (the sanitizers watch), and an image taken holds exactly its rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DisplayCapture/PipeWireVideoStream.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::display;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of its own, so that a read past the input's end is one past this buffer's.
    const std::vector<uint8_t> region(data, data + size);
    PipeWirePicture picture;
    const bool valid = readPointerMeta(region.data(), region.size(), picture);
    FUZZ_CHECK(valid == picture.pointer.has_value());
    FUZZ_CHECK(picture.pointerImage.size() ==
               static_cast<size_t>(picture.pointerSize.width * picture.pointerSize.height * 4));
    FUZZ_CHECK(picture.pointerSize.width <= 256 && picture.pointerSize.height <= 256);
    return 0;
}
