// The whole Stylora program, callable: main() runs it as it is, and the end-to-end tests run it
// in their own process to drive its windows as a person would. Runs once per user: a second start
// shows the first one's panel and exits.

#include "app/VelloxProgram.h"

#include "CompanionLinux/InstanceChannel.h"
#include "CompanionLinux/KdeBlurBehind.h"
#include "CompanionLinux/LinuxAppFolderReader.h"
#include "CompanionLinux/LinuxSystemAdapters.h"
#include "CompanionLinux/PkexecInputAccessInstaller.h"
#include "CompanionLinux/ReceiverLockKeeper.h"
#include "CompanionLinux/SystemVersionReader.h"
#include "CompanionLinux/UinputAccessWatcher.h"
#include "CompanionUI/AppIconArt.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MenuBarItem.h"
#include "CompanionUI/MenuPanelView.h"
#include "PenInputCore/LeftHeldRelease.h"
#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/EventBackend.h"
#include "Platform/BrokenPipes.h"
#include "Platform/MemoryDefaultsStore.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/FileDefaultsStore.h"
#include "PlatformLinux/InotifyFolderWatcher.h"
#include "PlatformLinux/LogindSessionWatch.h"
#include "PlatformLinux/OwnSignalAction.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "PlatformLinux/XdgDirectories.h"
#include "ReceiverLinux/LinuxReceiverServices.h"
#include "VelloxCompanion/InputAccessFlow.h"
#include "app/AppKeys.h"
#include "app/AppShell.h"
#include "app/CommandLine.h"
#include "app/CompanionWindows.h"
#include "app/DisplayMode.h"
#include "app/EndWithoutMainThread.h"
#include "app/ExitGuard.h"
#include "app/QtMainQueue.h"
#include "app/QtMessageLog.h"
#include "app/ScreenSignals.h"
#include "app/StartFailure.h"
#include "app/StartupChecks.h"
#include "app/StopSignalWatch.h"
#include "app/TerminationSignals.h"
#include "app/XlibConnectionLoss.h"

#include <QApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <utility>

using namespace vellox;

namespace {

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The encoder factory's queues live for the rest of the process once made: they are never
// destroyed, so an encoder creation that hangs in a driver cannot hold up the program's exit.
display::EncoderQueues encoderQueues() {
    static auto* creations =
        new platform::AsioSerialQueue("com.merrowfeld.vellox.display.encoder-factory");
    static auto* probes =
        new platform::AsioSerialQueue("com.merrowfeld.vellox.display.encoder-probe");
    static auto* deadlines =
        new platform::AsioSerialQueue("com.merrowfeld.vellox.display.encoder-deadline");
    return {creations, probes, deadlines};
}

std::unique_ptr<platform::DefaultsStore> openDefaults() {
    if (auto file = platform::FileDefaultsStore::defaultFile()) {
        auto store = std::make_unique<platform::FileDefaultsStore>(*file);
        if (store->loadError())
            std::fprintf(stderr,
                         "vellox: settings not read (%s); changes are kept for this run only\n",
                         store->loadError()->c_str());
        if (auto notice = store->loadNotice())
            std::fprintf(stderr, "vellox: %s\n", notice->c_str());
        return store;
    }
    std::fprintf(stderr, "vellox: no home folder; settings are kept for this run only\n");
    return std::make_unique<platform::MemoryDefaultsStore>();
}

// Whether Qt's own connection to its X server is lost.
bool qtXServerGone() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection());
}

}  // namespace

namespace {

// The program until its end: the exit status, and in `endsBySignal` the signal whose own action
// ends the process once everything here is let go.
int runUntilEnd(int argc, char** argv, app::ProgramHooks hooks, std::optional<int>& endsBySignal) {
    // What Qt says, from its first word (a plugin that does not load, a broken X connection), is
    // a line of this program's log.
    app::installQtMessageLog();
    // --help and --version answer and end here, before any part of the program starts; Qt's own
    // options stay in the arguments for Qt.
    const app::CommandLineAnswer commandLine =
        app::answerCommandLine(argc, argv, VELLOX_VERSION, std::cout, std::cerr);
    if (commandLine.exitStatus) return *commandLine.exitStatus;
    // Qt's -display puts the windows on that X server; the pen, the screen capture and the apps
    // the iPad opens go to the same one.
    if (commandLine.display) ::setenv("DISPLAY", commandLine.display->c_str(), 1);

    // Before any thread starts, so that only the main loop reads them, and before anything else:
    // a signal during start-up waits for the main loop and ends the program in order.
    app::blockTerminationSignals();
    // Before any thread may become real-time, which arms the run-time guard: what SIGXCPU is not
    // an overrun of ours ends the program in order too.
    app::relayCpuTimeSignal();
    // A write to an X server that went away (Qt's, the capture's, the pen's through XTest) fails
    // and that loss is handled, rather than ending the program by SIGPIPE before anything is
    // released or said.
    platform::keepBrokenPipesFromEndingTheProcess();

    // Without a display Qt would abort; say why in one line instead.
    const app::DisplayCheck displayCheck = app::checkDisplay(commandLine.platform);
    if (displayCheck.stopped) return 0;
    if (displayCheck.missing) {
        std::fprintf(stderr, "vellox: %s\n", displayCheck.missing->c_str());
        return 1;
    }
    app::InstanceClaim claim = app::claimInstance();
    if (claim.exitStatus) {
        if (claim.failure) {
            // A start from the launcher has no terminal to read the line in. A second start
            // meanwhile finds no running one rather than one that does not answer.
            claim.instance.reset();
            app::showStartFailure(argc, argv, *claim.failure, commandLine.platform);
        }
        return *claim.exitStatus;
    }
    // logind's view of this session, followed on a thread of its own from now on, so that its
    // first reading is usually in by the time the model starts: the model's poll on the main
    // thread and the receiver's typing steps read what it last heard and never wait on the bus.
    auto loginSession = std::make_shared<platform::LogindSessionWatch>();

    // Qt hands each repaint to the X server in shared memory and, before drawing again over an
    // area it handed over, waits for the server to have read it: a round trip, and wake-ups on
    // two threads, at every step of a pulsing dot or a moving picture. What an idle window
    // repaints is a few small areas, which travel as cheaply inside the request and never wait,
    // so this program's windows go without shared memory unless the user chose either way. Qt
    // reads the setting once, as it connects; it is taken back then, and programs started from
    // here do not inherit it.
    const bool sharedMemoryChosen = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!sharedMemoryChosen) qputenv("QT_XCB_NO_MITSHM", "1");
    // The X server may go between the check above and Qt's connection, or while Qt connects (a
    // log-out, a server that crashed): Qt's abort, or the exit of the X library under it, then
    // becomes the end of a start that finds no display, with the locks let go and nothing left
    // behind.
    const auto letGoOfClaim = [&claim] {
        claim.receiver.reset();
        claim.receiverStandIn.reset();
        claim.instance.reset();
    };
    const auto endStart = [&letGoOfClaim, &commandLine](const std::string& qtSaid) {
        letGoOfClaim();
        app::endStartQtRefused(commandLine.platform, qtSaid);
    };
    std::optional<app::QtStartWatch> qtStarting;
    qtStarting.emplace(endStart);
    std::optional<app::ExitGuard> startGuard;
    startGuard.emplace([&endStart, &qtStarting](int) { endStart(qtStarting->takeHeld()); });
    if (hooks.beforeQt) hooks.beforeQt();
    // Made before the application, so that they outlast the windows' and Qt's teardown.
    std::optional<app::EndWithoutMainThread> endWithoutMain;
    std::optional<app::StopSignalWatch> stopWatch;
    std::optional<app::ExitGuard> teardownGuard;
    QApplication application(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) app::endQuietlyOnXConnectionLoss();
    startGuard.reset();
    qtStarting.reset();
    if (!sharedMemoryChosen) qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setApplicationName(QStringLiteral("Stylora"));
    // The launcher's entry is vellox.desktop; window frames and task switchers match it by this.
    QApplication::setDesktopFileName(QStringLiteral("vellox"));
    QApplication::setWindowIcon(companion::appIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the event loop, in which Qt's accessibility bridge joins its bus.
    companion::installKitAccessibility();

    // Liquid Glass blurs what lies behind the windows where the window manager offers it (KWin on
    // X11); set before the first window is made, which reads it.
    std::shared_ptr<companion::KdeBlurBehind> blur;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        blur = companion::KdeBlurBehind::open({});
    if (blur) {
        companion::setBehindWindowBlur({.offered = [blur] { return blur->offered(); },
                                        .request =
                                            [blur](uint64_t window, bool on) {
                                                return blur->request(static_cast<uint32_t>(window),
                                                                     on);
                                            }});
    }

    app::QtMainQueue main("main");
    platform::AsioSerialQueue receiverQueue(companion::CompanionModel::receiverQueueLabel);
    platform::AsioSerialQueue scanQueue("vellox.scan");
    platform::AsioSerialQueue streamerQueue("vellox.display.streamer");
    platform::AsioSerialQueue videoStreamQueue("vellox.display.video");
    // The windows on screen, read for the receiver's check of a shown window: a reading may wait
    // on the X server, never on the receiver's queue.
    platform::AsioSerialQueue windowQueue("vellox.windows");
    // From here on a stop signal ends the program whatever holds the main thread: a repaint that
    // waits on the windows' X server (grabbed by another client, or stopped), a long call into a
    // library, a busy loop. The stop watch reads the signals and, when the main loop does not take
    // one in time, ends the program in order without it.
    std::optional<std::string> windowsDisplay;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        const char* display = std::getenv("DISPLAY");
        windowsDisplay = display != nullptr ? display : "";
    }
    endWithoutMain.emplace(receiverQueue, windowsDisplay);
    std::vector<std::filesystem::path> heldLocks;
    for (const auto* held : {&claim.instance, &claim.receiver, &claim.receiverStandIn})
        if (*held) heldLocks.push_back((*held)->file());
    endWithoutMain->setLocks(std::move(heldLocks));
    stopWatch.emplace(
        app::StopSignalWatch::Bounds{.taken = app::AppShell::stopTakenWithin,
                                     .finished = app::AppShell::endFinishedWithin,
                                     .gone = app::AppShell::goneAfterEndWithin},
        app::StopSignalWatch::Ends{
            .inOrder = [&endWithoutMain](const std::optional<app::TerminationSignal>& signal,
                                         bool begun) { endWithoutMain->inOrder(signal, begun); },
            .atOnce =
                [&endWithoutMain](int status, std::optional<int> signal,
                                  const std::optional<app::TerminationSignal>& again) {
                    endWithoutMain->atOnce(status, signal, again);
                }});
    app::StopSignalWatch* watch = stopWatch->watching() ? &*stopWatch : nullptr;
    std::unique_ptr<platform::DefaultsStore> defaults = openDefaults();
    companion::LinuxSystemAdapters::Options options =
        companion::LinuxSystemAdapters::defaultOptions();
    app::AppShell* shown = nullptr;  // set once the shell exists
    auto windowsShown = [&shown]() -> app::CompanionWindows* {
        return shown ? shown->windowsIfShown() : nullptr;
    };
    auto log = std::make_shared<companion::StderrCompanionLog>(
        std::getenv("VELLOX_LOG_PRIVATE") != nullptr, std::getenv("VELLOX_LOG_DEBUG") != nullptr);
    // "Allow" for input: the udev rule through pkexec, or the how-to with the steps to type.
    const std::filesystem::path uinputNode = "/dev/uinput";
    companion::InputAccessFlow inputAccess(
        std::make_shared<companion::PkexecInputAccessInstaller>(
            main,
            companion::PkexecInputAccessInstaller::standardPlaces(
                options.program.value_or("/usr/bin/vellox")),
            [log](bool problem, const std::string& sentence) {
                log->write("output",
                           problem ? companion::CompanionLog::Level::error
                                   : companion::CompanionLog::Level::info,
                           sentence);
            }),
        companion::InputAccessFlow::Hooks{
            .accessible = [uinputNode] { return probe::uinputWritable(uinputNode.string()); },
            .recheck =
                [&shown] {
                    if (shown && shown->windowsIfShown()) shown->model().refreshAccessibility();
                },
            .showHowTo =
                [windowsShown] {
                    QTimer::singleShot(0, [windowsShown] {
                        if (app::CompanionWindows* windows = windowsShown())
                            windows->showAccessibilityHowTo();
                    });
                },
        });
    // The guide's "settings page" is where the right is given: on this desktop, the install.
    options.showPostingHowTo = [&inputAccess] {
        // Later, on the main loop: this runs inside the model's own step.
        QTimer::singleShot(0, [&inputAccess] {
            inputAccess.perform({companion::AccessibilityGuide::Effect::openSettingsPage});
        });
    };
    // The pen's road asks for real-time as it starts, Display mode's capture and encode threads
    // for a raised nice level; what each got is said once, and so is a real-time thread that gave
    // real-time up at the run-time limit. Installed before the adapters start the threads
    // the pen's samples pass through, which raise themselves as they start.
    if (!hooks.normalPriority) {
        platform::installThreadPriority(
            std::make_shared<platform::RealtimeKitThreadPriority>([log](const std::string& line) {
                log->write("performance", companion::CompanionLog::Level::info, line);
            }));
        receiverQueue.post([] { platform::raiseThisThread(platform::ThreadRole::penRoad); });
    }
    companion::LinuxSystemAdapters adapters(main, std::move(options));
    app::followScreens([&adapters](const auto& screens) { adapters.publishScreens(screens); });

    if (hooks.afterQt) hooks.afterQt();
    // The receiver's Linux services; a failure here is shown as the model's start error.
    std::optional<receiver::LinuxReceiverParts> parts;
    std::string partsError;
    try {
        // Without its lock another receiver could start beside this one: none runs.
        if (claim.receiverUnavailable) throw std::runtime_error(*claim.receiverUnavailable);
        receiver::LinuxReceiverChoices choices;
        choices.sessionCheck = [loginSession] { return loginSession->observe(); };
        parts = receiver::linuxReceiverServices(std::move(choices));
        if (claim.receiver) {
            parts->services.dataFolderTaken = [file = claim.receiver->file()] {
                return companion::InstanceLock::heldByAnother(file);
            };
        }
        std::printf("vellox: %s\n", parts->sinkNote.c_str());
        if (claim.crashed) {
            probe::TabletEventSink& sink = *parts->services.sink;
            const int released = probe::releaseLeftHeld(sink, sink.pointerLocation());
            std::printf("vellox: %s ended without shutting down; %d pen button and key releases "
                        "posted\n",
                        companion::holderText(*claim.crashed).c_str(), released);
        }
    } catch (const std::exception& error) {
        partsError = error.what();
    }
    // The X server may go after Qt connected, before the receiver's parts reached it: the start
    // ends as one that finds no display, rather than with a remedy for a display that is there.
    if (!parts && !claim.receiverUnavailable &&
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        const app::DisplayCheck again = app::checkDisplay(commandLine.platform);
        if (again.missing || again.stopped) {
            letGoOfClaim();
            app::endStartWithoutDisplay(again);
        }
    }

    companion::CompanionModel::Environment env{.main = main,
                                               .receiverQueue = receiverQueue,
                                               .scanQueue = scanQueue,
                                               .defaults = *defaults,
                                               .adapters = adapters};
    env.appFolders = std::make_shared<companion::LinuxAppFolderReader>();
    env.loginSession = loginSession;
    env.log = log;
    bool uinputWatched = false;  // set once the watch below is made, before the model starts
    // An answer from the watched node; or one from XTest while this program's windows are on
    // that X server ($DISPLAY for both): the program ends when it goes, so it need not ask.
    if (parts) parts->endsWithXServer(QGuiApplication::platformName() == QLatin1String("xcb"));
    env.postingAllowedWatched = [&uinputWatched, &parts] {
        return uinputWatched && parts && parts->answersWatched();
    };
    if (parts) {
        env.postingAllowed = parts->permissionCheck;
        env.postingReach = parts->postingReach;
    } else {
        env.postingAllowed = [] { return false; };
    }
    // The uinput devices are this session's: gone while another user's session is in front (the
    // udev rule gives whoever is at the seat the node, and a device made before a switch would go
    // on working), made again when this one is back. Done where the sink lives.
    env.sessionActiveChanged = [&receiverQueue, &parts](bool active) {
        if (!parts) return;
        receiverQueue.post([sink = parts->services.sink, active] {
            if (auto* desktop = dynamic_cast<probe::DesktopEventSink*>(sink.get()))
                desktop->sessionActiveChanged(active);
        });
    };
    env.receiverServices = [&parts, &partsError]() -> receiver::ReceiverServices {
        if (!parts) throw std::runtime_error(partsError);
        return parts->services;
    };
    env.home = platform::XdgDirectories::home().value_or("/");
    env.hostName = hostName;
    env.systemVersion = companion::readSystemVersion();
    env.appVersion = VELLOX_VERSION;
    env.appBuild = VELLOX_BUILD_NUMBER;

    auto display = app::makeDisplayMode(main, streamerQueue, videoStreamQueue, windowQueue,
                                        encoderQueues(), *defaults, log);
    companion::DisplayController& displayController = *display;  // the model owns it
    app::DisplayFollowers displayFollowers(displayController);
    app::AppShell shell(
        std::make_unique<companion::CompanionModel>(std::move(env), std::move(display)));
    shown = &shell;
    if (parts) {
        const auto finish = [posting =
                                 parts->services.sink](std::chrono::steady_clock::duration bound) {
            auto* desktop = dynamic_cast<probe::DesktopEventSink*>(posting.get());
            return desktop ? desktop->finish(bound) : std::vector<std::string>{};
        };
        shell.setPostingFinish(finish);
        endWithoutMain->setPostingFinish(finish);
    }
    // A second start asks this one to show its panel.
    std::unique_ptr<companion::InstanceChannel> channel;
    std::unique_ptr<platform::QueueSource> channelSource;
    if (claim.instance) {
        std::string error;
        channel = companion::InstanceChannel::listen(
            claim.socket,
            [windowsShown] {
                std::printf("vellox: another start asked for the panel\n");
                std::fflush(stdout);
                if (app::CompanionWindows* windows = windowsShown()) windows->showPanel();
            },
            error);
        if (channel) {
            channelSource = main.readSource(
                channel->fd(), [&channel] { channel->serve(); }, [] {});
            endWithoutMain->setSocket(claim.socket);
        } else {
            std::fprintf(stderr, "vellox: %s; a second start will not find this one\n",
                         error.c_str());
        }
    }
    // The right to post turns on the moment udev changes the node, not at the next poll.
    companion::UinputAccessWatcher uinputWatcher(main, uinputNode, [&shell, &parts] {
        if (parts) parts->uinputMayHaveChanged();
        if (const auto& receiver = shell.model().receiver())
            receiver->postingPermissionMayHaveChanged();
        if (shell.windowsIfShown()) shell.model().refreshAccessibility();
    });
    // The receiver's lock follows its data folder's path; lost to another receiver, this one
    // stops and says why where it would say why it did not start.
    std::optional<companion::ReceiverLockKeeper> lockKeeper;
    // A receiver that runs without it (its folder could not be written) takes it once it can.
    std::filesystem::path lockToTake;
    if (!claim.receiver && parts && claim.dataFolder && claim.dataFolder->receives)
        lockToTake = companion::receiverLockFile().value_or(std::filesystem::path());
    lockKeeper.emplace(
        main, std::move(claim.receiver), "vellox", platform::InotifyFolderWatcher::factory(),
        [&shell](const companion::ReceiverLockKeeper::Outcome& outcome) {
            if (outcome.kind == companion::ReceiverLockKeeper::Outcome::Kind::retaken) {
                std::printf("vellox: %s\n", outcome.text.c_str());
                std::fflush(stdout);
                return;
            }
            std::fprintf(stderr, "vellox: %s; Stylora stopped receiving\n", outcome.text.c_str());
            const std::string why =
                outcome.takenBy
                    ? "Stylora stopped receiving: " + companion::holderText(*outcome.takenBy) +
                          " is receiving with " + outcome.folder.string() +
                          (outcome.withoutLock
                               ? ", which Stylora used without its lock while it could not be "
                                 "written"
                               : ", which was replaced while Stylora ran") +
                          ". Quit it, then start Stylora again."
                    : "Stylora stopped receiving: its lock in " + outcome.folder.string() +
                          " cannot be held again (" + outcome.error +
                          "). Start Stylora again once the folder can be used.";
            shell.model().stopReceiving(why);
        },
        lockToTake, std::move(claim.receiverStandIn));
    if (parts) parts->uinputWatched(uinputWatcher.watching());
    if (!uinputWatcher.watching())
        std::printf("vellox: %s\n", uinputWatcher.whyNotWatching().c_str());
    uinputWatched = parts && uinputWatcher.watching();
    app::AppKeys keys([&shell] { QTimer::singleShot(0, [&shell] { shell.quit("Quit"); }); },
                      [windowsShown]() -> QWidget* {
                          app::CompanionWindows* windows = windowsShown();
                          return windows && windows->menuBarItem() ? windows->menuBarItem()->panel()
                                                                   : nullptr;
                      });
    application.installEventFilter(&keys);
    shell.setWindowsSetup([&](app::CompanionWindows& windows) {
        windows.setDisplayRow(app::displayRow(displayController, displayFollowers));
        windows.setAccessibilityManualSteps(
            [&inputAccess] { return inputAccess.manualSteps(); },
            [&inputAccess] { return inputAccess.ruleNotApplied(); });
        windows.setScreenRecordingHowTo(
            app::screenRecordingHowTo(displayController, displayFollowers, shell.model()));
        app::SettingsHooks settings;
        settings.adapters = &adapters;
        settings.videoFormat = [&displayController] { return displayController.videoFormat(); };
        settings.screenRecordingGuide = [&displayController] { return displayController.guide(); };
        settings.buildInfo = companion::BuildInfo{VELLOX_VERSION, VELLOX_BUILD_NUMBER};
        windows.setSettings(std::move(settings));
    });
    // What the program lets go last, once: at the end of Quit or a stop signal's end, or after
    // the main loop when it was left otherwise.
    bool claimsLetGo = false;
    const auto letGoOfClaims = [&] {
        if (std::exchange(claimsLetGo, true)) return;
        if (shell.linksOpenAtQuit()) receiver::waitOutLinkGoodbyes(receiverQueue);
        // Once gone, the socket's path may be another start's.
        endWithoutMain->setSocket({});
        if (channelSource) channelSource->cancel();
        channel.reset();
        lockKeeper.reset();
        claim.instance.reset();
    };
    shell.setAfterEnd(letGoOfClaims);
    QTimer::singleShot(0, [&shell, &hooks, watch, &endWithoutMain] {
        // The shell takes its signals from the watch, and shares the end with it.
        shell.setStopWatch(watch);
        shell.launched();
        endWithoutMain->setReceiver(shell.model().receiver());
        if (hooks.launched) QTimer::singleShot(0, [&shell, &hooks] { hooks.launched(shell); });
    });
    // Qt ends the program with exit(1) from the main loop when its X server goes away: the
    // program ends in order first, as on Quit, and lets go of its socket and locks. From another
    // thread only the socket can be let go.
    std::optional<app::ExitGuard> exitGuard;
    exitGuard.emplace([&](int status) {
        if (!main.isCurrent()) {
            if (channel) unlink(claim.socket.c_str());
            return;
        }
        // The windows have no part in this end: exit is under way and Qt may already be past
        // laying out or drawing one (its X connection lost, what it made on first use maybe
        // destroyed), so nothing that follows the model or Display mode hears of what this end
        // changes. The end stops the model, the receiver and the links only.
        displayFollowers.silence();
        shell.model().silenceObservers();
        // An end under way (Quit, a stop signal) that has not let go of everything yet goes on
        // on the stop watch's thread: it cannot go on here, under exit.
        const bool endUnderWay = shell.ending();
        if (endUnderWay && watch && watch->handOver()) app::StopSignalWatch::waitForTheEnd();
        // One that has, or a stop signal that waited meanwhile, is no server gone: it ends as it
        // would have on the main loop, with its reason and its status.
        if (!endUnderWay) {
            if (const auto pending = shell.takePendingSignal())
                shell.quitOnSignal(*pending);
            else
                shell.quit(qtXServerGone() ? "The X server went away"
                                           : "Ended with status " + std::to_string(status));
        }
        letGoOfClaims();
        if (endUnderWay || shell.endedBySignal()) {
            if (const auto signal = shell.endsBySignal()) platform::endAsSignalDoes(*signal);
            std::fflush(nullptr);
            _exit(0);
        }
    });
    const int status = QApplication::exec();
    // Left otherwise than by Quit or a signal, the end is this thread's from here, unless the
    // watch has taken it.
    if (watch && !watch->beginEnd()) app::StopSignalWatch::waitForTheEnd();
    exitGuard.reset();
    companion::setBehindWindowBlur({});
    shell.model().shutdown();  // already done by Quit or a signal; a no-op then
    letGoOfClaims();
    application.removeEventFilter(&keys);
    // A task still waiting for the main loop (an answer from another queue) may hold what posts
    // to those queues as it goes: it goes now, while they still run, not after them.
    main.dropPending();
    endsBySignal = shell.endsBySignal();
    // Nothing is held any more. Tearing the windows down on a connection that broke meanwhile
    // (the X library then exits) ends the process with the program's own status.
    teardownGuard.emplace([status, endsBySignal](int) {
        if (endsBySignal) platform::endAsSignalDoes(*endsBySignal);
        std::fflush(nullptr);
        _exit(status);
    });
    if (watch && !watch->endSaid(status, endsBySignal)) app::StopSignalWatch::waitForTheEnd();
    // Nothing is left for an end without this thread to let go of; the receiver's parts go now.
    endWithoutMain->setReceiver({});
    endWithoutMain->setPostingFinish({});
    return status;
}

}  // namespace

int vellox::app::runProgram(int argc, char** argv, ProgramHooks hooks) {
    std::optional<int> endsBySignal;
    const std::function<void(int)> endBySignal = hooks.endBySignal;
    const int status = runUntilEnd(argc, argv, std::move(hooks), endsBySignal);
    // Everything the program held is let go: the signal that stopped it ends the process as it
    // would have at once, with its own status.
    if (endsBySignal) {
        if (!endBySignal) platform::endAsSignalDoes(*endsBySignal);
        endBySignal(*endsBySignal);
    }
    return status;
}
