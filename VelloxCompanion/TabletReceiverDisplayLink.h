#pragma once

#include "VelloxCompanion/DisplayReceiverLink.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <memory>

namespace vellox::companion {

// The running receiver behind the Display controller: every call is posted to the receiver's
// queue, every answer back to the controller's. The link and every task it posts keep the
// receiver alive; answers for a link that is gone are dropped.
class TabletReceiverDisplayLink final : public DisplayReceiverLink {
public:
    TabletReceiverDisplayLink(std::shared_ptr<receiver::TabletReceiver> receiver,
                              platform::SerialQueue& main);
    ~TabletReceiverDisplayLink() override;

    void sendDisplayReply(const display::DisplayReply& reply,
                          const receiver::DisplayEndpoint& endpoint) override;
    void sendDisplayReplyNow(const display::DisplayReply& reply,
                             const receiver::DisplayEndpoint& endpoint) override;
    void sendDisplaySources(std::vector<display::DisplaySourcesPage> pages,
                            const receiver::DisplayEndpoint& endpoint) override;
    void openVideoStream(const receiver::DisplayEndpoint& endpoint, StreamAnswer answer) override;
    void videoLinkKey(const receiver::DisplayEndpoint& endpoint, KeyAnswer answer) override;
    void setDisplayMapping(std::optional<mapping::MapRect> area) override;
    void setDisplayWindowCheck(WindowCheck check) override;

private:
    std::shared_ptr<receiver::TabletReceiver> receiver;
    platform::SerialQueue& main;
    std::shared_ptr<bool> life = std::make_shared<bool>(true);
};

}  // namespace vellox::companion
