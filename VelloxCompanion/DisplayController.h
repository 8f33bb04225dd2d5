#pragma once

#include "DisplayCore/DisplayHostCore.h"
#include "DisplayCore/DisplaySources.h"
#include "DisplayCore/WindowList.h"
#include "DisplayStream/DisplayStreamer.h"
#include "DisplayStream/ExtendController.h"
#include "DisplayStream/SharedVideoStream.h"
#include "DisplayStream/VirtualDisplayManager.h"
#include "Platform/DefaultsStore.h"
#include "Platform/SerialQueue.h"
#include "VelloxCompanion/DisplayControl.h"
#include "VelloxCompanion/DisplayReceiverLink.h"
#include "VelloxCompanion/ScreenCaptureAccess.h"
#include "VelloxCompanionCore/DisplayPanelState.h"
#include "VelloxCompanionCore/ScreenRecordingGuide.h"
#include "VelloxDiagnostics/FrameRateReading.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellox::companion {

// What the Display controller stands on. The queues and stores outlive the controller.
struct DisplayControllerServices {
    using StreamerMaker = std::function<std::shared_ptr<display::DisplayStreamer>(
        display::StreamerOptions, display::DisplayStreamer::EventHandler)>;

    platform::SerialQueue* main = nullptr;  // the controller's own queue
    platform::DefaultsStore* defaults = nullptr;
    std::shared_ptr<display::DisplaySources> sources;
    std::shared_ptr<display::VirtualDisplayShim> shim;
    std::shared_ptr<ScreenCaptureAccess> access;
    // Where streamers run, and where the shared Wi-Fi video streams run.
    platform::SerialQueue* streamerQueue = nullptr;
    // Where the windows on screen are read for the receiver's check of the shown window (a
    // reading may wait on the X server); empty: on the main queue, as a task of its own.
    platform::SerialQueue* windowQueue = nullptr;
    platform::SerialQueue* videoStreamQueue = nullptr;
    // Where streamers make their encoders and ask what the encoders can do.
    display::EncoderQueues encoderQueues;
    // Makes a streamer; empty: DisplayStreamer::make on streamerQueue.
    StreamerMaker makeStreamer;
    // Makes the screen capture of a session; empty: the X11 capture.
    display::StreamerOptions::ScreenSourceMaker screenSource;
    // Opens the cable's video channel to a device (blocking; run off the streamer's queue).
    // Empty: a usbmuxd connection to the iPad's video port, as VideoConnector makes it.
    std::function<display::ConnectedVideoSocket(int64_t deviceID)> connectUSB;
    // The controller's log lines ("display: …"); empty: none.
    std::function<void(const std::string&)> log;
    // The folder of the streamer's debug log files, and the wall clock (seconds since 1970, UTC)
    // that names them.
    std::filesystem::path logFolder;
    std::function<int64_t()> wallClock;
};

// The single owner of Display mode on this computer: it feeds the host state machine with the
// iPad's requests and with permission and source state, performs the host's effects in order
// (replies, starts, stops), sets up each session's video route (the cable's usbmuxd connection or
// a stream of the Wi-Fi link), turns streamer events into host inputs, keeps the Pencil mapped
// onto the shown area, and holds the state the windows show. It owns at most one streamer, the
// shared Wi-Fi video streams and the Extend virtual display.
//
// Lives on the main queue: every operation is called there, every answer of the receiver and
// every streamer event comes back there, and each such continuation checks that the session it
// served is still the current one before it acts; late answers are dropped.
//
// It is the companion model's Display mode (DisplayControl): the model hands it the running
// receiver, the receiver's Display-mode events and status, and shuts it down first at quit.
class DisplayController final : public DisplayControl {
public:
    using Endpoint = receiver::DisplayEndpoint;
    using Host = display::DisplayHostCore<Endpoint>;

    struct WindowWatchState {
        uint32_t session = 0;
        uint32_t window = 0;
        display::DisplayCrop crop;
        display::WindowWatch watch;
    };
    struct SourceCache {
        uint64_t at = 0;
        bool titles = false;
        std::vector<display::DisplaySourcesPage> pages;
    };

    static constexpr uint64_t permissionPollNanos = 1'500'000'000;
    static constexpr uint64_t windowWatchNanos = 250'000'000;
    static constexpr uint64_t raiseCheckNanos = 300'000'000;
    static constexpr uint64_t sourceReuseNanos = 500'000'000;
    static constexpr double usbConnectSeconds = 1.5;
    static constexpr std::string_view debugLogKey = "VelloxDisplayLog";
    static constexpr std::string_view wifiPeerLabel = "iPad on Wi-Fi";

    // Builds the host, the guide and the Extend controller, and cleans up a virtual display an
    // earlier run left behind.
    explicit DisplayController(DisplayControllerServices services);
    ~DisplayController() override;
    DisplayController(const DisplayController&) = delete;
    DisplayController& operator=(const DisplayController&) = delete;

    // The running receiver, or nothing; later calls use the one set at that moment.
    void setReceiver(std::shared_ptr<DisplayReceiverLink> receiver);
    // The model's receiver, reached through a TabletReceiverDisplayLink on this queue.
    void attachReceiver(std::shared_ptr<receiver::TabletReceiver> receiver) override;
    // Called after every change of an observable field (guide, askedWhileOff, route, lastStats,
    // videoFormat) and of the host's state.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    // Requests that arrive after shutdown are not answered: the receiver is stopping.
    void handleLinkEvent(const receiver::DisplayLinkEvent& event) override;
    void performEffects(const Host::Effects& effects) override;
    void receiverStatusChanged(const receiver::ReceiverStatus& status) override;
    void setInputPaused(bool paused) override;
    // The panel's Stop and Resume. Resuming only lifts the pause: the iPad asks again.
    void pauseByOwner();
    void resumeByOwner();
    // The screen configuration changed.
    void refreshPenArea() override;
    // Once, at quit: stops the session and removes the virtual display. The iPad's "stopped"
    // reply is carried out on the receiver's queue before this returns, and a running streamer
    // has taken its stop (when it runs on a queue of its own).
    void shutdown() override;
    bool isShutDown() const { return shutDown_; }
    std::optional<diagnostics::FrameRateReading> frameRateReading() const override;

    // Screen capture permission.
    void refreshPermission();
    void requestScreenRecording();
    // Asks the desktop again what to share: on Wayland the portal's dialog opens afresh and the
    // next session shows the new choice; on X11 the iPad chooses from the source list instead.
    void chooseAnotherSource();
    void startPermissionPoll();
    DisplayPanelState panelState() const;

    // The shown window and the source list.
    void sendSources(const Endpoint& endpoint);
    void bringWindowForward(uint32_t session, uint32_t window,
                            std::optional<display::ScreenPoint> point);
    // Gives the receiver the check of whether a point of the shown window is uncovered, by the
    // windows on screen as last read: they are read off the receiver's queue, again at every
    // watch of the shown window, and the receiver's queue never waits on the X server for them.
    void setWindowCheck(uint32_t window);
    void readWindowsForCheck();
    void windowsRead(std::vector<display::WindowInfo> windows);
    void clearWindowWatch();
    void watchShownWindow();
    std::optional<std::filesystem::path> debugLogURL() const;

    // What the windows and tests read.
    Host& host() override { return host_; }
    const Host& host() const { return host_; }
    const ScreenRecordingGuide& guide() const { return guide_; }
    bool askedWhileOff() const { return askedWhileOff_; }
    const std::optional<Endpoint::Route>& route() const { return route_; }
    const std::optional<display::SenderStats>& lastStats() const { return lastStats_; }
    const std::optional<std::string>& videoFormat() const { return videoFormat_; }
    const std::optional<display::ReceiverReport>& lastReport() const { return lastReport_; }
    std::optional<uint32_t> streamerSession() const { return streamerSession_; }
    const std::shared_ptr<display::DisplayStreamer>& streamer() const { return streamer_; }
    const std::unordered_map<Endpoint, std::shared_ptr<display::SharedVideoStream>>&
    sharedStreams() const {
        return sharedStreams_;
    }
    const std::optional<WindowWatchState>& windowWatch() const { return windowWatch_; }
    bool permissionPolling() const { return permissionTimer_ != nullptr; }
    const display::PendingRaise& pendingRaise() const { return pendingRaise_; }
    uint32_t sourceListID() const { return sourceListID_; }
    void setSourceListIDForTesting(uint32_t id) { sourceListID_ = id; }
    const std::optional<display::LinkHealth>& health() const { return health_; }
    display::VirtualDisplayManager& virtualDisplays() { return *manager_; }
    display::ExtendController& extend() { return *extend_; }

private:
    // Session set-up (DisplayControllerSession.cpp).
    void prepareSession(const Host::Session& session);
    void startSession(const Host::Session& session);
    void openRoute(const Host::Session& session, const display::ShareTarget& target);
    void startStreamer(const Host::Session& session, const display::ShareTarget& target,
                       display::VideoSecurity security, display::StreamerOptions::Connect connect,
                       std::optional<display::LinkHealth> health,
                       std::optional<display::VideoPacer::Smoothing> playout);
    void stopStreamer(uint32_t session);
    void handleStreamerEvent(const display::StreamerEvent& event, uint32_t session);
    void streamEnded(display::LinkLogCode code, uint32_t session);
    void fail(uint32_t session, display::DisplayStopReason reason);
    bool isCurrent(uint32_t session) const;

    // Sources and the pen area.
    display::DisplaySourceState requestedSourceState(const display::DisplayRequest& request);
    // When the answer to a start is extendUnavailable, says why in the log.
    void logExtendRefusal(const display::DisplayRequest& request, const Host::Effects& effects);
    display::DisplaySourceState sourceState(const display::DisplaySource& source,
                                            const display::DisplayCrop& crop);
    void setPenArea(std::optional<display::SourceFrame> area);
    void permissionPollTick();
    void raiseCheck(uint32_t session, uint32_t window, std::optional<display::ScreenPoint> point);

    void log(const std::string& line) const;
    void changed() const;
    // The task, or nothing once this controller is gone: for timers and answers that may come
    // after it.
    template <typename Task> auto guarded(Task task) {
        return [life = std::weak_ptr<bool>(life_), task = std::move(task)](auto&&... args) mutable {
            if (auto alive = life.lock(); alive && *alive)
                task(std::forward<decltype(args)>(args)...);
        };
    }

    DisplayControllerServices services_;
    platform::SerialQueue& main_;
    Host host_;
    ScreenRecordingGuide guide_;
    bool askedWhileOff_ = false;
    std::optional<Endpoint::Route> route_;
    std::optional<display::SenderStats> lastStats_;
    std::optional<std::string> videoFormat_;
    std::optional<display::ReceiverReport> lastReport_;
    std::optional<uint64_t> lastReportAt_;
    std::shared_ptr<DisplayReceiverLink> receiver_;
    std::shared_ptr<display::DisplayStreamer> streamer_;
    std::optional<uint32_t> streamerSession_;
    std::unordered_map<Endpoint, std::shared_ptr<display::SharedVideoStream>> sharedStreams_;
    std::unique_ptr<platform::QueueSource> permissionTimer_;
    std::optional<WindowWatchState> windowWatch_;
    std::unique_ptr<platform::QueueSource> watchTimer_;
    // The shown window the receiver's check is for, while one is shown; and whether the windows
    // on screen are being read for it.
    std::optional<uint32_t> checkedWindow_;
    bool windowsReading_ = false;
    display::PendingRaise pendingRaise_;
    uint32_t sourceListID_ = 0;
    std::optional<SourceCache> lastSources_;
    std::optional<display::LinkHealth> health_;
    std::optional<display::VideoPacer::Smoothing> playout_;
    std::unique_ptr<display::VirtualDisplayManager> manager_;
    std::unique_ptr<display::ExtendController> extend_;
    std::function<void()> observer_;
    bool shutDown_ = false;
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace vellox::companion
