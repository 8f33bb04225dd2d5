/*
 * Turns one command line into an exit status: runTool parses it into a ProbeCommand and hands the
 * alternative it holds to check, stroke, usbDevices, receive or trust. A stroke goes from the
 * displays to a drawing rect, a plan, an encoder, a sink and a countdown before ProbeRunner::run
 * posts anything. Refusals and standard exceptions from the commands end up in runTool, which
 * looks at the cancellation flag before it writes them to err, so a stop is not reported as a
 * failure of the desktop.
 */
#include "tools/tablet-probe/ProbeTool.h"

#include "PenInputCore/ProbeError.h"
#include "PenInputLinux/MonotonicClock.h"
#include "TabletProtocol/ProtocolValidationError.h"
#include "tools/tablet-probe/ProbeCommandLine.h"
#include "tools/tablet-probe/ProbePlanFormatter.h"
#include "tools/tablet-probe/ProbePlanner.h"
#include "tools/tablet-probe/ProbeReceive.h"
#include "tools/tablet-probe/ProbeRunner.h"
#include "tools/tablet-probe/UsbDeviceWatch.h"

#include <cstdio>
#include <ostream>

namespace vellox::probe::tool {

namespace {

// The probe's clock on CLOCK_MONOTONIC; a signal ends a sleep early.
class SystemProbeClock final : public ProbeClock {
public:
    uint64_t now() override { return clock.now(); }
    void sleep(uint64_t until) override { clock.sleep(until); }

private:
    MonotonicClock clock;
};

std::string rectText(const DisplayRect& rect) {
    char text[128];
    // The text is cut to the buffer if the numbers are very long. The rounding to one decimal is
    // for display only; the containment test in stroke uses the unrounded values.
    std::snprintf(text, sizeof text, "x=%.1f y=%.1f w=%.1f h=%.1f", rect.x(), rect.y(),
                  rect.width(), rect.height());
    return text;
}

std::optional<DisplayRect> displayRect(const mapping::MacDisplay& display) {
    const mapping::MapRect& f = display.frame;
    // A frame the DisplayRect constructor rejects by throwing becomes an empty result, so stroke
    // can refuse in its own words.
    try {
        return DisplayRect(f.x, f.y, f.width, f.height);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A command the user gave that this desktop cannot carry out as asked.
struct Refusal {
    // Refusal does not derive from std::exception, so a handler for that type does not take it;
    // runTool needs the separate catch it has.
    std::string text;
    // exitUsage when the arguments have to change, exitFailure when the desktop is the obstacle.
    int status;
};

// A stop asked while the desktop was asked (an X server that does not answer holds the question
// until then) ends the command there at once and quietly, with the status of a command cancelled
// before it did anything; a receive run ends as its Ctrl-C always ends it.
constexpr int stoppedQuietly = exitFailure;

int check(std::ostream& out, ProbeDesktop& desktop, const CancellationFlag& cancellation) {
    const ProbeDesktop::Posting posting = desktop.posting();
    // An answer that came back because the wait was cut short may be wrong, so it is dropped
    // before anything is printed.
    if (cancellation.isCancelled()) return stoppedQuietly;
    const auto displays = desktop.displays();
    if (cancellation.isCancelled()) return stoppedQuietly;
    out << posting.text << "\n";
    if (displays.empty()) {
        out << "displays: none found (" << desktop.whyNoDisplays() << ")\n";
    } else {
        out << "displays: " << displays.size() << " (global points, main first)\n";
        for (const mapping::MacDisplay& display : displays) {
            const mapping::MapRect& f = display.frame;
            char line[160];
            std::snprintf(line, sizeof line, "  %s id=%u x=%.1f y=%.1f w=%.1f h=%.1f",
                          display.isMain ? "main   " : "display", display.id, f.x, f.y, f.width,
                          f.height);
            out << line << "\n";
        }
    }
    out << "Posted nothing." << std::endl;
    // Both are needed: posting allowed with no display found, or displays found with posting
    // refused, gives exitFailure after the full report.
    return posting.allowed && !displays.empty() ? exitSuccess : exitFailure;
}

int stroke(const StrokeOptions& options, std::ostream& out, const CancellationFlag& cancellation,
           ProbeDesktop& desktop) {
    const auto displays = desktop.displays();
    if (cancellation.isCancelled()) return stoppedQuietly;
    // Only the first entry is looked at, which relies on displays() listing the main display
    // first.
    const std::optional<DisplayRect> main =
        displays.empty() || !displays.front().isMain ? std::nullopt : displayRect(displays.front());
    if (!main)
        throw Refusal{"no main display found: " + (displays.empty()
                                                       ? desktop.whyNoDisplays()
                                                       : "its frame is not a proper rectangle"),
                      exitFailure};

    DisplayRect drawingRect = *main;
    if (options.rect) {
        // A given rect is used exactly as it is; the margin below insets the main display only
        // when no rect was given.
        if (!main->contains(*options.rect)) {
            throw Refusal{"--rect must lie within the main display (" + rectText(*main) + ")",
                          exitUsage};
        }
        drawingRect = *options.rect;
    } else {
        drawingRect = main->inset(options.configuration.margin);
    }
    const ProbePlan plan =
        ProbePlanner::plan(options.configuration, TabletSpace::standard, drawingRect, *main);
    // The same encoder serves the dry run's lines and the sink, so a dry run shows events encoded
    // with the settings a real run would post with.
    const ProbeEventEncoder encoder{TabletIdentity::standard, options.mode, options.proximityStyle};

    for (const std::string& line : ProbePlanFormatter::summary(plan, options)) {
        out << line << "\n";
    }
    // Leaves before openSink and the countdown, so a dry run opens no sink and waits for nothing.
    if (options.dryRun) {
        for (const ProbeStep& step : plan.steps) {
            out << ProbePlanFormatter::line(step, encoder.encode(step.event)) << "\n";
        }
        out.flush();
        return exitSuccess;
    }

    // Opened before the countdown, so a sink that cannot be opened is reported before the user has
    // waited. It is a local that lives to the end of the function, past the releases posted in
    // run.
    ProbeDesktop::Sink sink = desktop.openSink(encoder, displays);
    if (cancellation.isCancelled()) return stoppedQuietly;
    out << sink.note << "\n";
    const auto isCancelled = [&cancellation] { return cancellation.isCancelled(); };
    SystemProbeClock clock;
    if (options.configuration.countdownSeconds > 0) {
        out << "Starting in " << options.configuration.countdownSeconds
            << " s: put a drawing canvas under the drawing rect. Ctrl-C cancels." << std::endl;
    }
    // With countdownSeconds at 0 this returns true at once, unless a stop was already asked; it is
    // then the last look at the flag before the run.
    const bool started = ProbeRunner::countdown(
        options.configuration.countdownSeconds, clock, isCancelled,
        [&out](int64_t remaining) { out << remaining << "..." << std::endl; });
    if (!started) {
        out << "cancelled before the first event; nothing was posted" << std::endl;
        return exitFailure;
    }
    out << "posting " << plan.steps.size() << " events" << std::endl;
    // canPost is passed as a call rather than a stored answer, so permission withdrawn in
    // mid-stroke is noticed. The call returns only after the releases have been tried.
    const ProbeOutcome outcome = ProbeRunner::run(plan, *sink.sink, clock, isCancelled,
                                                  [&desktop] { return desktop.canPost(); });
    for (const std::string& line : outcome.reportLines())
        out << line << "\n";
    out.flush();
    return outcome.succeeded() ? exitSuccess : exitFailure;
}

}  // namespace

int runTool(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
            const CancellationFlag& cancellation, ProbeDesktop& desktop, int inputFd) {
    // The version is the program's, not the command line library's: it is answered here, alone.
    if (arguments.size() == 1 && arguments[0] == "--version") {
        out << "tablet-probe " << VELLOX_VERSION << std::endl;
        return exitSuccess;
    }
    ProbeCommand command;
    // Only these two error types count as a bad command line. Anything else parse throws passes to
    // the caller, as the handlers further down belong to a separate try block.
    try {
        command = ProbeCommandLine::parse(arguments);
    } catch (const ProbeError& error) {
        err << "tablet-probe: " << error.what() << "\n"
            << "Run 'tablet-probe help' for the usage." << std::endl;
        return exitUsage;
    } catch (const protocol::ProtocolValidationError& error) {
        err << "tablet-probe: " << error.what() << "\n"
            << "Run 'tablet-probe help' for the usage." << std::endl;
        return exitUsage;
    }

    // Worked out ahead because both handlers below use it. If a stop makes openSink throw, a
    // stroke ends with 1 and nothing on err; a receive run that throws after a stop ends with 0.
    const int stopped =
        std::holds_alternative<ReceiveCommand>(command) ? exitSuccess : stoppedQuietly;
    try {
        if (std::holds_alternative<HelpCommand>(command)) {
            out << ProbeCommandLine::usage << std::endl;
            return exitSuccess;
        }
        if (std::holds_alternative<CheckCommand>(command)) return check(out, desktop, cancellation);
        if (const auto* strokeCommand = std::get_if<StrokeCommand>(&command)) {
            return stroke(strokeCommand->options, out, cancellation, desktop);
        }
        if (const auto* usb = std::get_if<UsbDevicesCommand>(&command)) {
            return usbDevices(usb->seconds, out, err, cancellation);
        }
        if (const auto* receiveCommand = std::get_if<ReceiveCommand>(&command)) {
            return receive(receiveCommand->options, inputFd, out, err, cancellation, desktop);
        }
        // Whatever is left must be a TrustCommand. A new command without a branch above would make
        // std::get throw, which ends as exitFailure with the exception's text.
        return trust(std::get<TrustCommand>(command).action, out, err);
    } catch (const Refusal& refusal) {
        // A refusal can itself come from the stop, for example when an interrupted question leaves
        // the display list empty.
        if (cancellation.isCancelled()) return stopped;
        err << "tablet-probe: " << refusal.text << std::endl;
        return refusal.status;
    } catch (const std::exception& error) {
        // What failed because the stop cut a wait short is not said.
        if (cancellation.isCancelled()) return stopped;
        err << "tablet-probe: " << error.what() << std::endl;
        return exitFailure;
    }
}

}  // namespace vellox::probe::tool
