#pragma once

#include "DisplayCodec/EncoderFactory.h"

namespace vellox::display {

// The encoder factory's queues for tests: made on first use and kept, like the program's own, for
// the rest of the process, so an encoder creation a test leaves running never holds up its end.
// Every test of the process shares them.
EncoderQueues testEncoderQueues();

}  // namespace vellox::display
