/*
 * Hands out the same three queues on every call; the function-local statics are initialised once,
 * even when first calls race, and are never deleted.
 */
#include "TestSupport/EncoderTestQueues.h"

#include "PlatformLinux/AsioSerialQueue.h"

namespace vellox::display {

EncoderQueues testEncoderQueues() {
    static auto* creations = new platform::AsioSerialQueue("vellox.test.encoder-creations");
    static auto* probes = new platform::AsioSerialQueue("vellox.test.encoder-probes");
    static auto* deadlines = new platform::AsioSerialQueue("vellox.test.encoder-deadlines");
    return {creations, probes, deadlines};
}

}  // namespace vellox::display
