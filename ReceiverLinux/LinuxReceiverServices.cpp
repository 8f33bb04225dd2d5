#include "ReceiverLinux/LinuxReceiverServices.h"

#include "PenInputLinux/DesktopEventSink.h"
#include "PenInputLinux/EventBackend.h"
#include "PenInputLinux/EventSinkChoice.h"
#include "PenInputLinux/MainDisplay.h"
#include "PenInputLinux/PostingPermissionCache.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/AvahiServiceAdvertiser.h"
#include "PlatformLinux/FileSecretStore.h"
#include "PlatformLinux/InotifyFolderWatcher.h"
#include "PlatformLinux/LinuxPathMonitor.h"
#include "PlatformLinux/LogindLatencyActivity.h"
#include "PlatformLinux/LogindSessionWatch.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "PlatformLinux/Nl80211WifiRadio.h"
#include "ReceiverLinux/JournalSystemLog.h"
#include "ReceiverLinux/LinuxReceiverDesktop.h"
#include "ReceiverLinux/UsbmuxdAddress.h"
#include "VelloxQUIC/QuicLinkServer.h"
#include "VelloxReceiver/QuicLinkServerAdapter.h"

#include <future>
#include <stdexcept>

namespace vellox::receiver {

probe::ProbeEventEncoder receiverEventEncoder() {
    return probe::ProbeEventEncoder{probe::TabletIdentity::standard, probe::ProbeOutputMode::tablet,
                                    probe::ProximityStyle::tabletProximityEvent};
}

LinkServerFactory linuxLinkServerFactory(std::shared_ptr<ReceiverSystemLog> log) {
    auto transport = std::make_shared<platform::NgtcpQuicTransport>([log](const std::string& text) {
        if (log) log->write("network", ReceiverLogLevel::warning, text);
    });
    return quicLinkServerFactory(std::move(transport), [](platform::SerialQueue& queue) {
        return std::make_shared<platform::AvahiServiceAdvertiser>(queue);
    });
}

std::function<void(bool problem, const std::string& line)>
outputNotices(std::shared_ptr<ReceiverSystemLog> log) {
    return [log = std::move(log)](bool problem, const std::string& line) {
        if (log)
            log->write("output", problem ? ReceiverLogLevel::warning : ReceiverLogLevel::info,
                       line);
    };
}

LinuxReceiverParts linuxReceiverServices(LinuxReceiverChoices choices) {
    const auto socketPath =
        choices.usbmuxdSocketPath ? choices.usbmuxdSocketPath : usbmuxdSocketPath();
    if (!socketPath) {
        throw std::invalid_argument(
            "USBMUXD_SOCKET_ADDRESS must be UNIX:<path>; other addresses are not supported");
    }
    LinuxReceiverParts parts;
    ReceiverServices& services = parts.services;
    services.usbmuxdSocketPath = *socketPath;
    services.folderWatcher = platform::InotifyFolderWatcher::factory();
    services.desktop =
        choices.desktop ? std::move(choices.desktop) : LinuxReceiverDesktop::system();
    // A reading may wait on an X server that stands still: never on the receiver's queue.
    services.displayQueue = choices.displayQueue
                                ? std::move(choices.displayQueue)
                                : std::make_shared<platform::AsioSerialQueue>("vellox.displays");
    if (choices.sink) {
        services.sink = std::move(choices.sink);
        parts.sinkNote = std::move(choices.sinkNote);
    } else {
        // The sink posts by the displays the desktop read as it was made.
        const auto* read = dynamic_cast<const LinuxReceiverDesktop*>(services.desktop.get());
        const auto displays = read ? read->displays() : probe::MainDisplay::allDisplays();
        probe::EventSinkChoice chosen = probe::chooseEventSink(receiverEventEncoder(), displays);
        services.sink = std::shared_ptr<probe::TabletEventSink>(std::move(chosen.sink));
        parts.sinkNote = std::move(chosen.note);
    }
    services.secrets = std::move(choices.secrets);
    services.systemLog = choices.systemLog ? std::move(choices.systemLog) : openSystemLog();
    // What the sink alone can tell (its X server went away) is said where the receiver's own
    // output lines go; a new X server it takes up has its displays read again, and the sink posts
    // by every layout the receiver takes up.
    if (auto* desktop = dynamic_cast<probe::DesktopEventSink*>(services.sink.get())) {
        desktop->setNotices(outputNotices(services.systemLog));
        if (auto system = std::dynamic_pointer_cast<LinuxReceiverDesktop>(services.desktop)) {
            std::weak_ptr<LinuxReceiverDesktop> displays = system;
            desktop->setReplaced([displays] {
                if (auto read = displays.lock()) read->replaced();
            });
            std::weak_ptr<probe::TabletEventSink> posting = services.sink;
            system->setTakenUp([posting, desktop](std::span<const mapping::MacDisplay> list) {
                if (const auto held = posting.lock()) desktop->displaysChanged(list);
            });
            // A sink that reads the desktop in order with its posts judges what a release left
            // held once the desktop took it, and never takes its own new press for it.
            if (desktop->readsHeldInput()) {
                system->setHeldInputRoad([posting, desktop]() -> std::optional<probe::HeldInput> {
                    if (const auto held = posting.lock()) return desktop->heldInputBesidesOwn();
                    return std::nullopt;
                });
            }
        }
    }
    services.openSecrets = [] {
        return std::make_shared<platform::FileSecretStore>(
            platform::FileSecretStore::defaultFolder());
    };
    services.linkServer = choices.linkServer ? std::move(choices.linkServer)
                                             : linuxLinkServerFactory(services.systemLog);
    // The radio is read on a queue of its own: a netlink read may take up to a second.
    services.wifiRadio = std::make_shared<platform::Nl80211WifiRadio>();
    services.radioQueue = std::make_shared<platform::AsioSerialQueue>("vellox.wifi-radio");
    services.latencyActivity = std::make_shared<platform::LogindLatencyActivity>();
    services.pathMonitor =
        [](platform::SerialQueue& queue) -> std::unique_ptr<platform::PathMonitor> {
        return std::make_unique<platform::LinuxPathMonitor>(queue);
    };

    if (choices.permissionCheck) {
        parts.permissionCheck = std::move(choices.permissionCheck);
        parts.postingReach = [check = parts.permissionCheck] {
            return check() ? probe::PostingReach::full : probe::PostingReach::none;
        };
    } else {
        // Asked every half second by the receiver and the app: kept answers, not a new uinput
        // open and X connection each time.
        auto permission = std::make_shared<probe::PostingPermissionCache>();
        // A new X server it does not answer for (another user's) is said where the sink says it.
        permission->setNotices(outputNotices(services.systemLog));
        // Input goes off while its X server is gone: the check has said the loss by then.
        if (auto* desktop = dynamic_cast<probe::DesktopEventSink*>(services.sink.get()))
            desktop->setLossSaid([permission] { return permission->takeXServerLossAnswered(); });
        // Its first answer may wait for the X server, here as the program starts; the answers
        // the receiver and the windows ask for never do.
        (void)permission->reach();
        parts.permissionCheck = [permission] { return permission->canPostNow(); };
        parts.uinputWatched = [permission](bool watched) { permission->setUinputWatched(watched); };
        parts.uinputMayHaveChanged = [permission] { permission->uinputMayHaveChanged(); };
        parts.answersWatched = [permission] { return permission->answersWatched(); };
        parts.endsWithXServer = [permission](bool ends) { permission->setEndsWithXServer(ends); };
        parts.postingReach = [permission] { return permission->reachNow(); };
    }
    if (choices.sessionCheck) {
        parts.sessionCheck = std::move(choices.sessionCheck);
    } else {
        // Followed off the receiver's queue: a typing step reads it and never waits on logind.
        auto session = std::make_shared<platform::LogindSessionWatch>();
        parts.sessionCheck = [session] { return session->observe(); };
    }
    return parts;
}

void waitOutLinkGoodbyes(platform::SerialQueue& receiverQueue) {
    // What the connections' own cancelling takes after their linger.
    constexpr uint64_t margin = 100'000'000;
    std::promise<void> lingered;
    receiverQueue.postAfter(quic::QuicLinkServer::quitLingerNanos + margin,
                            [&lingered] { lingered.set_value(); });
    lingered.get_future().wait();
    receiverQueue.runSync([] {});
}

}  // namespace vellox::receiver
