// tablet-probe: checks whether this desktop lets the program post pen events, draws a test
// stroke with pressure and tilt, runs the tablet receiver headless, lists or forgets the iPads it
// trusts, and watches what usbmuxd reports.

#include "PenInputLinux/ReleaseAtStop.h"
#include "PenInputLinux/XConnection.h"
#include "Platform/BrokenPipes.h"
#include "PlatformLinux/OwnSignalAction.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "tools/tablet-probe/ProbeDesktop.h"
#include "tools/tablet-probe/ProbeSignals.h"
#include "tools/tablet-probe/ProbeTool.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

vellox::probe::CancellationFlag cancellation;

}  // namespace

int main(int argc, char** argv) {
    using namespace vellox::probe::tool;
    int status = exitFailure;
    try {
        // Before the receiver's queue may become real-time, which arms the run-time guard: the
        // guard hands on to these handlers what is not its own.
        installCancellationHandlers(cancellation);
        // A wait on an X server that does not answer ends once a stop is asked, but for the
        // releases of what the run let go, which wait a few seconds more unless asked again.
        vellox::probe::XConnection::stopWaitingWhenReadable(cancellation.wakeFd(),
                                                            vellox::probe::releaseGrace);
        vellox::probe::XConnection::stopWaitingWhenReadable(cancellation.againFd());
        // A post to an X server that went away fails as a failed post, rather than ending the run
        // by SIGPIPE with what it held still held.
        vellox::platform::keepBrokenPipesFromEndingTheProcess();
        // The receiver's queue asks for real-time as it starts; what it got is said once.
        vellox::platform::installThreadPriority(
            std::make_shared<vellox::platform::RealtimeKitThreadPriority>(
                [](const std::string& line) { std::cout << line + "\n"
                                                        << std::flush; }));
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        const auto desktop = desktopFromEnvironment();
        status = runTool(arguments, std::cout, std::cerr, cancellation, *desktop);
    } catch (const std::exception& error) {
        std::cerr << "tablet-probe: " << error.what() << std::endl;
    }
    // The run has let go of what it held; the signal that stopped it ends the process as it
    // would have at once.
    if (const std::optional<int> signal = ownActionOwed()) {
        std::cerr << "tablet-probe: stopped by SIG" << sigabbrev_np(*signal) << " ("
                  << sigdescr_np(*signal) << ")" << std::endl;
        vellox::platform::endAsSignalDoes(*signal);
    }
    return status;
}
