#pragma once

#include "tools/tablet-probe/CancellationFlag.h"
#include "tools/tablet-probe/ProbeCommand.h"
#include "tools/tablet-probe/ProbeDesktop.h"

#include <iosfwd>

namespace vellox::receiver {
struct ReceiverConfiguration;
}

namespace vellox::probe::tool {

// Runs the tablet receiver headless on the desktop's sink until the flag is set: prints its log
// lines, diagnostics and status changes, the Wi-Fi pairing offer's code and QR invitation while
// one is open, and each question to answer on inputFd: an iPad offered on the cable or asking to
// be allowed on Wi-Fi is accepted only when the line typed is the code the iPad shows (any other
// line declines). Wi-Fi allow requests are taken while inputFd is open; once it is at its end,
// a question that is or comes to be shown is declined at once, saying why. Held output is
// released before it returns.
int receive(const ReceiveOptions& options, int inputFd, std::ostream& out, std::ostream& err,
            const CancellationFlag& cancellation, ProbeDesktop& desktop);

// The receiver's words for what a user does where the probe runs: start again with a command,
// pair on the cable by typing the code, and restart the probe to be asked again.
void speakAsTheProbe(receiver::ReceiverConfiguration& configuration);

// Lists the iPads the probe's receiver trusts, or forgets every one of them.
int trust(TrustAction action, std::ostream& out, std::ostream& err);

}  // namespace vellox::probe::tool
