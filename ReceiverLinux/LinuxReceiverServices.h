#pragma once

#include "PenInputCore/PostingReach.h"
#include "PenInputCore/ProbeEventEncoder.h"
#include "Platform/SecretStore.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellox::receiver {

// What a program decides about the receiver's Linux services. Every field left empty takes the
// system's own.
struct LinuxReceiverChoices {
    // none: uinput, else XTest, for the displays of the desktop
    std::shared_ptr<probe::TabletEventSink> sink;
    // With a given sink: one line on what posting through it means.
    std::string sinkNote;
    // none: the X server's displays and held input
    std::shared_ptr<ReceiverDesktop> desktop;
    // none: a queue of its own ("vellox.displays") where the desktop's displays are read again
    std::shared_ptr<platform::SerialQueue> displayQueue;
    // none: whether uinput or the X server can be written to now
    TabletReceiver::PermissionCheck permissionCheck;
    // none: logind's view of this session, followed from its signals
    TabletReceiver::SessionCheck sessionCheck;
    // none: the owner-only file store under the user's data directory
    std::shared_ptr<platform::SecretStore> secrets;
    // none: the systemd journal, else standard error
    std::shared_ptr<ReceiverSystemLog> systemLog;
    // none: from USBMUXD_SOCKET_ADDRESS
    std::optional<std::string> usbmuxdSocketPath;
    // none: the QUIC link server on ngtcp2 and GnuTLS, advertised through Avahi
    LinkServerFactory linkServer;
};

// The receiver's services as built for a program, with the two checks it is made with.
struct LinuxReceiverParts {
    ReceiverServices services;
    TabletReceiver::PermissionCheck permissionCheck;
    // Told by the program's watch of the uinput node's folder: whether it watches, and each time
    // the node may have changed hands. Until then the check opens the node every time it asks.
    std::function<void(bool watched)> uinputWatched = [](bool) {};
    std::function<void()> uinputMayHaveChanged = [] {};
    // Whether the check's last answer changes only when that watch says so (from uinput); an
    // answer from XTest can go with the X server, so the receiver must keep asking, unless the
    // program said it ends with that server (endsWithXServer). Any thread.
    std::function<bool()> answersWatched = [] { return false; };
    std::function<void(bool ends)> endsWithXServer = [](bool) {};
    // How far input posted now reaches (uinput everywhere, XTest only into X servers); with a
    // given check, all or nothing by its answer.
    std::function<probe::PostingReach()> postingReach;
    TabletReceiver::SessionCheck sessionCheck;
    // One line on how the receiver posts (uinput, XTest, or the given sink's note).
    std::string sinkNote;
};

// What the desktop under the receiver says of itself (its X server went away, a new one is not
// taken up), written where the receiver's own output lines go: category "output" of `log`, a
// problem as a warning. Any thread.
std::function<void(bool problem, const std::string& line)>
outputNotices(std::shared_ptr<ReceiverSystemLog> log);

// How the receiver encodes what it posts: the standard tablet, tablet output, proximity events.
probe::ProbeEventEncoder receiverEventEncoder();

// The Wi-Fi link server of a Linux program: QUIC on ngtcp2 and GnuTLS on every address ("::"),
// its service advertised through the Avahi daemon. A socket that cannot be marked as interactive
// voice is said once in the log (category "network"), when one is given.
LinkServerFactory linuxLinkServerFactory(std::shared_ptr<ReceiverSystemLog> log = nullptr);

// Builds everything the tablet receiver stands on in a Linux program: the sink (what it says of
// the desktop under it, such as a lost X server, goes to the system log in category "output"), the
// desktop (its displays read again on a queue of their own), the posting and session checks, the
// secret store, the journal log, the Wi-Fi radio (nl80211, read on a queue of its own), the
// idle-sleep hold (logind), the network path monitor (rtnetlink), the usbmuxd socket (unless given,
// from USBMUXD_SOCKET_ADDRESS: an address not of the form UNIX:/path throws std::invalid_argument)
// and the Wi-Fi link server. Throws probe::NoEventBackend when no sink is given and nothing can
// post.
LinuxReceiverParts linuxReceiverServices(LinuxReceiverChoices choices = {});

// After the receiver stopped: each Wi-Fi link's goodbye lingers before its connection is torn
// down on the receiver's queue, so a program keeps that queue until the longest linger has passed.
// Blocks the caller (not the queue's thread) that long.
void waitOutLinkGoodbyes(platform::SerialQueue& receiverQueue);

}  // namespace vellox::receiver
