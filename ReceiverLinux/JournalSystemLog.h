#pragma once

#include "VelloxReceiver/ReceiverServices.h"

#include <memory>

namespace vellox::receiver {

// The receiver's public lines (its diagnostics and key lines) in the systemd journal, under the
// identifier "vellox" with a category field, when a journal listens; on standard error otherwise.
// Only fixed-form public text is given to it: peer names and typed text never reach it.
std::shared_ptr<ReceiverSystemLog> openSystemLog();
// The journal alone: nothing when no journal listens (a terminal tool prints its own lines).
std::shared_ptr<ReceiverSystemLog> openJournal();

}  // namespace vellox::receiver
