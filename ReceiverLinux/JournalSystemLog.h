#pragma once

#include "VelloxReceiver/ReceiverServices.h"

#include <memory>

namespace vellox::receiver {

// The receiver's public lines (its diagnostics and key lines) in the systemd journal, under the
// identifier "vellox" with a category field, when a journal listens; on standard error otherwise.
// Only fixed-form public text is given to it: peer names and typed text never reach it.
std::shared_ptr<ReceiverSystemLog> openSystemLog();

}  // namespace vellox::receiver
