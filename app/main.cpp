// vellox: the Stylora companion program. Starts the tablet receiver on the cable and Wi-Fi routes
// with the companion model, shows its windows (tray item, menu panel, welcome), and shuts down
// in order on Quit or on SIGTERM, SIGINT and SIGHUP (every held pen button and key is released
// first). Takes no options.

#include "Platform/MemoryDefaultsStore.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/FileDefaultsStore.h"
#include "PlatformLinux/LogindLoginSession.h"
#include "PlatformLinux/XdgDirectories.h"
#include "ReceiverLinux/LinuxReceiverServices.h"
#include "VelloxCompanion/LinuxAppFolderReader.h"
#include "VelloxCompanion/LinuxSystemAdapters.h"
#include "app/AppShell.h"
#include "app/CompanionWindows.h"
#include "app/DisplayMode.h"
#include "app/QtMainQueue.h"
#include "app/ScreenSignals.h"

#include <QApplication>
#include <QTimer>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace vellox;

namespace {

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string kernelRelease() {
    utsname info{};
    if (uname(&info) != 0) return {};
    return info.release;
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

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that only the main loop reads them.
    app::AppShell::blockTerminationSignals();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stylora"));
    QApplication::setQuitOnLastWindowClosed(false);

    app::QtMainQueue main("main");
    platform::AsioSerialQueue receiverQueue(companion::CompanionModel::receiverQueueLabel);
    platform::AsioSerialQueue scanQueue("vellox.scan");
    platform::AsioSerialQueue streamerQueue("vellox.display.streamer");
    platform::AsioSerialQueue videoStreamQueue("vellox.display.video");
    std::unique_ptr<platform::DefaultsStore> defaults = openDefaults();
    companion::LinuxSystemAdapters::Options options =
        companion::LinuxSystemAdapters::defaultOptions();
    app::AppShell* shown = nullptr;  // set once the shell exists
    options.showPostingHowTo = [&shown] {
        // Later, on the main loop: this runs inside the model's own step.
        QTimer::singleShot(0, [&shown] {
            if (app::CompanionWindows* windows = shown ? shown->windowsIfShown() : nullptr)
                windows->showAccessibilityHowTo();
        });
    };
    companion::LinuxSystemAdapters adapters(main, std::move(options));
    app::followScreens([&adapters](const auto& screens) { adapters.publishScreens(screens); });

    // The receiver's Linux services; a failure here is shown as the model's start error.
    std::optional<receiver::LinuxReceiverParts> parts;
    std::string partsError;
    try {
        parts = receiver::linuxReceiverServices();
        std::printf("vellox: %s\n", parts->sinkNote.c_str());
    } catch (const std::exception& error) {
        partsError = error.what();
    }

    companion::CompanionModel::Environment env{.main = main,
                                               .receiverQueue = receiverQueue,
                                               .scanQueue = scanQueue,
                                               .defaults = *defaults,
                                               .adapters = adapters};
    env.appFolders = std::make_shared<companion::LinuxAppFolderReader>();
    env.loginSession = std::make_shared<platform::LogindLoginSession>();
    auto log = std::make_shared<companion::StderrCompanionLog>(
        std::getenv("VELLOX_LOG_PRIVATE") != nullptr, std::getenv("VELLOX_LOG_DEBUG") != nullptr);
    env.log = log;
    if (parts) {
        env.postingAllowed = parts->permissionCheck;
    } else {
        env.postingAllowed = [] { return false; };
    }
    env.receiverServices = [&parts, &partsError]() -> receiver::ReceiverServices {
        if (!parts) throw std::runtime_error(partsError);
        return parts->services;
    };
    env.home = platform::XdgDirectories::home().value_or("/");
    env.hostName = hostName;
    env.systemVersion = kernelRelease();
    env.appVersion = VELLOX_VERSION;
    env.appBuild = VELLOX_VERSION;

    auto display = app::makeDisplayMode(main, streamerQueue, videoStreamQueue, *defaults, log);
    companion::DisplayController& displayController = *display;  // the model owns it
    app::DisplayFollowers displayFollowers(displayController);
    app::AppShell shell(
        std::make_unique<companion::CompanionModel>(std::move(env), std::move(display)));
    shown = &shell;
    shell.setWindowsSetup([&](app::CompanionWindows& windows) {
        windows.setDisplayRow(app::displayRow(displayController, displayFollowers));
        windows.setScreenRecordingHowTo(
            app::screenRecordingHowTo(displayController, displayFollowers, shell.model()));
        app::SettingsHooks settings;
        settings.adapters = &adapters;
        settings.videoFormat = [&displayController] { return displayController.videoFormat(); };
        settings.screenRecordingGuide = [&displayController] { return displayController.guide(); };
        settings.buildInfo = companion::BuildInfo{VELLOX_VERSION, VELLOX_VERSION};
        windows.setSettings(std::move(settings));
    });
    QTimer::singleShot(0, [&shell] { shell.launched(); });
    const int status = QApplication::exec();
    shell.model().shutdown();  // already done by Quit or a signal; a no-op then
    if (shell.linksOpenAtQuit()) receiver::waitOutLinkGoodbyes(receiverQueue);
    return status;
}
