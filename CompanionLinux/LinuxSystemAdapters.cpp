#include "CompanionLinux/LinuxSystemAdapters.h"

#include "CompanionLinux/IconScaler.h"
#include "CompanionLinux/LinuxAppFolderReader.h"
#include "CompanionLinux/ProcessUsage.h"
#include "CompanionLinux/X11ActiveWindow.h"
#include "PlatformLinux/InotifyFolderWatcher.h"
#include "PlatformLinux/LogindEvents.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "PlatformLinux/XdgDirectories.h"
#include "VelloxCompanionCore/DesktopIcons.h"

#include <gio/gdesktopappinfo.h>
#include <systemd/sd-bus.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace vellox::companion {

namespace {

// The installed apps are read again at most this often when a window matches none of them.
constexpr uint64_t indexLifetimeNanos = 10'000'000'000;
constexpr uint64_t portalTimeoutMicros = 500'000;

SystemEvent systemEvent(platform::LogindEvents::Event event) {
    using E = platform::LogindEvents::Event;
    switch (event) {
    case E::willSleep: return SystemEvent::willSleep;
    case E::didWake: return SystemEvent::didWake;
    case E::locked: return SystemEvent::screenLocked;
    case E::unlocked: return SystemEvent::screenUnlocked;
    case E::inactive: return SystemEvent::sessionResigned;
    case E::active: return SystemEvent::sessionActivated;
    }
    return SystemEvent::didWake;
}

// Runs in the child between fork and exec (async-signal-safe calls only). The app blocks its
// termination signals for the thread that reads them, and a blocked mask survives exec: the app
// would start unable to be stopped by SIGTERM, SIGINT or SIGHUP. It starts with none blocked, and
// with the real-time run-time limit this program had before it lowered it for its own threads.
void prepareChild(gpointer) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    platform::restoreRunTimeLimit();
}

// Launches a desktop entry the way the desktop's own launcher does: GIO reads its Exec line and
// starts the program directly, never through a shell.
std::optional<std::string> launch(const std::filesystem::path& desktopFile) {
    std::error_code error;
    if (desktopFile.extension() != ".desktop" ||
        !std::filesystem::is_regular_file(desktopFile, error))
        return "The app's launcher " + desktopFile.filename().string() + " is missing.";
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopFile.c_str());
    if (info == nullptr)
        return "The app's launcher " + desktopFile.filename().string() + " cannot be read.";
    GError* failure = nullptr;
    // GIO's own launch, with the search path it uses by default, and the child's signal mask and
    // run-time limit reset before exec.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_SEARCH_PATH, prepareChild, nullptr, nullptr, nullptr,
        &failure);
    g_object_unref(info);
    if (launched) return std::nullopt;
    std::string text = failure != nullptr && failure->message != nullptr
                           ? failure->message
                           : "The app could not be started.";
    if (failure != nullptr) g_error_free(failure);
    return text;
}

}  // namespace

LinuxSystemAdapters::Options LinuxSystemAdapters::defaultOptions() {
    Options options;
    options.configHome = platform::XdgDirectories::configHome();
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && program.is_absolute()) options.program = program;
    if (auto home = platform::XdgDirectories::home())
        options.applicationFolders = InstalledApps::defaultFolders(*home);
    return options;
}

LinuxSystemAdapters::LinuxSystemAdapters(platform::SerialQueue& mainQueue, Options givenOptions)
    : queue(mainQueue), options(std::move(givenOptions)),
      login(options.configHome, options.program, options.appID),
      reader(std::make_unique<LinuxAppFolderReader>()), alive(std::make_shared<bool>(true)) {}

LinuxSystemAdapters::~LinuxSystemAdapters() {
    stopObservingSystemEvents();
}

std::unique_ptr<FolderWatcher>
LinuxSystemAdapters::watchFolders(const std::vector<std::filesystem::path>& folders,
                                  std::function<void()> changed) {
    return std::make_unique<platform::InotifyFolderWatcher>(queue, folders, folderQuietNanos,
                                                            std::move(changed));
}

void LinuxSystemAdapters::performAccessibilityGuideEffects(
    const std::vector<AccessibilityGuide::Effect>& effects) {
    for (const auto effect : effects) {
        switch (effect) {
        case AccessibilityGuide::Effect::showSystemPrompt:
            // Write access to /dev/uinput is given by the system's owner (a group or a udev
            // rule); there is no prompt to show.
            break;
        case AccessibilityGuide::Effect::openSettingsPage:
            if (options.showPostingHowTo) options.showPostingHowTo();
            break;
        }
    }
}

bool LinuxSystemAdapters::portalPrefersDark(const std::string& sessionBusAddress) {
    sd_bus* raw = nullptr;
    if (sessionBusAddress.empty()) {
        if (sd_bus_open_user(&raw) < 0) return false;
    } else if (sd_bus_new(&raw) < 0 || sd_bus_set_address(raw, sessionBusAddress.c_str()) < 0 ||
               sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
        if (raw != nullptr) sd_bus_unref(raw);
        return false;
    }
    bool dark = false;
    // ReadOne answers the value in one variant; the older Read wraps it in a second one.
    for (const char* method : {"ReadOne", "Read"}) {
        sd_bus_error error{};  // all null
        sd_bus_message* request = nullptr;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_call(raw, &request, "org.freedesktop.portal.Desktop",
                                               "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.Settings", method);
        if (r >= 0)
            r = sd_bus_message_append(request, "ss", "org.freedesktop.appearance", "color-scheme");
        if (r >= 0) r = sd_bus_call(raw, request, portalTimeoutMicros, &error, &reply);
        sd_bus_message_unref(request);
        sd_bus_error_free(&error);
        if (r < 0) continue;
        const char* contents = nullptr;
        while (sd_bus_message_peek_type(reply, nullptr, &contents) > 0 && contents != nullptr &&
               std::strcmp(contents, "v") == 0)
            if (sd_bus_message_enter_container(reply, 'v', "v") < 0) break;
        uint32_t scheme = 0;
        if (contents != nullptr && std::strcmp(contents, "u") == 0 &&
            sd_bus_message_read(reply, "v", "u", &scheme) >= 0)
            dark = scheme == 1;  // 1 prefer dark, 2 prefer light, 0 no preference
        sd_bus_message_unref(reply);
        break;
    }
    sd_bus_flush_close_unref(raw);
    return dark;
}

bool LinuxSystemAdapters::isDarkAppearance() {
    return portalPrefersDark(options.sessionBusAddress);
}

X11ActiveWindow* LinuxSystemAdapters::x11() {
    if (!display && !displayTried) {
        displayTried = true;
        display = X11ActiveWindow::open(options.displayName);
    }
    return display.get();
}

const std::vector<DesktopApp>& LinuxSystemAdapters::apps(bool fresh) {
    const uint64_t now = queue.now();
    if (!indexedAt || (fresh && (now < *indexedAt || now - *indexedAt >= indexLifetimeNanos))) {
        index = DesktopAppIndex::build(*reader, options.applicationFolders);
        indexedAt = now;
    }
    return index;
}

std::optional<RunningApp> LinuxSystemAdapters::frontApp() {
    X11ActiveWindow* connection = x11();
    if (connection == nullptr) return std::nullopt;
    const auto window = connection->active();
    if (!window) return std::nullopt;
    RunningApp app;
    app.pid = window->pid;
    if (window->pid && *window->pid == static_cast<int32_t>(getpid())) {
        app.bundleID = options.appID;
        app.name = "Stylora";
        return app;
    }
    const DesktopApp* found = DesktopAppIndex::match(apps(false), window->owner);
    if (found == nullptr) found = DesktopAppIndex::match(apps(true), window->owner);
    if (found != nullptr) {
        app.bundleID = found->app.key.bundleID;
        app.name = found->app.key.name;
        app.bundleURL = found->app.url;
    } else if (!window->owner.wmClass.empty()) {
        app.name = window->owner.wmClass;
    }
    return app;
}

std::optional<diagnostics::ProcessSample> LinuxSystemAdapters::processUsageSample() {
    return ProcessUsage::sample();
}

void LinuxSystemAdapters::openApp(const std::filesystem::path& desktopFile,
                                  std::function<void(std::optional<std::string>)> completion) {
    auto result = launch(desktopFile);
    // Later, on the main queue, as the callers expect of a launch.
    queue.post([weak = std::weak_ptr<bool>(alive), completion = std::move(completion),
                result = std::move(result)] {
        if (!weak.expired() && completion) completion(result);
    });
}

std::optional<std::vector<uint8_t>> LinuxSystemAdapters::appIconPNG(const std::string& bundleID,
                                                                    int side) {
    if (side < 1 || side > DesktopIcons::maxEdge) return std::nullopt;
    for (bool fresh : {false, true}) {
        for (const DesktopApp& app : apps(fresh))
            if (app.app.key.bundleID == bundleID) {
                // The theme's nearest size, redrawn at exactly side x side.
                const auto themed = DesktopIcons::pngForDesktopFile(
                    *reader, DesktopIcons::dataDirs(options.applicationFolders), app.app.url, side);
                if (!themed) return std::nullopt;
                return IconScaler::scaledPNG(*themed, side);
            }
    }
    return std::nullopt;
}

bool LinuxSystemAdapters::raiseSharedWindow(uint32_t windowID) {
    X11ActiveWindow* connection = x11();
    return connection != nullptr && connection->raise(windowID, static_cast<int32_t>(getpid()));
}

void LinuxSystemAdapters::observeSystemEvents(SystemEventHandlers newHandlers) {
    handlers = std::move(newHandlers);
    if (!logind) {
        logind = platform::LogindEvents::start(
            queue,
            [this](platform::LogindEvents::Event event) {
                if (handlers.suspension) handlers.suspension(systemEvent(event));
            },
            options.systemBusAddress);
    }
    if (X11ActiveWindow* connection = x11()) {
        connection->watch(queue, [this] {
            if (handlers.frontAppChanged) handlers.frontAppChanged(frontApp());
        });
    }
}

void LinuxSystemAdapters::stopObservingSystemEvents() {
    logind.reset();
    if (display) display->stopWatching();
    handlers = {};
}

void LinuxSystemAdapters::publishScreens(const std::vector<DisplayArrangement::Display>& screens) {
    if (handlers.screensChanged) handlers.screensChanged(screens);
}

}  // namespace vellox::companion
