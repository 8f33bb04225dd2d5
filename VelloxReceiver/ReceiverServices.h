#pragma once

#include "PenInputCore/DisplayRect.h"
#include "PenInputCore/HeldInput.h"
#include "PenInputCore/TabletEventSink.h"
#include "Platform/FolderWatcher.h"
#include "Platform/LatencyActivity.h"
#include "Platform/PathMonitor.h"
#include "Platform/SecretStore.h"
#include "Platform/SerialQueue.h"
#include "Platform/WifiRadio.h"
#include "TabletMapping/MapGeometry.h"
#include "VelloxReceiver/LinkServerFactory.h"
#include "VelloxReceiver/Values/ReceiverDiagnostic.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::receiver {

// What the receiver needs to know of the desktop it posts to. Called on the receiver's queue, but
// for readDisplaysAgain.
class ReceiverDesktop {
public:
    virtual ~ReceiverDesktop() = default;

    // The displays as last read: never waits on the desktop.
    // The main display's frame in global display points. Throws
    // probe::CoreGraphicsAdapterError::displayUnavailable when there is none.
    virtual probe::DisplayRect mainDisplay() = 0;
    // The union of every display's frame; nothing when unknown.
    virtual std::optional<mapping::MapRect> allDisplays() = 0;
    // Reads the displays as they are now, which may wait on the desktop (an X server that stands
    // still, within its own bound): called on the services' displayQueue, one reading at a time,
    // never on the receiver's queue. Gives the step that takes what it read up as the displays
    // mainDisplay and allDisplays answer; the receiver runs it on its queue and then maps by
    // them. A reading that found no display keeps those before it. A desktop whose answers never
    // wait has nothing to read: none (the default).
    virtual std::function<void()> readDisplaysAgain() { return {}; }
    // The buttons and modifiers the system reads as held, whoever pressed them; nothing when it
    // gives no answer now (an X server that stands still), which tells nothing of them.
    virtual std::optional<probe::HeldInput> systemHeldInput() = 0;
    // Whether scrolling follows the fingers (true unless the user turned it off).
    virtual bool naturalScrolling() = 0;
    // This computer's name as the user knows it; empty when it has none.
    virtual std::string hostName() = 0;
    // Where the desktop says it was replaced under the receiver (a new X server taken up in place
    // of one that went away), whose displays must be read again. The receiver sets it once it is
    // made; it is called on the receiver's queue, possibly from inside a post.
    virtual void setReplaced(std::function<void()>) {}
};

// A desktop whose answers a test sets.
class MemoryReceiverDesktop final : public ReceiverDesktop {
public:
    probe::DisplayRect mainDisplay() override;
    std::optional<mapping::MapRect> allDisplays() override { return all; }
    // Its answers are always current: a reading only counts.
    std::function<void()> readDisplaysAgain() override {
        ++readings;
        return {};
    }
    std::optional<probe::HeldInput> systemHeldInput() override { return held; }
    bool naturalScrolling() override { return natural; }
    std::string hostName() override { return host; }

    std::optional<probe::DisplayRect> main = probe::DisplayRect(0, 0, 1920, 1080);
    std::optional<mapping::MapRect> all;
    // How often the displays were read again.
    int readings = 0;
    // Nothing: the desktop does not answer.
    std::optional<probe::HeldInput> held = probe::HeldInput{};
    bool natural = true;
    std::string host = "test-desk";
};

// The system log's public lines (the key log): categories such as "keys". Never given a peer's
// name, a key name or typed text.
class ReceiverSystemLog {
public:
    virtual ~ReceiverSystemLog() = default;
    virtual void write(std::string_view category, ReceiverLogLevel level,
                       std::string_view text) = 0;
};

// Everything the receiver is built on besides its configuration and callbacks.
struct ReceiverServices {
    std::shared_ptr<probe::TabletEventSink> sink;
    std::shared_ptr<ReceiverDesktop> desktop;
    // Holds the link identity and the trust book.
    std::shared_ptr<platform::SecretStore> secrets;
    // Without secrets, opens the program's store when the receiver first needs it (it may throw
    // SecretStoreError, which the receiver reports as a trust problem).
    std::function<std::shared_ptr<platform::SecretStore>()> openSecrets;
    // Makes the Wi-Fi link server; without one the Wi-Fi route reports itself failed.
    LinkServerFactory linkServer;
    std::shared_ptr<ReceiverSystemLog> systemLog;
    // This computer's Wi-Fi radio, read at most every 10 s on radioQueue, never on the
    // receiver's own; without both the Wi-Fi link is graded without it.
    std::shared_ptr<platform::WifiRadio> wifiRadio;
    std::shared_ptr<platform::SerialQueue> radioQueue;
    // Where the desktop's displays are read again (readDisplaysAgain), never on the receiver's
    // own queue; without it, on the receiver's queue as a step of its own, which only a desktop
    // whose answers never wait may be given.
    std::shared_ptr<platform::SerialQueue> displayQueue;
    // Held while the receiver runs with Wi-Fi iPads connected; without it nothing is held.
    std::shared_ptr<platform::LatencyActivity> latencyActivity;
    // Makes the monitor of this computer's network paths for the receiver's queue; without it
    // the receiver does not follow path changes.
    std::function<std::unique_ptr<platform::PathMonitor>(platform::SerialQueue&)> pathMonitor;
    // Where usbmuxd listens.
    std::string usbmuxdSocketPath = "/var/run/usbmuxd";
    // Watches the usbmuxd socket's folder while the daemon is not running, so the cable comes
    // back as soon as it starts (without it the receiver finds it at the next retry), and the
    // trust book's folder while running, so an iPad another program forgot is let go here too.
    platform::FolderWatcherFactory folderWatcher;
    // Whether another receiver took the data folder (it was replaced with one that receiver
    // holds): what is in it then is that receiver's, and this one is about to stop, so nothing
    // read there is taken up. Called on the receiver queue; without it the folder is this one's.
    std::function<bool()> dataFolderTaken;
};

}  // namespace vellox::receiver
