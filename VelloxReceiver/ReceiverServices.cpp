/*
 * Gives the main display held in memory, throwing displayUnavailable when it has been cleared.
 */
#include "VelloxReceiver/ReceiverServices.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"

namespace vellox::receiver {

probe::DisplayRect MemoryReceiverDesktop::mainDisplay() {
    if (!main) throw probe::CoreGraphicsAdapterError::displayUnavailable();
    return *main;
}

}  // namespace vellox::receiver
