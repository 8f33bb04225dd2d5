#pragma once

#include "DisplayCore/DisplayReply.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "DisplayStream/VideoStreamConnection.h"
#include "Platform/Crypto.h"
#include "TabletMapping/MapGeometry.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellox::companion {

// The tablet receiver as the Display controller reaches it. Each call is carried out on the
// receiver's queue in the order it was made, so the Pencil mapping and the window check arrive in
// the order the controller set them; every answer comes back on the controller's queue, later
// (never from inside the call).
class DisplayReceiverLink {
public:
    using KeyAnswer = std::function<void(std::optional<platform::crypto::SymmetricKey>)>;
    // The new stream of the iPad's Wi-Fi link, or nothing.
    using StreamAnswer = std::function<void(std::unique_ptr<display::VideoStreamConnection>)>;
    // Whether the shown window is in front at a point in global display points; called on the
    // receiver's queue.
    using WindowCheck = std::function<bool(double x, double y)>;

    virtual ~DisplayReceiverLink() = default;

    virtual void sendDisplayReply(const display::DisplayReply& reply,
                                  const receiver::DisplayEndpoint& endpoint) = 0;
    // The same, carried out on the receiver's queue before this returns (after the calls made
    // before it): for quitting, when the receiver is stopped right after and a reply still
    // waiting in its queue would find the links closed. Never called on the receiver's queue.
    virtual void sendDisplayReplyNow(const display::DisplayReply& reply,
                                     const receiver::DisplayEndpoint& endpoint) = 0;
    virtual void sendDisplaySources(std::vector<display::DisplaySourcesPage> pages,
                                    const receiver::DisplayEndpoint& endpoint) = 0;
    virtual void openVideoStream(const receiver::DisplayEndpoint& endpoint,
                                 StreamAnswer answer) = 0;
    // The cable's video sealing key; nothing for Wi-Fi or an iPad not yet proven.
    virtual void videoLinkKey(const receiver::DisplayEndpoint& endpoint, KeyAnswer answer) = 0;
    virtual void setDisplayMapping(std::optional<mapping::MapRect> area) = 0;
    virtual void setDisplayWindowCheck(WindowCheck check) = 0;
};

}  // namespace vellox::companion
