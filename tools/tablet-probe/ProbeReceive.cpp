#include "tools/tablet-probe/ProbeReceive.h"

#include "CompanionLinux/DataFolderProblem.h"
#include "CompanionLinux/InstanceLock.h"
#include "CompanionLinux/ReceiverLockKeeper.h"
#include "CompanionLinux/UinputAccessWatcher.h"
#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplayRequest.h"
#include "PenInputCore/LeftHeldRelease.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/ReleaseAtStop.h"
#include "PenInputLinux/XConnection.h"
#include "Platform/ThreadPriority.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/FileSecretStore.h"
#include "PlatformLinux/InotifyFolderWatcher.h"
#include "ReceiverLinux/JournalSystemLog.h"
#include "ReceiverLinux/LinuxReceiverDesktop.h"
#include "ReceiverLinux/LinuxReceiverServices.h"
#include "ReceiverLinux/UsbmuxdAddress.h"
#include "VelloxQUIC/KeychainTrustBookStore.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/TabletReceiver.h"
#include "tools/tablet-probe/ProbeLines.h"
#include "tools/tablet-probe/ProbeOffers.h"
#include "tools/tablet-probe/ProbeTool.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>

namespace vellox::probe::tool {

namespace {

using receiver::ReceiverEvent;
using receiver::ReceiverStatus;

// The probe's receiver keeps its own identity and trust list, apart from the app's.
const receiver::MacLinkKeychain& probeKeychain() {
    return receiver::MacLinkKeychain::mac;
}

std::string transportText(const ReceiverStatus::Transport& transport) {
    switch (transport.state) {
    case ReceiverStatus::Transport::State::failed: return "failed (" + transport.failure + ")";
    case ReceiverStatus::Transport::State::off: return "off";
    case ReceiverStatus::Transport::State::starting:
        return transport.waitingFor.empty() ? "starting" : "waiting for " + transport.waitingFor;
    case ReceiverStatus::Transport::State::ready: return "ready";
    }
    return "off";
}

std::string statusLine(const ReceiverStatus& status) {
    std::ostringstream line;
    line << "status: " << (status.running ? "running" : "stopped") << "; usb "
         << transportText(status.usb) << "; wifi " << transportText(status.wifi)
         << (status.wifiAdvertisement ? ", " + *status.wifiAdvertisement : std::string())
         << "; links " << status.links << "; controller "
         << (status.controller ? std::string(receiver::rawValue(status.controller->route))
                               : std::string("none"))
         << "; pen " << ReceiverStatus::rawValue(status.pen) << "; packets " << status.packets
         << "; events posted " << status.eventsPosted << "; input "
         << (status.inputEnabled ? "on" : "off");
    if (status.lastError) line << "; last error " << *status.lastError;
    return line.str();
}

// The printed line leaves the counters' every step out: they move with each stroke.
bool sameShown(const ReceiverStatus& a, const ReceiverStatus& b) {
    return a.running == b.running && a.usb == b.usb && a.wifi == b.wifi &&
           a.wifiAdvertisement == b.wifiAdvertisement && a.links == b.links &&
           a.controller == b.controller && a.pen == b.pen && a.inputEnabled == b.inputEnabled &&
           a.lastError == b.lastError && a.eventsPosted / 100 == b.eventsPosted / 100;
}

// Lines from the receiver's thread and from the main thread, whole.
class Printer {
public:
    explicit Printer(std::ostream& out) : out(out) {}
    void line(const std::string& text) {
        std::lock_guard lock(mutex);
        out << text << std::endl;
    }

private:
    std::mutex mutex;
    std::ostream& out;
};

// What the receiver writes to the system log itself (its key and network lines) reaches the
// journal, when one listens, and the terminal, where nothing else says it.
class TerminalAndJournal final : public receiver::ReceiverSystemLog {
public:
    TerminalAndJournal(std::shared_ptr<receiver::ReceiverSystemLog> journal, Printer& printer)
        : journal(std::move(journal)), printer(printer) {}
    void write(std::string_view category, receiver::ReceiverLogLevel level,
               std::string_view text) override {
        if (journal) journal->write(category, level, text);
        printer.line(std::string(receiver::rawValue(level)) + ": " + std::string(text));
    }

private:
    std::shared_ptr<receiver::ReceiverSystemLog> journal;
    Printer& printer;
};

}  // namespace

void speakAsTheProbe(receiver::ReceiverConfiguration& configuration) {
    configuration.startAgain = "Run 'tablet-probe trust forget'";
    // The offer is answered here, by typing the code the iPad shows (see ProbeOffers).
    configuration.pairOnCable = "type the code {iPad} shows and press Return.";
    // What the user declines here is declined by the probe, not by the app.
    configuration.programName = "tablet-probe";
}

int receive(const ReceiveOptions& options, int inputFd, std::ostream& out, std::ostream& err,
            const CancellationFlag& cancellation, ProbeDesktop& desktop) {
    const auto socketPath = receiver::usbmuxdSocketPath();
    if (options.usb && !socketPath) {
        err << "tablet-probe: USBMUXD_SOCKET_ADDRESS must be UNIX:<path>; other addresses are not "
               "supported"
            << std::endl;
        return exitFailure;
    }
    // One receiver per data folder: the app's and the probe's would answer the same iPads with
    // the same identity, and write the same trust book.
    std::unique_ptr<companion::InstanceLock> dataLock;
    std::unique_ptr<companion::InstanceLock> standIn;
    std::filesystem::path lockToTake;
    if (const auto lockFile = companion::receiverLockFile()) {
        // Beside the stand-in, so that a folder without its lock file lets no second receiver in.
        auto attempt = companion::acquireReceiverLock(*lockFile, "tablet-probe",
                                                      companion::receiverStandInPlace(*lockFile));
        if (attempt.heldBy) {
            err << "tablet-probe: " << companion::holderText(*attempt.heldBy)
                << " is receiving with " << lockFile->parent_path().string()
                << "; quit it before receiving here" << std::endl;
            return exitFailure;
        }
        if (attempt.notALockFile) {
            err << "tablet-probe: " << attempt.error << "; remove it before receiving here"
                << std::endl;
            return exitFailure;
        }
        // Without its lock another receiver could start beside this one: none runs, unless the
        // folder cannot be written, by it or by any other, and the lock's stand-in keeps others
        // out. A lock held on a file it can only read keeps others out all the same, and the
        // folder is said as one not written.
        const auto problem = companion::DataFolderProblem::of(*lockFile, attempt);
        if (problem && problem->receives) {
            std::string why = problem->notStoredSentence("receive again");
            why[0] = 't';  // "The data folder …" after the program's name
            err << "tablet-probe: " << why << std::endl;
        } else if (!attempt.lock) {
            std::string why = problem ? problem->sentence("receive again")
                                      : attempt.error + "; not receiving without the lock";
            if (problem) why[0] = 't';  // "The data folder …" after the program's name
            err << "tablet-probe: " << why << std::endl;
            return exitFailure;
        }
        dataLock = std::move(attempt.lock);
        standIn = std::move(attempt.standIn);
        // Running without it, the receiver takes it once the folder can be written again.
        if (!dataLock) lockToTake = *lockFile;
    }
    const auto displays = desktop.displays();
    ProbeDesktop::Sink sink = desktop.openSink(receiver::receiverEventEncoder(), displays);
    // Asked to stop while a silent X server held the questions: nothing ran, nothing is said.
    if (cancellation.isCancelled()) return exitSuccess;
    Printer printer(out);
    printer.line(sink.note);
    // A receiver killed mid-stroke left the lock behind, and perhaps the pen and keys down.
    if (dataLock && dataLock->tookOverFrom()) {
        const int released = releaseLeftHeld(*sink.sink, sink.sink->pointerLocation());
        printer.line(companion::holderText(*dataLock->tookOverFrom()) +
                     " ended without shutting down; " + std::to_string(released) +
                     " pen button and key releases posted");
    }

    receiver::ReceiverConfiguration configuration(
        options.name.value_or("Vellox tablet-probe"), options.wifi, options.usb,
        options.usbAnyProduct, "tablet-probe",
        receiver::ReceiverConfiguration::defaultAllowedApps(), probeKeychain(), options.pairing);
    // A pairing window is for Wi-Fi: without it, only --pair opens one.
    configuration.opensPairingWhenEmpty = options.wifi;
    speakAsTheProbe(configuration);
    // The probe's desktop (the system's, or the tests' in memory) under the program's services.
    receiver::LinuxReceiverChoices choices;
    choices.sink = std::shared_ptr<TabletEventSink>(std::move(sink.sink));
    choices.sinkNote = sink.note;
    choices.desktop = std::make_shared<receiver::LinuxReceiverDesktop>(
        [&desktop] { return desktop.displays(); }, [&desktop] { return desktop.heldInput(); });
    choices.permissionCheck = [&desktop] { return desktop.canPost(); };
    choices.sessionCheck = [session = desktop.loginSession()] { return session->observe(); };
    choices.usbmuxdSocketPath =
        socketPath.value_or(std::string(receiver::defaultUsbmuxdSocketPath));
    // Each event is printed once, in words: the receiver's log line. Its diagnostics, the same
    // events in fixed form, go to the journal alone, never echoed on the terminal.
    const auto journal = receiver::openJournal();
    choices.systemLog = std::make_shared<TerminalAndJournal>(journal, printer);
    desktop.setNotices(receiver::outputNotices(choices.systemLog));
    // The check's first answer may wait for the X server: here, as the tool starts, never on the
    // receiver's queue.
    (void)desktop.canPost();
    receiver::LinuxReceiverParts parts = receiver::linuxReceiverServices(std::move(choices));
    // Kept past the receiver, whose end it outlives with what it still posts.
    const std::shared_ptr<TabletEventSink> posting = parts.services.sink;
    if (dataLock) {
        parts.services.dataFolderTaken = [file = dataLock->file()] {
            return companion::InstanceLock::heldByAnother(file);
        };
    }

    // Statuses reach the offers on the receiver's queue, typed answers on the main thread.
    ProbeOffers offers([&printer](const std::string& text) { printer.line(text); });
    std::optional<ReceiverStatus> shown;

    platform::AsioSerialQueue queue("vellox.receiver");
    // Its thread carries the pen from the sockets to the posted event.
    queue.post([] { platform::raiseThisThread(platform::ThreadRole::penRoad); });
    std::unique_ptr<receiver::TabletReceiver> receiver;
    const auto onEvent = [&](const ReceiverEvent& event) {
        if (const auto* log = std::get_if<ReceiverEvent::Log>(&event.value)) {
            std::string text = ProbeLines::inWords(log->text);
            if (desktop.xServerGone()) text = ProbeLines::whileXServerGone(text);
            printer.line(std::string(receiver::rawValue(log->level)) + ": " + text);
            return;
        }
        if (const auto* d = std::get_if<ReceiverEvent::Display>(&event.value)) {
            // The probe shows no screen: an iPad asking for Display mode is told so at once
            // rather than left waiting.
            const auto* asked = std::get_if<receiver::DisplayLinkEvent::Request>(&d->event.value);
            if (!asked || asked->request.op() != display::DisplayRequest::Op::start) return;
            const auto reply = display::DisplayReply::make(
                display::DisplayReply::State::stopped, display::DisplayStopReason::notAllowed,
                asked->request.session(), {0, 0}, {0, 0}, display::DisplaySource::mainDisplay(),
                {0, 0});
            if (reply && receiver) receiver->sendDisplayMessage(*reply, asked->endpoint);
            printer.line("Display mode: tablet-probe shows no screen; the iPad was told it is not "
                         "allowed here.");
            return;
        }
        if (const auto* d = std::get_if<ReceiverEvent::Diagnostic>(&event.value)) {
            if (!journal) return;
            std::string text = d->diagnostic.text;
            if (desktop.xServerGone()) text = ProbeLines::diagnosticWhileXServerGone(text);
            // Under the category the app logs the receiver's fixed-form lines in, so that one
            // filter finds them from either program.
            journal->write("output", d->diagnostic.level, text);
            return;
        }
        const auto* s = std::get_if<ReceiverEvent::Status>(&event.value);
        if (!s) return;
        const ReceiverStatus& status = s->status;
        if (!shown || !sameShown(*shown, status)) printer.line(statusLine(status));
        shown = status;
        // Codes and invitations go to the terminal only, never to the system log. A question no
        // one can answer any more is declined after this status has gone out.
        for (const ProbeAnswer& decline : offers.statusChanged(status)) {
            queue.post([&offers, &receiver, decline] {
                if (receiver) offers.apply(decline, *receiver);
            });
        }
    };
    // The right to post is read again when the uinput node changes, not at every check.
    std::unique_ptr<companion::UinputAccessWatcher> uinputWatch;
    // The lock follows the data folder's path; lost to another receiver, this one stops.
    std::unique_ptr<companion::ReceiverLockKeeper> lockKeeper;
    CancellationFlag lockLost;
    std::string lockLostBecause;
    queue.runSync([&] {
        uinputWatch = std::make_unique<companion::UinputAccessWatcher>(
            queue, "/dev/uinput", [&desktop, &receiver] {
                desktop.uinputMayHaveChanged();
                if (receiver) receiver->postingPermissionMayHaveChanged();
            });
        desktop.uinputWatched(uinputWatch->watching());
        if (!uinputWatch->watching()) printer.line(uinputWatch->whyNotWatching());
        receiver = std::make_unique<receiver::TabletReceiver>(
            queue, configuration, std::move(parts.services), std::move(parts.permissionCheck),
            std::move(parts.sessionCheck), onEvent);
        if (uinputWatch->watching())
            receiver->announcePostingPermissionChanges(
                [&desktop] { return desktop.answersWatched(); });
        receiver->start();
        lockKeeper = std::make_unique<companion::ReceiverLockKeeper>(
            queue, std::move(dataLock), "tablet-probe", platform::InotifyFolderWatcher::factory(),
            [&](const companion::ReceiverLockKeeper::Outcome& outcome) {
                if (outcome.kind == companion::ReceiverLockKeeper::Outcome::Kind::retaken) {
                    // A line of the run, as the receiver's are: "tablet-probe:" lines go to
                    // standard error, and say what stops it or holds it back.
                    std::string text = outcome.text;
                    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
                    printer.line("info: " + text + ".");
                    return;
                }
                receiver->shutdown();
                lockLostBecause = outcome.text;
                lockLost.cancel();
            },
            lockToTake, std::move(standIn));
        // Without its identity or list the receiver refuses every iPad until they are mended, and
        // what mends them is a command run beside this one: said once, so the run is not taken
        // for one that waits for iPads.
        if (receiver->status().trustProblem)
            printer.line("Until then tablet-probe receives nothing: start it again once that is "
                         "done (Ctrl-C ends it).");
    });

    std::string pending;
    bool inputOpen = inputFd >= 0;
    // Declines, once nothing more can be typed, what is asked meanwhile and from then on.
    const auto endOfInput = [&] {
        for (const ProbeAnswer& decline : offers.inputEnded())
            queue.runSync([&] { offers.apply(decline, *receiver); });
    };
    // Someone at the terminal can answer Wi-Fi allow requests while lines can still be typed.
    if (options.wifi && inputOpen) queue.runSync([&] { receiver->setAllowListening(true); });
    if (!inputOpen) endOfInput();
    // Asleep until a line is typed or the run is cancelled; without a cancellation descriptor,
    // awake now and then to look at the flag.
    const int cancelFd = cancellation.wakeFd();
    const int lookAgainMs = cancelFd >= 0 && lockLost.wakeFd() >= 0 ? -1 : 50;
    while (!cancellation.isCancelled() && !lockLost.isCancelled()) {
        pollfd watch[3] = {{inputOpen ? inputFd : -1, POLLIN, 0},
                           {cancelFd, POLLIN, 0},
                           {lockLost.wakeFd(), POLLIN, 0}};
        // An error or a descriptor that is not open reads as the end of input, not as a spin.
        if (poll(watch, 3, lookAgainMs) <= 0 ||
            !(watch[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        char buffer[512];
        const ssize_t n = read(inputFd, buffer, sizeof buffer);
        if (n <= 0) {
            inputOpen = false;  // no more answers; keep receiving
            queue.runSync([&] { receiver->setAllowListening(false); });
            endOfInput();
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (const auto answer = offers.answer(line))
                queue.runSync([&] { offers.apply(*answer, *receiver); });
        }
    }
    printer.line("Stopping: releasing everything held.");
    receiver->stopSynchronously();
    // What was let go may wait on an X server that stands still: the end waits for it a few
    // seconds, and says what may still be held rather than take it as released.
    if (auto* desktopSink = dynamic_cast<DesktopEventSink*>(posting.get())) {
        const std::vector<std::string> held = desktopSink->finish(releaseGrace);
        XConnection::stopWaiting();
        if (!held.empty()) printer.line("Stopped, but " + stillHeldAtStop(held));
    }
    queue.runSync([&] {
        receiver.reset();
        uinputWatch.reset();
        lockKeeper.reset();
    });
    if (options.wifi) receiver::waitOutLinkGoodbyes(queue);
    if (lockLost.isCancelled()) {
        err << "tablet-probe: " << lockLostBecause << "; stopped receiving" << std::endl;
        return exitFailure;
    }
    return exitSuccess;
}

// The probe keeps an identity and trust list of its own; saying so keeps anyone from taking its
// list, or its forgetting, for the app's.
constexpr const char* ownList = "tablet-probe's own list, not the Stylora app's";

int trust(TrustAction action, std::ostream& out, std::ostream& err) {
    try {
        auto secrets =
            std::make_shared<platform::FileSecretStore>(platform::FileSecretStore::defaultFolder());
        const std::string account = probeKeychain().trustAccount;
        const std::string service = receiver::MacLinkKeychain::trustService;
        if (action == TrustAction::forget) {
            // A data folder moved away for a while still holds its list: nothing here forgets it.
            if (!secrets->isPresent()) {
                out << "Nothing to forget: there is no data folder at "
                    << secrets->folder().string() << " (" << ownList << ")." << std::endl;
                return exitSuccess;
            }
            quic::KeychainTrustBookStore::deleteItem(*secrets, service, account);
            out << "Forgot every trusted iPad (" << ownList << ")." << std::endl;
            // Starting again also covers a link identity that can no longer be read: a new one is
            // made at the next start, and every iPad pairs again. A readable one is kept.
            const quic::KeychainScope scope{secrets, {}};
            const std::string label = probeKeychain().identityLabel;
            try {
                if (auto key = quic::LinkIdentityStore::findKey(label, scope))
                    (void)quic::LinkIdentityStore::findIdentity(*key, label, scope);
            } catch (const quic::LinkIdentityError& error) {
                if (error.kind() != quic::LinkIdentityError::Kind::damaged) throw;
                quic::LinkIdentityStore::forget(label, scope);
                out << "Removed the damaged link identity (" << error.text()
                    << "); a new one is made at once by a 'tablet-probe receive' that found it "
                       "damaged while running, else at the next start."
                    << std::endl;
            }
            return exitSuccess;
        }
        std::vector<link::TrustRecord> records;
        try {
            quic::TrustAuthority authority(
                std::make_shared<quic::KeychainTrustBookStore>(secrets, service, account));
            records = authority.records().records();
        } catch (const quic::TrustStoreError& error) {
            // A folder this user may not write to (read-only, or another's) is still looked in:
            // with no list there, nothing is trusted.
            std::error_code ignored;
            if (error.kind() == quic::TrustStoreError::Kind::unreadable ||
                std::filesystem::exists(secrets->location(service, account), ignored) ||
                !secrets->isPresent())
                throw;
        }
        if (records.empty())
            out << "No iPad is trusted (" << ownList << ")." << std::endl;
        else
            out << "Trusted iPads (" << ownList << "):" << std::endl;
        for (const auto& record : records) {
            const auto device = receiver::TrustedDevice::of(record);
            out << "\"" << device.label << "\" " << device.fingerprint << " (" << device.pairedBy
                << ")" << std::endl;
        }
        return exitSuccess;
    } catch (const quic::LinkIdentityError& error) {
        err << "tablet-probe: the link identity cannot be removed: " << error.what() << std::endl;
        return exitFailure;
    } catch (const quic::TrustStoreError& error) {
        err << "tablet-probe: " << ProbeLines::trustStoreFailure(error) << std::endl;
        return exitFailure;
    }
}

}  // namespace vellox::probe::tool
