#include "app/DisplayMode.h"

#include "DisplayCapture/RandrVirtualDisplayShim.h"
#include "DisplayCapture/X11DisplaySources.h"
#include "PlatformLinux/XdgDirectories.h"
#include "VelloxCompanion/ScreenCaptureAccess.h"

#include <string_view>

namespace vellox::app {

std::unique_ptr<companion::DisplayController>
makeDisplayMode(platform::SerialQueue& main, platform::SerialQueue& streamerQueue,
                platform::SerialQueue& videoStreamQueue, platform::DefaultsStore& defaults,
                std::shared_ptr<companion::CompanionLog> log) {
    companion::DisplayControllerServices services;
    services.main = &main;
    services.defaults = &defaults;
    services.sources = std::make_shared<display::X11DisplaySources>();
    services.shim = std::make_shared<display::RandrVirtualDisplayShim>();
    services.access = std::make_shared<companion::X11ScreenCaptureAccess>();
    services.streamerQueue = &streamerQueue;
    services.videoStreamQueue = &videoStreamQueue;
    services.log = [log = std::move(log)](const std::string& line) {
        if (!log) return;
        // The controller's lines start with their area; the log names it already.
        constexpr std::string_view area = "display: ";
        std::string_view text = line;
        if (text.starts_with(area)) text.remove_prefix(area.size());
        log->write("display", companion::CompanionLog::Level::info, text);
    };
    // The streamer's debug logs (when the "VelloxDisplayLog" setting is on) go with the user's
    // other state files.
    if (const auto state = platform::XdgDirectories::stateHome())
        services.logFolder = *state / "vellox" / "logs";
    return std::make_unique<companion::DisplayController>(std::move(services));
}

}  // namespace vellox::app
